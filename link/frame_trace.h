#pragma once
// A traffic log of a bus's port: its bus (bus_link.h) tells it every call on the port,
// and it appends one line per frame to a text file, flushed line by line so that a
// crash keeps everything up to its last exchange.
//
// Every line starts with the milliseconds since the trace started (steady clock,
// three decimals), one space, and a word that says what the line is:
//
//   0.000 start 2025-03-01T09:15:02Z           the trace began (UTC wall clock)
//   0.412 open COM5                            the port opened (the port text, trimmed)
//   0.530 open COM7 failed: cannot open        ... or did not: cannot open, settings
//                                              refused, I/O error
//   1.203 TX 01 01 00 06 00 00 00 00 00 09     a request as written (uppercase hex)
//   1.240 TX 01 01 ... 09 write failed         ... and the port refused it
//   7.918 RX 01 01 00 06 ... 02 FC checksum ok a reply as read; "checksum BAD" when its
//                                              last two bytes are not 1 + the byte sum
//   7.400 RX echo of the request               an echoing line gave the request back
//   9.030 RX none: no reply (3 of 16 bytes waiting)
//                                              a request to one controller whose reply
//                                              was never read: the bytes that the last
//                                              query of the input queue found, of the
//                                              reply length its command has
//   9.030 RX none: input-queue query failed    the query itself failed
//   9.030 RX none: read of 16 bytes failed     the read itself failed
//  12.500 close                                the port closed
//  12.600 stop                                 the trace ended
//
// A request to the broadcast address (0) awaits no reply and gets no "RX none" line.
// The "RX none" line is written when the next purge, write or close comes, or the
// trace stops, with no read since the request. So `grep ' TX '` lists the requests,
// `grep ' RX none'` the exchanges that failed on the line, `grep 'checksum BAD'` the
// replies that came corrupted.

#include "serial_port.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// One bus's trace: its bus tells it every port call with the call's result.
class FrameTrace {
public:
    // A trace into the file at utf8Path, opened in append mode (a file it makes is its
    // user's alone); nullptr when the file cannot be opened.
    static std::unique_ptr<FrameTrace> Open(const std::string& utf8Path);

    explicit FrameTrace(std::FILE* file);
    ~FrameTrace();
    FrameTrace(const FrameTrace&) = delete;
    FrameTrace& operator=(const FrameTrace&) = delete;

    void Opened(std::string_view portText, PortResult result);
    void Closed();
    void Purging();
    void Wrote(const std::uint8_t* bytes, std::size_t count, PortResult result);
    void Waited(PortResult result, std::uint32_t count);
    void ReadBytes(const std::uint8_t* bytes, std::size_t count, PortResult result);

private:
    void Line(const std::string& text);
    void NoteMissingReply();

    std::FILE* file_;
    std::chrono::steady_clock::time_point start_;
    // A request to one controller whose reply has not been read yet.
    bool awaitingReply_ = false;
    std::size_t replyLength_ = 0; // of its command; 0 for a command outside the table
    std::uint32_t lastWaiting_ = 0;
    bool queryFailed_ = false;
    std::vector<std::uint8_t> lastRequest_; // what an echoing line sends back first
};
