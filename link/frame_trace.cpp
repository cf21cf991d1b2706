/*
 * Turns the port calls reported to it into time-stamped text lines. Wrote logs a request and,
 * unless it failed or was a broadcast, marks a reply as awaited; Waited keeps the latest queue
 * count, and ReadBytes logs the reply and clears the mark. If the mark is still set at the next
 * purge, write, close or destruction, NoteMissingReply logs the exchange as unanswered first. The
 * calls must therefore arrive in the order of the port's own work.
 */
#include "frame_trace.h"

#include "utf8_file.h"

#include "frame.h"
#include "port_url.h"
#include "serial_port.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <span>
#include <vector>

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace {

using Clock = std::chrono::steady_clock;

std::FILE* OpenForAppending(const std::string& utf8Path) {
#ifdef _WIN32
    return OpenUtf8File(utf8Path, "ab");
#else
    // The trace holds every frame, card codes too: a file it makes is its user's alone.
    const int fd = ::open(utf8Path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        return nullptr;
    }
    std::FILE* file = ::fdopen(fd, "a");
    // A failed fdopen leaves the descriptor open, so it has to be closed here.
    if (file == nullptr) {
        ::close(fd);
    }
    return file;
#endif
}

const char* ResultText(PortResult result) {
    switch (result) {
    case PortResult::Ok:
        return "ok";
    case PortResult::CannotOpen:
        return "cannot open";
    case PortResult::SettingsRefused:
        return "settings refused";
    case PortResult::IoError:
        return "I/O error";
    }
    return "?";
}

std::string UtcNow() {
    // The reentrant forms: each bus starts its trace on its own thread.
    const std::time_t now = std::time(nullptr);
    // Stays "?" when the clock value cannot be converted.
    char text[32] = "?";
    std::tm utc{};
#ifdef _WIN32
    const bool converted = gmtime_s(&utc, &now) == 0;
#else
    const bool converted = gmtime_r(&now, &utc) != nullptr;
#endif
    if (converted) {
        std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    }
    return text;
}

} // namespace

// The start line already needs both file_ and start_, which the initializers set before the body
// runs.
FrameTrace::FrameTrace(std::FILE* file) : file_(file), start_(Clock::now()) {
    Line("start " + UtcNow());
}

// The trace owns file_. A request still unanswered is logged ahead of the stop line, and the file
// is closed only after both.
FrameTrace::~FrameTrace() {
    NoteMissingReply();
    Line("stop");
    std::fclose(file_);
}

// Formatted by hand: printf's decimal point follows the locale, which the window sets.
void FrameTrace::Line(const std::string& text) {
    const auto us =
        std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start_).count();
    // The remainder is padded to three digits: 5007 microseconds print as "5.007", not "5.7".
    std::fprintf(file_, "%lld.%03lld %s\n", static_cast<long long>(us / 1000),
                 static_cast<long long>(us % 1000), text.c_str());
    std::fflush(file_);
}

// The reply of the last request was never read: say so before the port moves on.
void FrameTrace::NoteMissingReply() {
    if (!awaitingReply_) {
        return;
    }
    // Cleared before logging, so a close followed by the destructor reports the same request once.
    awaitingReply_ = false;
    if (queryFailed_) {
        Line("RX none: input-queue query failed");
        return;
    }
    // A length of 0 means the command's reply length is unknown, and the "of" part is left out.
    const std::string of = replyLength_ > 0 ? " of " + std::to_string(replyLength_) : std::string();
    Line("RX none: no reply (" + std::to_string(lastWaiting_) + of + " bytes waiting)");
}

void FrameTrace::Opened(std::string_view portText, PortResult result) {
    const std::string port = PortDisplayName(portText);
    Line(result == PortResult::Ok ? "open " + port
                                  : "open " + port + " failed: " + ResultText(result));
}

void FrameTrace::Closed() {
    NoteMissingReply();
    Line("close");
}

void FrameTrace::Purging() {
    NoteMissingReply();
}

void FrameTrace::Wrote(const std::uint8_t* bytes, std::size_t count, PortResult result) {
    // Must run before the fields below are overwritten, as it reports the previous request from
    // them.
    NoteMissingReply();
    const std::span<const std::uint8_t> request(bytes, count);
    Line("TX " + BytesAsHex(request) + (result == PortResult::Ok ? "" : " write failed"));
    // Kept for broadcasts too, since their echo can also be read back.
    lastRequest_.assign(request.begin(), request.end());
    if (result == PortResult::Ok && count > 0 && bytes[0] != kBroadcastAddress) {
        // GetHeader reads eight bytes, so a shorter request is treated as unknown instead of being
        // parsed.
        const bool known = count >= kFrameHeaderSize && FindCommand(bytes[1]) != nullptr;
        awaitingReply_ = true;
        replyLength_ = known ? ReplyLength(GetHeader(request)) : 0;
        lastWaiting_ = 0;
        queryFailed_ = false;
    }
}

void FrameTrace::Waited(PortResult result, std::uint32_t count) {
    // A failed query leaves the last good count in place; a later successful one clears the
    // failure again.
    if (result == PortResult::Ok) {
        lastWaiting_ = count;
    }
    queryFailed_ = result != PortResult::Ok;
}

void FrameTrace::ReadBytes(const std::uint8_t* bytes, std::size_t count, PortResult result) {
    const std::span<const std::uint8_t> got(bytes, count);
    // Only a read equal to the request in length and content counts as its echo. The empty check
    // keeps a read of no bytes from matching when nothing was written yet.
    if (result == PortResult::Ok && !lastRequest_.empty() &&
        std::equal(got.begin(), got.end(), lastRequest_.begin(), lastRequest_.end())) {
        Line("RX echo of the request"); // the reply, if any, is still to come
        return;
    }
    // A failed read ends the wait as well, so it gets its own line and no second "RX none" at the
    // next call.
    awaitingReply_ = false;
    if (result != PortResult::Ok) {
        Line("RX none: read of " + std::to_string(count) + " bytes failed");
    } else {
        Line("RX " + BytesAsHex(got) + (ChecksumHolds(got) ? " checksum ok" : " checksum BAD"));
    }
}

std::unique_ptr<FrameTrace> FrameTrace::Open(const std::string& utf8Path) {
    std::FILE* file = OpenForAppending(utf8Path);
    return file != nullptr ? std::make_unique<FrameTrace>(file) : nullptr;
}
