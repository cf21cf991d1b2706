/*
 * Puts a simulated bus behind a pseudo-terminal and serves it from a thread of its own. Bytes read
 * from the master wait in an inbound queue until their wire time has passed, then go to the bus;
 * its replies wait in an outbound queue, sorted by due time, until they are written back, directly
 * or through a simulated USB adapter. One mutex guards the bus, the queues and the records, which
 * callers on other threads also reach. Events are gathered under that mutex but reported after it
 * is released. On shutdown the thread is joined before the descriptors are closed.
 */
#include "pty_simulator.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <poll.h>
#include <pthread.h>
#include <stdexcept>
#include <sys/stat.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace sim {

namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;

const auto kByteTime = std::chrono::duration_cast<Clock::duration>(
    std::chrono::duration<double, std::micro>(kByteTimeUs));

std::runtime_error SystemError(const std::string& what) {
    return std::runtime_error(what + ": " + std::strerror(errno));
}

// Raw, 19200 bit/s, no echo: what the tool would set anyway, and nothing is echoed
// back before it opens the port.
void MakeRaw(int fd) {
    termios settings{};
    if (tcgetattr(fd, &settings) != 0) {
        throw SystemError("cannot read the pseudo-terminal's settings");
    }
    cfmakeraw(&settings);
    // CLOCAL ignores modem lines, which a pseudo-terminal does not have; CREAD lets input in.
    settings.c_cflag |= CLOCAL | CREAD;
    cfsetispeed(&settings, B19200);
    cfsetospeed(&settings, B19200);
    if (tcsetattr(fd, TCSANOW, &settings) != 0) {
        throw SystemError("cannot set the pseudo-terminal's settings");
    }
}

// The new link is made under a temporary name and renamed over the old one, so whoever opens the
// path meets the old target or the new one, not a gap. Anything there that is not a symbolic link
// is refused rather than replaced.
void LinkAtomically(const std::string& target, const std::string& link) {
    namespace fs = std::filesystem;
    const fs::path linkPath(link);
    std::error_code error;
    if (linkPath.has_parent_path()) {
        // A failure here is not reported on its own: without the folder, symlink below fails and
        // gives the reason.
        fs::create_directories(linkPath.parent_path(), error);
    }
    struct stat info {};
    if (lstat(link.c_str(), &info) == 0 && !S_ISLNK(info.st_mode)) {
        throw std::runtime_error(link + " exists and is not a symbolic link");
    }
    const std::string temporary = link + ".new" + std::to_string(getpid());
    ::unlink(temporary.c_str());
    if (::symlink(target.c_str(), temporary.c_str()) != 0) {
        throw SystemError("cannot create the link " + link);
    }
    if (::rename(temporary.c_str(), link.c_str()) != 0) {
        ::unlink(temporary.c_str());
        throw SystemError("cannot create the link " + link);
    }
}

// Another simulator may have taken over the same path since, so the link goes only if it still
// points at our slave. readlink writes no terminating zero, hence the string built from the
// length.
void RemoveLinkIfOurs(const std::string& link, const std::string& target) {
    char buffer[4096];
    const ssize_t length = ::readlink(link.c_str(), buffer, sizeof buffer);
    if (length > 0 && std::string(buffer, static_cast<std::size_t>(length)) == target) {
        ::unlink(link.c_str());
    }
}

// Bytes that may be written together, no earlier than `due`.
struct Chunk {
    Clock::time_point due;
    Bytes bytes;
};

} // namespace

// The private steps that touch the bus or the queues expect the caller to hold `mutex`, and none
// of them locks it again. RunCallbacks is the exception: it locks for itself, so it must be called
// without the mutex.
class PtySimulator::Impl {
public:
    explicit Impl(SimulatorOptions options);
    ~Impl() { Shut(); }

    void Shut();
    void Serve();
    void Drain();

    mutable std::mutex mutex;
    SimulatorOptions options;
    Bus bus;
    std::vector<Bytes> requests;
    Bytes received;
    std::string slavePath;

private:
    friend class PtySimulator;

