#pragma once
// How a run of one bus or of a site went, as the command line's exit code and counts.

#include <vector>

enum ExitCode : int {
    kExitOk = 0,
    kExitFailed = 1, // a controller failed, did not verify, or differs
    kExitUsage = 2,  // a bad command line, a bad or unreadable file, a refused value
    kExitNoPort = 3, // the port cannot be opened
};

// How many controllers a command found ok, failed or refused.
struct ControllerCounts {
    unsigned ok = 0;
    unsigned failed = 0;
    unsigned refused = 0;
    unsigned Total() const { return ok + failed + refused; }
};

// The exit code of a site whose buses ended with these codes: kExitNoPort only when no
// bus opened, else a refusal before a failure before success.
int SiteExitCode(const std::vector<int>& busCodes);
