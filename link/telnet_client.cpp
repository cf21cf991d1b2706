#include "telnet_client.h"

namespace telnet {

namespace {

constexpr std::size_t kLongestSubnegotiation = 64; // longer ones are cut, not grown

// The options this client takes on at either end; all others are refused.
bool Accepted(std::uint8_t option) {
    return option == kBinary || option == kSuppressGoAhead || option == kComPortOption;
}

void Append(std::vector<std::uint8_t>& out, std::uint8_t verb, std::uint8_t option) {
    out.push_back(kIac);
    out.push_back(verb);
    out.push_back(option);
}

std::uint32_t BigEndian(const std::vector<std::uint8_t>& bytes, std::size_t offset) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        value = (value << 8) | bytes[offset + i];
    }
    return value;
}

} // namespace

void AppendEscaped(std::span<const std::uint8_t> data, std::vector<std::uint8_t>& out) {
    for (std::uint8_t byte : data) {
        out.push_back(byte);
        if (byte == kIac) {
            out.push_back(kIac);
        }
    }
}

std::vector<std::uint8_t> ComPortCommand(std::uint8_t command,
                                         std::span<const std::uint8_t> value) {
    std::vector<std::uint8_t> out{kIac, kSb, kComPortOption, command};
    AppendEscaped(value, out);
    out.insert(out.end(), {kIac, kSe});
    return out;
}

std::vector<std::uint8_t> Client::Opening() {
    std::vector<std::uint8_t> out;
    for (std::uint8_t option : {kComPortOption, kBinary}) {
        Append(out, kWill, option);
        askedLocal_[option] = true;
    }
    Append(out, kDo, kBinary);
    askedRemote_[kBinary] = true;
    return out;
}

std::vector<std::uint8_t> Client::LineSettings(std::uint32_t baudRate) {
    const std::uint8_t baud[4] = {
        static_cast<std::uint8_t>(baudRate >> 24), static_cast<std::uint8_t>(baudRate >> 16),
        static_cast<std::uint8_t>(baudRate >> 8), static_cast<std::uint8_t>(baudRate)};
    std::vector<std::uint8_t> out;
    auto add = [&out](std::uint8_t command, std::span<const std::uint8_t> value) {
        const std::vector<std::uint8_t> bytes = ComPortCommand(command, value);
        out.insert(out.end(), bytes.begin(), bytes.end());
    };
    const std::uint8_t dataSize = 8;
    add(kSetBaudRate, baud);
    add(kSetDataSize, {&dataSize, 1});
    add(kSetParity, {&kParityNone, 1});
    add(kSetStopSize, {&kStopSizeOne, 1});
    add(kSetControl, {&kControlNoFlowControl, 1});
    add(kSetControl, {&kControlDtrOn, 1});
    add(kSetControl, {&kControlRtsOff, 1});
    return out;
}

std::vector<std::uint8_t> Client::Purge() {
    return ComPortCommand(kPurgeData, {&kPurgeBoth, 1});
}

void Client::Receive(std::span<const std::uint8_t> bytes, std::vector<std::uint8_t>& data,
                     std::vector<std::uint8_t>& answers) {
    for (std::uint8_t byte : bytes) {
        switch (state_) {
        case State::Data:
            if (byte == kIac) {
                state_ = State::Iac;
            } else {
                data.push_back(byte);
            }
            break;
        case State::Iac:
            if (byte == kIac) {
                data.push_back(kIac);
                state_ = State::Data;
            } else if (byte >= kWill) { // WILL, WONT, DO, DONT
                verb_ = byte;
                state_ = State::Option;
            } else if (byte == kSb) {
                sub_.clear();
                state_ = State::Sub;
            } else {
                state_ = State::Data; // NOP, GA, AYT and the like: nothing to do
            }
            break;
        case State::Option:
            Negotiate(verb_, byte, answers);
            state_ = State::Data;
            break;
        case State::Sub:
            if (byte == kIac) {
                state_ = State::SubIac;
            } else if (sub_.size() < kLongestSubnegotiation) {
                sub_.push_back(byte);
            }
            break;
        case State::SubIac:
            if (byte == kSe) {
                Subnegotiation(answers);
                state_ = State::Data;
            } else {
                if (byte == kIac && sub_.size() < kLongestSubnegotiation) {
                    sub_.push_back(kIac);
                }
                state_ = State::Sub;
            }
            break;
        }
    }
}

// Answers as RFC 1143 keeps both ends from looping: a request that changes nothing
// and an answer to one's own request are not answered.
void Client::Negotiate(std::uint8_t verb, std::uint8_t option, std::vector<std::uint8_t>& answers) {
    switch (verb) {
    case kWill:
        if (!Accepted(option) || option == kComPortOption) {
            Append(answers, kDont, option); // the server has no COM port option to offer us
        } else if (!remote_[option]) {
            remote_[option] = true;
            if (!askedRemote_[option]) {
                Append(answers, kDo, option);
            }
            askedRemote_[option] = false;
        }
        break;
    case kWont:
        askedRemote_[option] = false;
        if (remote_[option]) {
            remote_[option] = false;
            Append(answers, kDont, option);
        }
        break;
    case kDo:
        if (!Accepted(option)) {
            Append(answers, kWont, option);
        } else {
            if (!local_[option]) {
                local_[option] = true;
                if (!askedLocal_[option]) {
                    Append(answers, kWill, option);
                }
            }
            askedLocal_[option] = false;
            comPortAgreed_ = comPortAgreed_ || option == kComPortOption;
        }
        break;
    case kDont:
        askedLocal_[option] = false;
        if (option == kComPortOption) {
            comPortRefused_ = true;
            comPortAgreed_ = false;
        }
        if (local_[option]) {
            local_[option] = false;
            Append(answers, kWont, option);
        }
        break;
    default:
        break;
    }
}

// The server's answers to the line settings; every other subnegotiation (line and
// modem state, flow control, signature) needs nothing from the client. The answer to a
// purge gets a NOP back: it carries the acknowledgement of that answer at once. A server
// that leaves Nagle's algorithm on holds the reply behind the answer until it is
// acknowledged, and a system that delays acknowledgements (Windows: up to 200 ms) would
// hold every reply that long.
void Client::Subnegotiation(std::vector<std::uint8_t>& answers) {
    if (sub_.size() < 3 || sub_[0] != kComPortOption) {
        return;
    }
    const std::uint8_t command = sub_[1];
    switch (command) {
    case kServerOffset + kSetBaudRate:
        if (sub_.size() >= 6) {
            answers_.baudRate = true;
            answers_.baudRateValue = BigEndian(sub_, 2);
        }
        break;
    case kServerOffset + kSetDataSize:
        answers_.dataSize = true;
        answers_.dataSizeValue = sub_[2];
        break;
    case kServerOffset + kSetParity:
        answers_.parity = true;
        answers_.parityValue = sub_[2];
        break;
    case kServerOffset + kSetStopSize:
        answers_.stopSize = true;
        answers_.stopSizeValue = sub_[2];
        break;
    case kServerOffset + kPurgeData:
        answers.push_back(kIac);
        answers.push_back(kNop);
        break;
    default:
        break;
    }
}

} // namespace telnet
