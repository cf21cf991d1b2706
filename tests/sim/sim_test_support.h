/*
 * Moves HOME and XDG_DATA_HOME to a fresh directory while an object lives, and turns header values
 * and data into checksummed requests. A simulator started afterwards inherits that environment, so
 * the object has to exist before the process is spawned and outlive it. Requests are built in the
 * shared TxFrame and replies are copied out of the shared RxFrame, so a reply must be taken before
 * the next exchange.
 */
#pragma once
// Helpers of the simulator tests: a temporary HOME (so the port folder is the
// test's own) and request frames in TxFrame.

#include "bus_link.h"
#include "frame.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

namespace simtest {

using Bytes = std::vector<std::uint8_t>;

class TemporaryHome {
public:
    TemporaryHome() {
        char pattern[] = "/tmp/trevik4-sim-test-XXXXXX";
        path_ = ::mkdtemp(pattern);
        const char* old = std::getenv("HOME");
        oldHome_ = old != nullptr ? old : "";
        ::setenv("HOME", path_.c_str(), 1);
        // What a program keeps in the user's data folder stays in this home too.
        const char* data = std::getenv("XDG_DATA_HOME");
        // An optional keeps an unset variable apart from one set to an empty string, so the
        // destructor knows whether to unset it.
        oldData_ = data != nullptr ? std::optional<std::string>(data) : std::nullopt;
        ::setenv("XDG_DATA_HOME", (path_ + "/.local/share").c_str(), 1);
    }
    ~TemporaryHome() {
        ::setenv("HOME", oldHome_.c_str(), 1);
        if (oldData_) {
            ::setenv("XDG_DATA_HOME", oldData_->c_str(), 1);
        } else {
            ::unsetenv("XDG_DATA_HOME");
        }
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TemporaryHome(const TemporaryHome&) = delete;
    TemporaryHome& operator=(const TemporaryHome&) = delete;

    std::string PortLink(const std::string& number) const {
        return path_ + "/.trevik4/ports/com" + number;
    }
    std::string File(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
    std::string oldHome_;
    std::optional<std::string> oldData_;
};

// Puts the request into TxFrame; returns its length.
inline std::size_t BuildRequest(const FrameHeader& header, const Bytes& data = {}) {
    PutHeader(TxFrame, header);
    std::copy(data.begin(), data.end(), TxFrame.begin() + kFrameHeaderSize);
    // The checksum goes on last because it covers header and data; a request without data is 10
    // bytes, 8 of header and 2 of checksum.
    return AppendChecksum(TxFrame, kFrameHeaderSize + data.size());
}

inline Bytes RxBytes(std::size_t from, std::size_t count) {
    return Bytes(RxFrame.begin() + static_cast<std::ptrdiff_t>(from),
                 RxFrame.begin() + static_cast<std::ptrdiff_t>(from + count));
}

// The 6 counts the reply's data, one status byte and five card bytes; the request itself carries
// none.
inline constexpr FrameHeader ReaderQuery(std::uint8_t address) {
    return {address, CMD_READ_READER, 6, 0};
}
inline constexpr FrameHeader MemoryRead(std::uint8_t address, std::uint32_t location) {
    return {address, CMD_READ_MEMORY, 256, location};
}
inline constexpr FrameHeader MemoryWrite(std::uint8_t address, std::uint32_t location) {
    return {address, CMD_WRITE_MEMORY, 16, location};
}

} // namespace simtest
