// The simulator seen from the programmer's side: OpenPort on its link and
// ExchangeFrame against it, through a real pseudo-terminal.

#include "exchange.h"
#include "frame.h"
#include "pty_simulator.h"
#include "serial_port.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

namespace {

using Bytes = std::vector<std::uint8_t>;

class TemporaryHome {
public:
    TemporaryHome() {
        char pattern[] = "/tmp/trevik4-sim-test-XXXXXX";
        path_ = ::mkdtemp(pattern);
        const char* old = std::getenv("HOME");
        oldHome_ = old != nullptr ? old : "";
        ::setenv("HOME", path_.c_str(), 1);
    }
    ~TemporaryHome() {
        ::setenv("HOME", oldHome_.c_str(), 1);
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    std::string PortLink(const std::string& number) const {
        return path_ + "/.trevik4/ports/com" + number;
    }
    const std::string& Path() const { return path_; }

private:
    std::string path_;
    std::string oldHome_;
};

// Puts a request into TxFrame; returns its length.
std::size_t BuildRequest(const FrameHeader& header, const Bytes& data = {}) {
    PutHeader(TxFrame, header);
    std::copy(data.begin(), data.end(), TxFrame.begin() + kFrameHeaderSize);
    return AppendChecksum(TxFrame, kFrameHeaderSize + data.size());
}

Bytes RxBytes(std::size_t count) {
    return Bytes(RxFrame.begin(), RxFrame.begin() + static_cast<std::ptrdiff_t>(count));
}

class SimulatorPeer : public testing::Test {
protected:
    void Start(sim::SimulatorOptions options = {}) {
        options.linkPath = home_.PortLink("1");
        simulator_ = std::make_unique<sim::PtySimulator>(std::move(options));
        ASSERT_EQ(OpenPort("1"), PortResult::Ok);
    }
    void TearDown() override {
        ClosePort();
        simulator_.reset();
    }
    // Sends the request and returns ExchangeFrame's result.
    int Exchange(const FrameHeader& header, const Bytes& data = {}) {
        const std::size_t length = BuildRequest(header, data);
        return ExchangeFrame(static_cast<std::uint32_t>(length),
                             static_cast<std::uint32_t>(ReplyLength(header)));
    }

    TemporaryHome home_;
    std::unique_ptr<sim::PtySimulator> simulator_;
};

constexpr FrameHeader kReaderQuery{1, CMD_READ_READER, 6, 0};

TEST_F(SimulatorPeer, AnswersTheReaderQueryWithStatusAndCode) {
    Start();
    simulator_->WithController(1, [](sim::Controller& c) {
        c.status = 0x05;
        c.readerCode = {0x04, 0xA1, 0xB2, 0xC3, 0xD4};
    });
    ASSERT_EQ(Exchange(kReaderQuery), 1);
    EXPECT_EQ(RxBytes(16),
              (Bytes{1, 1, 0, 6, 0, 0, 0, 0, 0x05, 0x04, 0xA1, 0xB2, 0xC3, 0xD4, 0x02, 0xFC}));
    EXPECT_EQ(simulator_->Requests(), (std::vector<Bytes>{{1, 1, 0, 6, 0, 0, 0, 0, 0, 9}}));
}

} // namespace
