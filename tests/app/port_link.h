#pragma once
// A temporary HOME whose port folder links COM<N> to a fresh pseudo-terminal, for
// tests that only need a port to open (no controller behind it).

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <unistd.h>

class TemporaryHome {
public:
    TemporaryHome() {
        char pattern[] = "/tmp/trevik4-home-XXXXXX";
        path = mkdtemp(pattern);
        if (const char* old = std::getenv("HOME")) {
            previous = old;
        }
        setenv("HOME", path.c_str(), 1);
        std::filesystem::create_directories(PortFolder());
    }
    ~TemporaryHome() {
        setenv("HOME", previous.c_str(), 1);
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    TemporaryHome(const TemporaryHome&) = delete;
    TemporaryHome& operator=(const TemporaryHome&) = delete;

    std::string PortFolder() const { return path + "/.trevik4/ports"; }
    std::string PortLink(int number) const {
        return PortFolder() + "/com" + std::to_string(number);
    }

private:
    std::string path;
    std::string previous;
};

// A pseudo-terminal linked as a COM port; the master side stays open, silent.
class PseudoTerminalPort {
public:
    PseudoTerminalPort(const TemporaryHome& home, int number) : link(home.PortLink(number)) {
        master = posix_openpt(O_RDWR | O_NOCTTY);
        grantpt(master);
        unlockpt(master);
        const std::string slave = ptsname(master);
        keepOpen = open(slave.c_str(), O_RDWR | O_NOCTTY); // no hang-up between opens
        std::filesystem::create_symlink(slave, link);
    }
    ~PseudoTerminalPort() {
        std::filesystem::remove(link);
        close(keepOpen);
        close(master);
    }
    PseudoTerminalPort(const PseudoTerminalPort&) = delete;
    PseudoTerminalPort& operator=(const PseudoTerminalPort&) = delete;

private:
    std::string link;
    int master = -1;
    int keepOpen = -1;
};