    void OpenPty();
    void StartThread();
    void Wake();
    bool ReadInput(Clock::time_point now);
    void DeliverInput(Clock::time_point now, std::vector<BusEvent>& events);
    void TakeEvents(std::vector<BusEvent>& events, Clock::time_point now);
    void ScheduleReply(const BusEvent& event, Clock::time_point now);
    void Schedule(Chunk chunk);
    void WriteDue(Clock::time_point now);
    void PassThroughAdapter(Clock::time_point now);
    Clock::time_point NextWake(Clock::time_point now) const;
    void RunCallbacks(const std::vector<BusEvent>& events);

    int master_ = -1;
    int slave_ = -1;
    int wakeRead_ = -1;
    int wakeWrite_ = -1;
    // Vanish and the destructor both call Shut; this makes the second call do nothing.
    bool shut_ = false;
    bool writeBlocked_ = false;
    // Atomic because the serving loop tests it without the mutex.
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::deque<std::pair<Clock::time_point, std::uint8_t>> inbound_;
    std::deque<Chunk> outbound_;
    std::size_t outboundOffset_ = 0; // of the front chunk, after a partial write
    // When the simulated wire next falls idle, kept apart for each direction, so input and replies
    // do not delay one another.
    Clock::time_point inLineFree_{};
    Clock::time_point outLineFree_{};
    Clock::time_point lastInput_{};
    // The USB adapter's buffer of bytes for the tool, and how many of them it is passing
    // on (a 62-byte packet, or everything once its latency timer ran out).
    Bytes adapter_;
    std::size_t adapterReleasing_ = 0;
    Clock::time_point adapterLastByte_{};
};

PtySimulator::Impl::Impl(SimulatorOptions opts)
    : options(std::move(opts)), bus(options.addresses, options.seed) {
    if (options.linkPath.empty()) {
        throw std::runtime_error("no link path given for the simulator");
    }
    // Runs before anything is opened and before the thread starts, so it needs no lock, and an
    // exception from it leaves no descriptor or link behind.
    if (options.prepare) {
        options.prepare(bus);
    }
    OpenPty();
    try {
        LinkAtomically(slavePath, options.linkPath);
        StartThread();
    } catch (...) {
        // The destructor does not run for an object whose constructor throws, so the descriptors
        // and the link are given back here. If the link was not made, or points elsewhere, it is
        // left alone.
        RemoveLinkIfOurs(options.linkPath, slavePath);
        ::close(master_);
        ::close(slave_);
        ::close(wakeRead_);
        ::close(wakeWrite_);
        throw;
    }
}

void PtySimulator::Impl::OpenPty() {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0) {
        throw SystemError("cannot open a pseudo-terminal");
    }
    char name[256];
    if (::grantpt(master_) != 0 || ::unlockpt(master_) != 0 ||
        ::ptsname_r(master_, name, sizeof name) != 0) {
        ::close(master_);
        throw SystemError("cannot prepare the pseudo-terminal");
    }
    slavePath = name;
    // Our own slave descriptor keeps the master from seeing a hang-up whenever the
    // tool closes its port. It is opened before the tool's exclusive open and never
    // locked, so it does not stand in the tool's way.
    slave_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    int pipeEnds[2];
    if (slave_ < 0 || ::pipe2(pipeEnds, O_NONBLOCK | O_CLOEXEC) != 0) {
        // Built before the calls to close, which could overwrite errno.
        const auto error = SystemError("cannot open the pseudo-terminal's slave");
        ::close(master_);
        if (slave_ >= 0) {
            ::close(slave_);
        }
        throw error;
    }
    wakeRead_ = pipeEnds[0];
    wakeWrite_ = pipeEnds[1];
    MakeRaw(slave_);
    ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
}

