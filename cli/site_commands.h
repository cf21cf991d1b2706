#pragma once
// A command on every bus of a site folder at once (--site): each bus worked by a thread
// of its own that alone holds that bus's link, doing what the command does on one bus.
// Each bus's lines are kept and printed bus by bus once all are done, its JSON records
// carry its name, and a summary counts the whole site and each bus.

#include "commands.h"
#include "site_buses.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

struct SiteTarget {
    std::string folder;
    SiteModel site;
    std::vector<const SiteBus*> buses;                  // the chosen ones, in the site's order
    std::optional<std::vector<std::uint8_t>> addresses; // --address, with one --bus
};

// One bus's share of the command.
struct BusWork {
    const SiteBus& bus;
    std::string name;      // as the command line names it: "OBIEKT" for the first bus
    GlobalOptions options; // the bus's port, and its own link
    Output& out;           // kept for the site's output; names places "Brama/3"
    std::string folder;    // where its controllers' files are
    const SiteTarget& target;
    std::size_t index; // of the bus among the chosen ones

    // Its address list (site.ini's Adresy, else 1-32), or the --address given.
    std::vector<std::uint8_t> Addresses() const;
    // The addresses whose file is in its folder.
    std::vector<std::uint8_t> WithFiles() const;
    // Its controllers: those of its list that answer a scan, and those the folder knows
    // (a file or a name), which fail the command when they do not answer. With --address,
    // exactly those.
    std::vector<std::uint8_t> Controllers();
};

using BusCommand = std::function<int(BusWork& work)>;

// Chooses the buses (--bus names, none: every bus) and checks what each needs before
// anything is sent: a port, usable TLS settings, --address only with a single bus.
// Returns the refusal, or fills `target`.
std::optional<std::string>
ChooseSiteBuses(const std::string& folder, const std::vector<std::string>& busNames,
                const std::optional<std::vector<std::uint8_t>>& addresses, SiteTarget& target);

// Runs the command on every chosen bus at once and prints the site's result; the exit
// code is kExitNoPort only when no bus could be opened, else the worst of the others.
int RunOnSite(const GlobalOptions& options, Output& out, const SiteTarget& target,
              const BusCommand& command);
