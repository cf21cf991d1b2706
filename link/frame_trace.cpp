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

struct Trace {
    std::FILE* file = nullptr;
    const SerialBackend* inner = nullptr; // every call is passed on to it
    Clock::time_point start{};
    // A request to one controller whose reply has not been read yet.
    bool awaitingReply = false;
    std::size_t replyLength = 0; // of its command; 0 for a command outside the table
    std::uint32_t lastWaiting = 0;
    bool queryFailed = false;
    std::vector<std::uint8_t> lastRequest; // what an echoing line sends back first
};

Trace trace;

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
    if (file == nullptr) {
        ::close(fd);
    }
    return file;
#endif
}

// Formatted by hand: printf's decimal point follows the locale, which the window sets.
void Line(const std::string& text) {
    if (trace.file == nullptr) {
        return;
    }
    const auto us =
        std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - trace.start).count();
    std::fprintf(trace.file, "%lld.%03lld %s\n", static_cast<long long>(us / 1000),
                 static_cast<long long>(us % 1000), text.c_str());
    std::fflush(trace.file);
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

// The reply of the last request was never read: say so before the port moves on.
void NoteMissingReply() {
    if (!trace.awaitingReply) {
        return;
    }
    trace.awaitingReply = false;
    if (trace.queryFailed) {
        Line("RX none: input-queue query failed");
        return;
    }
    const std::string of =
        trace.replyLength > 0 ? " of " + std::to_string(trace.replyLength) : std::string();
    Line("RX none: no reply (" + std::to_string(trace.lastWaiting) + of + " bytes waiting)");
}

PortResult TracedOpen(std::string_view portText, NativePortHandle* handle) {
    const PortResult result = trace.inner->open(portText, handle);
    const std::string port = PortDisplayName(portText);
    Line(result == PortResult::Ok ? "open " + port
                                  : "open " + port + " failed: " + ResultText(result));
    return result;
}

void TracedClose(NativePortHandle handle) {
    NoteMissingReply();
    trace.inner->close(handle);
    Line("close");
}

PortResult TracedPurge(NativePortHandle handle) {
    NoteMissingReply();
    return trace.inner->purge(handle);
}

PortResult TracedWrite(NativePortHandle handle, const std::uint8_t* bytes, std::size_t count) {
    NoteMissingReply();
    const PortResult result = trace.inner->write(handle, bytes, count);
    const std::span<const std::uint8_t> request(bytes, count);
    Line("TX " + BytesAsHex(request) + (result == PortResult::Ok ? "" : " write failed"));
    trace.lastRequest.assign(request.begin(), request.end());
    if (result == PortResult::Ok && count > 0 && bytes[0] != kBroadcastAddress) {
        const bool known = count >= kFrameHeaderSize && FindCommand(bytes[1]) != nullptr;
        trace.awaitingReply = true;
        trace.replyLength = known ? ReplyLength(GetHeader(request)) : 0;
        trace.lastWaiting = 0;
        trace.queryFailed = false;
    }
    return result;
}

PortResult TracedBytesWaiting(NativePortHandle handle, std::uint32_t* count) {
    const PortResult result = trace.inner->bytesWaiting(handle, count);
    if (result == PortResult::Ok) {
        trace.lastWaiting = *count;
    }
    trace.queryFailed = result != PortResult::Ok;
    return result;
}

PortResult TracedRead(NativePortHandle handle, std::uint8_t* bytes, std::size_t count) {
    const PortResult result = trace.inner->read(handle, bytes, count);
    const std::span<const std::uint8_t> got(bytes, count);
    if (result == PortResult::Ok && !trace.lastRequest.empty() &&
        std::equal(got.begin(), got.end(), trace.lastRequest.begin(), trace.lastRequest.end())) {
        Line("RX echo of the request"); // the reply, if any, is still to come
        return result;
    }
    trace.awaitingReply = false;
    if (result != PortResult::Ok) {
        Line("RX none: read of " + std::to_string(count) + " bytes failed");
    } else {
        const std::span<const std::uint8_t> reply(bytes, count);
        Line("RX " + BytesAsHex(reply) + (ChecksumHolds(reply) ? " checksum ok" : " checksum BAD"));
    }
    return result;
}

void TracedSleepMs(unsigned milliseconds) {
    trace.inner->sleepMs(milliseconds);
}

constexpr SerialBackend kTraceBackend{TracedOpen,         TracedClose, TracedPurge,  TracedWrite,
                                      TracedBytesWaiting, TracedRead,  TracedSleepMs};

std::string UtcNow() {
    const std::time_t now = std::time(nullptr);
    char text[32] = "?";
    if (const std::tm* utc = std::gmtime(&now)) {
        std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", utc);
    }
    return text;
}

void CloseFile() {
    NoteMissingReply();
    Line("stop");
    std::fclose(trace.file);
    trace.file = nullptr;
}

} // namespace

bool StartFrameTrace(const std::string& utf8Path) {
    std::FILE* file = OpenForAppending(utf8Path);
    if (file == nullptr) {
        return false;
    }
    if (trace.file != nullptr) {
        CloseFile(); // a new file, the same backend behind it
    } else {
        trace.inner = &ActiveSerialBackend();
        trace.awaitingReply = false;
        UseSerialBackend(&kTraceBackend);
    }
    trace.file = file;
    trace.start = Clock::now();
    Line("start " + UtcNow());
    return true;
}

void StopFrameTrace() {
    if (trace.file == nullptr) {
        return;
    }
    CloseFile();
    // A wrapper put in front of the trace since stays; it reaches the inner backend
    // through the trace, which now only passes calls on.
    if (&ActiveSerialBackend() == &kTraceBackend) {
        UseSerialBackend(trace.inner == &PlatformSerialBackend() ? nullptr : trace.inner);
    }
}