// The serving thread takes no signals: a program's SIGINT/SIGTERM goes to its own threads.
void PtySimulator::Impl::StartThread() {
    sigset_t all;
    sigset_t previous;
    sigfillset(&all);
    // A new thread inherits the signal mask of its creator, so everything is blocked just while it
    // is created; the caller's own mask comes back on success and on failure alike.
    pthread_sigmask(SIG_BLOCK, &all, &previous);
    try {
        thread_ = std::thread([this] { Serve(); });
    } catch (...) {
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
        throw;
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

// The order matters: the flag is set before the wake-up, so the thread sees it when poll returns,
// and the descriptors are closed after the join, since the thread uses them until then. The mutex
// is taken only after the join, because the thread needs it to finish. A callback runs on that
// same thread and so must not end up here.
void PtySimulator::Impl::Shut() {
    if (shut_) {
        return;
    }
    shut_ = true;
    stop_ = true;
    Wake();
    if (thread_.joinable()) {
        thread_.join();
    }
    std::lock_guard lock(mutex);
    RemoveLinkIfOurs(options.linkPath, slavePath);
    ::close(master_);
    ::close(slave_);
    ::close(wakeRead_);
    ::close(wakeWrite_);
    // SendRaw takes a negative master as the sign that the line is gone.
    master_ = slave_ = wakeRead_ = wakeWrite_ = -1;
    outbound_.clear();
}

// The pipe does not block. Should it be full, the lost byte does not matter: those already in it
// wake the poll.
void PtySimulator::Impl::Wake() {
    const std::uint8_t byte = 1;
    (void)!::write(wakeWrite_, &byte, 1);
}

// Each pass does the work that is due, works out when the next is due, reports the events and then
// sleeps until that time, new input or a wake-up. A timeout needs no handling of its own, since
// the top of the loop looks at the clock again.
void PtySimulator::Impl::Serve() {
    while (!stop_) {
        std::vector<BusEvent> events;
        Clock::time_point wake;
        {
            std::lock_guard lock(mutex);
            const auto now = Clock::now();
            DeliverInput(now, events);
            TakeEvents(events, now);
            WriteDue(now);
            wake = NextWake(now);
        }
        // Called with the mutex released: it is not recursive, RunCallbacks locks it to copy a
        // controller, and a callback may itself call WithController.
        RunCallbacks(events);

        pollfd fds[2] = {{master_, POLLIN, 0}, {wakeRead_, POLLIN, 0}};
        // Asked for only while a write is held up; a master with room is ready at once, and the
        // loop would spin.
        if (writeBlocked_) {
            fds[0].events |= POLLOUT;
        }
        // The callbacks may have run past the wake time, and ppoll rejects a negative timeout.
        const auto wait = std::max(Clock::duration::zero(), wake - Clock::now());
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(wait).count();
        timespec timeout{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
        if (::ppoll(fds, 2, &timeout, nullptr) <= 0) {
            continue;
        }
        if (fds[1].revents & POLLIN) {
            // Emptied completely, or the leftover bytes would make the next poll return at once.
            std::uint8_t drain[64];
            while (::read(wakeRead_, drain, sizeof drain) > 0) {
            }
        }
        if (fds[0].revents & POLLIN) {
            std::lock_guard lock(mutex);
            ReadInput(Clock::now());
        }
    }
    Drain();
}

// On the way out, every byte the tool has sent is still handled and reported (its
// reply is not sent), so the record of requests is complete once the simulator ends.
void PtySimulator::Impl::Drain() {
    std::vector<BusEvent> events;
    {
        std::lock_guard lock(mutex);
        const auto now = Clock::now();
        ReadInput(now);
        // Paced bytes still on the simulated wire are handed over now, whatever their due time.
        Bytes rest;
        for (const auto& [due, byte] : inbound_) {
            rest.push_back(byte);
        }
        inbound_.clear();
        events = bus.Feed(rest);
        if (auto dropped = bus.DropPartial()) {
            events.push_back(*dropped);
        }
        // Replies queued here stay unwritten, as the loop has ended; Shut clears them.
        TakeEvents(events, now);
    }
    RunCallbacks(events);
}

// Reads until the master has nothing more, which works because it was set non-blocking; otherwise
// the last read would hang with the mutex held.
bool PtySimulator::Impl::ReadInput(Clock::time_point now) {
    std::uint8_t buffer[512];
    bool any = false;
    for (;;) {
        const ssize_t got = ::read(master_, buffer, sizeof buffer);
        if (got <= 0) {
            break;
        }
        any = true;
        if (options.keepRecord) {
            received.insert(received.end(), buffer, buffer + got);
        }
        for (ssize_t i = 0; i < got; ++i) {
            auto due = now;
            if (options.pace) {
                // Each byte takes the wire for one byte time T after the one before it. Three
                // bytes read together at time t on an idle line are due at t+T, t+2T and t+3T.
                inLineFree_ = std::max(inLineFree_, now) + kByteTime;
                due = inLineFree_;
                if (options.echo) {
                    Schedule({due, Bytes{buffer[i]}}); // heard as it crosses the wire
                }
            }
            inbound_.emplace_back(due, buffer[i]);
        }
        if (options.echo && !options.pace) {
            Schedule({now, Bytes(buffer, buffer + got)});
        }
    }
    if (any) {
        lastInput_ = now;
    }
    return any;
}

// Hands the bytes whose wire time has passed to the bus; drops a request left
// incomplete once the line has been quiet for the frame gap.
void PtySimulator::Impl::DeliverInput(Clock::time_point now, std::vector<BusEvent>& events) {
    Bytes due;
    while (!inbound_.empty() && inbound_.front().first <= now) {
        due.push_back(inbound_.front().second);
        inbound_.pop_front();
    }
    if (!due.empty()) {
        std::vector<BusEvent> fed = bus.Feed(due);
        events.insert(events.end(), fed.begin(), fed.end());
    }
    const auto gap = std::chrono::milliseconds(options.frameGapMs);
    // While paced bytes are still waiting, the rest of the request may be among them, so the gap
    // does not count yet. With a frame gap of 50 ms, a fragment read at 1000 ms and followed by
    // nothing is dropped from 1050 ms on.
    if (inbound_.empty() && bus.PartialBytes() > 0 && now - lastInput_ >= gap) {
        if (auto dropped = bus.DropPartial()) {
            events.push_back(*dropped);
        }
    }
}

// Events that are not requests have no part here, and a request with an empty reply is recorded
// but not answered.
void PtySimulator::Impl::TakeEvents(std::vector<BusEvent>& events, Clock::time_point now) {
    for (const BusEvent& event : events) {
        if (event.kind != EventKind::Request) {
            continue;
        }
        if (options.keepRecord) {
            requests.push_back(event.bytes);
        }
        if (!event.reply.empty()) {
            ScheduleReply(event, now);
        }
    }
}

// The delay and the pieces of a reply; with pacing each byte leaves after its wire time.
void PtySimulator::Impl::ScheduleReply(const BusEvent& event, Clock::time_point now) {
    // Without pacing, a 5-byte reply with pieces of 2, a delay of 10 ms and a gap of 20 ms leaves
    // as 2, 2 and 1 bytes at 10, 30 and 50 ms. With pacing, the gap starts when the last byte of a
    // piece has crossed the wire.
    const Faults& faults = event.faults;
    // Zero stands for the whole reply in one piece; used as the step of the loop, it would never
    // end.
    const std::size_t pieceSize = faults.pieceSize == 0 ? event.reply.size() : faults.pieceSize;
    auto start = now + std::chrono::milliseconds(faults.delayMs);
    for (std::size_t at = 0; at < event.reply.size(); at += pieceSize) {
        const std::size_t end = std::min(event.reply.size(), at + pieceSize);
        if (!options.pace) {
            Schedule({start, Bytes(event.reply.begin() + at, event.reply.begin() + end)});
        } else {
            // A reply that comes while an earlier one is still crossing the wire waits for its
            // end.
            outLineFree_ = std::max(outLineFree_, start);
            for (std::size_t i = at; i < end; ++i) {
                outLineFree_ += kByteTime;
                Schedule({outLineFree_, Bytes{event.reply[i]}});
            }
            start = outLineFree_;
        }
        start += std::chrono::milliseconds(faults.pieceGapMs);
    }
}

void PtySimulator::Impl::Schedule(Chunk chunk) {
    // The upper bound puts a chunk behind those with the same due time, so equal times keep their
    // order of arrival: into 10, 20, 20 a new 20 goes last and a 15 goes second. An unpaced echo
    // thus stays ahead of a reply without delay.
    auto later = std::upper_bound(outbound_.begin(), outbound_.end(), chunk.due,
                                  [](auto due, const Chunk& c) { return due < c.due; });
    if (later == outbound_.begin() && outboundOffset_ > 0) {
        ++later; // never in front of a chunk already half written
    }
    outbound_.insert(later, std::move(chunk));
}

void PtySimulator::Impl::WriteDue(Clock::time_point now) {
    writeBlocked_ = false;
    if (options.usbLatencyMs > 0) {
        PassThroughAdapter(now);
        return;
    }
    while (!outbound_.empty() && outbound_.front().due <= now) {
        const Bytes& bytes = outbound_.front().bytes;
        const ssize_t written =
            ::write(master_, bytes.data() + outboundOffset_, bytes.size() - outboundOffset_);
        if (written < 0 && (errno == EAGAIN || errno == EINTR)) {
            writeBlocked_ = true; // the tool's input queue is full: wait until it drains
            return;
        }
        // A partial write moves the offset on: after 3 of 7 bytes the next round offers the other
        // 4. Any other error counts the chunk as done, so that it cannot hold up those behind it.
        outboundOffset_ += written < 0 ? bytes.size() : static_cast<std::size_t>(written);
        if (outboundOffset_ >= bytes.size()) {
            outbound_.pop_front();
            outboundOffset_ = 0;
        }
    }
}

// Bytes reach the adapter when due; it passes them on in 62-byte packets, and the rest
// once its latency timer has run out after the last byte that came.
void PtySimulator::Impl::PassThroughAdapter(Clock::time_point now) {
    while (!outbound_.empty() && outbound_.front().due <= now) {
        const Bytes& bytes = outbound_.front().bytes;
        adapter_.insert(adapter_.end(), bytes.begin(), bytes.end());
        // The due time, not the present moment, so a late pass does not lengthen the latency.
        adapterLastByte_ = outbound_.front().due;
        outbound_.pop_front();
    }
    const auto latency = std::chrono::milliseconds(options.usbLatencyMs);
    if (!adapter_.empty() && now >= adapterLastByte_ + latency) {
        adapterReleasing_ = adapter_.size();
    } else {
        // Whole packets only: of 150 bytes, 124 may go and 26 wait for the timer. The maximum
        // keeps what was already released: if 30 bytes of a timed-out rest are still unwritten and
        // a new byte restarts the timer, those 30 still go.
        adapterReleasing_ =
            std::max(adapterReleasing_, adapter_.size() / kUsbPacketBytes * kUsbPacketBytes);
    }
    while (adapterReleasing_ > 0) {
        const ssize_t written = ::write(master_, adapter_.data(), adapterReleasing_);
        if (written < 0 && (errno == EAGAIN || errno == EINTR)) {
            writeBlocked_ = true;
            return;
        }
        // As in WriteDue, a lasting error discards the bytes instead of trying them for ever.
        const std::size_t done =
            written < 0 ? adapterReleasing_ : static_cast<std::size_t>(written);
        adapter_.erase(adapter_.begin(), adapter_.begin() + static_cast<std::ptrdiff_t>(done));
        adapterReleasing_ -= done;
    }
}

// The earliest of the pending times, at most a second away. Queues held up by a full terminal are
// left out: their times have passed already and would give a zero timeout over and over, while
// POLLOUT reports the room.
Clock::time_point PtySimulator::Impl::NextWake(Clock::time_point now) const {
    auto wake = now + std::chrono::seconds(1);
    if (!adapter_.empty() && !writeBlocked_) {
        wake = std::min(wake, adapterLastByte_ + std::chrono::milliseconds(options.usbLatencyMs));
    }
    if (!inbound_.empty()) {
        wake = std::min(wake, inbound_.front().first);
    }
    if (!outbound_.empty() && !writeBlocked_) {
        wake = std::min(wake, outbound_.front().due);
    }
    // The same condition as in DeliverInput, so the thread wakes just when a fragment can be
    // dropped.
    if (inbound_.empty() && bus.PartialBytes() > 0) {
        wake = std::min(wake, lastInput_ + std::chrono::milliseconds(options.frameGapMs));
    }
    return wake;
}

void PtySimulator::Impl::RunCallbacks(const std::vector<BusEvent>& events) {
    for (const BusEvent& event : events) {
        if (options.onEvent) {
            options.onEvent(event);
        }
        if (!options.onMemoryWritten) {
            continue;
        }
        for (std::uint8_t address : event.memoryWritten) {
            // The callback gets a copy, so a slow one, such as a file being saved, does not hold
            // up the bus or other callers. The copy shows the memory as it is now, which may
            // include a change made after the event.
            Controller copy;
            {
                std::lock_guard lock(mutex);
                copy = *bus.Find(address);
            }
            options.onMemoryWritten(copy);
        }
    }
}

PtySimulator::PtySimulator(SimulatorOptions options)
    : impl_(std::make_unique<Impl>(std::move(options))) {}

// Defined here, where Impl is complete, as unique_ptr needs that to delete it; its destructor
// shuts the simulator down.
PtySimulator::~PtySimulator() = default;

// Needs no lock: the path is set during construction, before the thread starts, and stays the same
// afterwards, even after Vanish.
std::string PtySimulator::SlavePath() const {
    return impl_->slavePath;
}

const std::string& PtySimulator::LinkPath() const {
    return impl_->options.linkPath;
}

// Returns a copy, since the thread may add to the record meanwhile. Without keepRecord it stays
// empty.
std::vector<std::vector<std::uint8_t>> PtySimulator::Requests() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->requests;
}

std::vector<std::uint8_t> PtySimulator::ReceivedBytes() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->received;
}

void PtySimulator::ClearRequests() {
    std::lock_guard lock(impl_->mutex);
    impl_->requests.clear();
    impl_->received.clear();
}

// `change` runs with the mutex held, so the bus stands still until it returns. It must not call
// another member that locks, such as Requests or SetFaults, or it would wait for itself.
void PtySimulator::WithController(std::uint8_t address,
                                  const std::function<void(Controller&)>& change) {
    std::lock_guard lock(impl_->mutex);
    Controller* controller = impl_->bus.Find(address);
    if (controller == nullptr) {
        throw std::out_of_range("no controller at address " + std::to_string(address));
    }
    change(*controller);
}

void PtySimulator::SetFaults(std::uint8_t address, const Faults& faults) {
    std::lock_guard lock(impl_->mutex);
    impl_->bus.SetFaults(address, faults);
}

// Writes straight to the master, past the outbound queue, the pacing and the adapter.
void PtySimulator::SendRaw(std::span<const std::uint8_t> bytes) {
    std::lock_guard lock(impl_->mutex);
    if (impl_->master_ < 0) {
        return;
    }
    std::size_t done = 0;
    // If the tool does not read, 100 waits of 10 ms end this after about a second, and the bytes
    // left over are dropped. The mutex is held throughout, so the serving thread waits too.
    for (int attempts = 0; done < bytes.size() && attempts < 100; ++attempts) {
        const ssize_t written = ::write(impl_->master_, bytes.data() + done, bytes.size() - done);
        if (written > 0) {
            done += static_cast<std::size_t>(written);
            continue;
        }
        pollfd writable{impl_->master_, POLLOUT, 0};
        ::poll(&writable, 1, 10);
    }
}

// Takes the line away while the object lives on: the tool sees a hang-up, SendRaw does nothing,
// and the records can still be read.
void PtySimulator::Vanish() {
    impl_->Shut();
}

} // namespace sim
