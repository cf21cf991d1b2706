#include "network_port.h"

#include "net_socket.h"
#include "telnet_client.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr unsigned kSendWaitMs = 2000; // a send buffer that stays full this long: lost
// A server that turns a connection away (its port held by another client, or still held
// for the client before) is asked again this long before that is the answer.
constexpr unsigned kBusyRetryMs = 2000;
constexpr unsigned kBusyPauseMs = 100;
constexpr unsigned kReconnectPauseMs = 250; // between the tries of a reconnect
// A raw server says nothing when it takes a connection; one that turns it away says why
// at once and closes. Its words are awaited this long, or three connect times if longer.
constexpr unsigned kRefusalWaitMs = 150;
constexpr unsigned kRefusalWaitMaxMs = 500;
constexpr std::size_t kServerWordsMax = 200;

struct Connection {
    PortUrl url;
    tls::Options tlsOptions; // those it was opened with; a reconnect uses them again
    net::Socket socket = -1;
    // The first socket: its value names the connection (its handle), and it stays open
    // while the connection lives, so that no later socket takes that value after a
    // reconnect.
    net::Socket keySocket = -1;
    std::unique_ptr<tls::Session> tls; // set inside TLS: every byte goes through it
    bool certificateAsked = false;     // the TLS server asked for a client certificate
    bool telnet = false;
    telnet::Client client;
    std::vector<std::uint8_t> data;  // the serial line's bytes received, not yet read
    std::vector<std::uint8_t> ahead; // telnet commands that go out ahead of the next write
    bool lost = false;
    bool abandoned = false; // a reconnect failed: it is not tried again
};

double MsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The connection's bytes go through TLS when it has it, else straight to the socket.
bool Send(Connection& connection, const std::uint8_t* bytes, std::size_t count) {
    return connection.tls ? connection.tls->Send(bytes, count, kSendWaitMs)
                          : net::SendAll(connection.socket, bytes, count, kSendWaitMs);
}

long Receive(Connection& connection, std::uint8_t* bytes, std::size_t capacity) {
    return connection.tls ? connection.tls->ReceiveNow(bytes, capacity)
                          : net::ReceiveNow(connection.socket, bytes, capacity);
}

bool WaitReadable(const Connection& connection, unsigned timeoutMs) {
    return (connection.tls && connection.tls->HasBuffered()) ||
           net::WaitReadable(connection.socket, timeoutMs);
}

void CloseConnection(Connection& connection) {
    if (connection.tls) {
        connection.tls->Shutdown();
        connection.tls.reset();
    }
    net::Close(connection.socket);
    if (connection.keySocket != connection.socket && connection.keySocket != -1) {
        net::Close(connection.keySocket);
    }
}

// The server refused this client after the handshake (TLS 1.3 can say so only then): by
// an alert, or by closing without a word when it had asked for a certificate. That is
// the fault, in place of a plain close.
bool TlsRefusal(const Connection& connection, NetworkOpenReport& report, std::string& text) {
    if (!connection.tls) {
        return false;
    }
    if (connection.tls->LastFault() == tls::Fault::ClientRefused) {
        text = connection.tls->LastText();
    } else if (connection.certificateAsked && connection.data.empty()) {
        text = tls::ClientRefusedText(connection.tlsOptions, "");
    } else {
        return false;
    }
    report.fault = NetworkFault::Tls;
    report.tlsFault = tls::Fault::ClientRefused;
    return true;
}

// Takes everything that has arrived into the connection's data; answers the server's
// telnet commands. False when the connection has ended or failed.
bool TakeArrived(Connection& connection) {
    if (connection.lost) {
        return false;
    }
    std::uint8_t buffer[4096];
    for (;;) {
        const long got = Receive(connection, buffer, sizeof buffer);
        if (got < 0) {
            connection.lost = true;
            return false;
        }
        if (got == 0) {
            return true;
        }
        const std::span<const std::uint8_t> bytes(buffer, static_cast<std::size_t>(got));
        if (!connection.telnet) {
            connection.data.insert(connection.data.end(), bytes.begin(), bytes.end());
            continue;
        }
        std::vector<std::uint8_t> answers;
        connection.client.Receive(bytes, connection.data, answers);
        if (!answers.empty() && !Send(connection, answers.data(), answers.size())) {
            connection.lost = true;
            return false;
        }
    }
}

std::string HostAndPort(const PortUrl& url) {
    const bool ipv6 = url.host.find(':') != std::string::npos;
    return (ipv6 ? "[" + url.host + "]" : url.host) + ":" + std::to_string(url.port);
}

// What a server wrote before it closed the connection, as one line of plain text.
std::string ServerWords(const std::vector<std::uint8_t>& bytes) {
    std::string words;
    for (std::uint8_t byte : bytes) {
        const bool printable = byte >= 0x20 && byte < 0x7F;
        if (!printable && !words.empty() && words.back() != ' ') {
            words += ' ';
        } else if (printable) {
            words += static_cast<char>(byte);
        }
    }
    while (!words.empty() && words.back() == ' ') {
        words.pop_back();
    }
    return words.substr(0, kServerWordsMax);
}

// The connection was turned away: the server's words, or that it closed without any.
std::string RefusalText(const PortUrl& url, const Connection& connection, NetworkFault& fault) {
    const std::string words = ServerWords(connection.data);
    fault = words.empty() ? NetworkFault::ConnectFailed : NetworkFault::Busy;
    return words.empty() ? "the server at " + HostAndPort(url) + " closed the connection at once"
                         : "the server at " + HostAndPort(url) + " says: " + words;
}

// Raw mode: whether the server turns the new connection away (words, then the end).
bool RawRefusal(Connection& connection, unsigned waitMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(waitMs);
    for (auto now = Clock::now(); now < deadline; now = Clock::now()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
        if (!WaitReadable(connection, static_cast<unsigned>(left.count()) + 1)) {
            return false;
        }
        if (!TakeArrived(connection)) {
            return true;
        }
    }
    return false;
}

std::string ConnectFaultText(const PortUrl& url, const net::ConnectOutcome& outcome,
                             NetworkFault& fault) {
    const std::string where = url.host + " port " + std::to_string(url.port);
    switch (outcome.fault) {
    case net::ConnectFault::UnknownHost:
        fault = NetworkFault::UnknownHost;
        return "unknown host '" + url.host + "' (" + outcome.detail + ")";
    case net::ConnectFault::Refused:
        fault = NetworkFault::Refused;
        return where + " refused the connection: no serial server listens there";
    case net::ConnectFault::TimedOut:
        fault = NetworkFault::TimedOut;
        return where + " did not answer within " + std::to_string(kConnectWaitMs / 1000) +
               " s (switched off, another network, or a firewall)";
    case net::ConnectFault::Unreachable:
        fault = NetworkFault::Unreachable;
        return where + " cannot be reached (" + outcome.detail + ")";
    case net::ConnectFault::None:
    case net::ConnectFault::Failed:
        break;
    }
    fault = NetworkFault::ConnectFailed;
    return "cannot connect to " + where + " (" + outcome.detail + ")";
}

// Offers the COM port option, sets the bus's line once the server agrees and waits for
// the answers to speed, data size, parity and stop size. Empty text on success.
std::string Negotiate(Connection& connection, const PortUrl& url, NetworkOpenReport& report) {
    NetworkFault& fault = report.fault;
    const std::string where = url.host + " port " + std::to_string(url.port);
    const auto start = Clock::now();
    const auto deadline = start + std::chrono::milliseconds(kNegotiationWaitMs);
    // The server closed the connection: when it said why first, that is the fault.
    const auto closed = [&](NetworkFault otherwise, const std::string& text) {
        connection.lost = true;
        fault = otherwise;
        std::string refusal;
        if (TlsRefusal(connection, report, refusal)) {
            return refusal;
        }
        return connection.data.empty() ? text : RefusalText(url, connection, fault);
    };
    const std::vector<std::uint8_t> opening = connection.client.Opening();
    if (!Send(connection, opening.data(), opening.size())) {
        (void)TakeArrived(connection);
        return closed(NetworkFault::ConnectFailed, where + " closed the connection at once");
    }
    bool settingsSent = false;
    while (Clock::now() < deadline) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        (void)WaitReadable(connection, static_cast<unsigned>(left.count()) + 1);
        if (!TakeArrived(connection)) {
            return closed(NetworkFault::NoRfc2217,
                          where + " closed the connection while agreeing on RFC 2217");
        }
        const telnet::Client& client = connection.client;
        if (client.ComPortRefused()) {
            fault = NetworkFault::NoRfc2217;
            return where + " refused RFC 2217 (the COM port option): use tcp:// for a server "
                           "in raw mode, or switch the server to RFC 2217";
        }
        if (client.ComPortAgreed() && !settingsSent) {
            const std::vector<std::uint8_t> settings = telnet::Client::LineSettings(kBaudRate);
            if (!Send(connection, settings.data(), settings.size())) {
                (void)TakeArrived(connection);
                return closed(NetworkFault::SettingsRefused,
                              where + " closed the connection while taking the line settings");
            }
            settingsSent = true;
        }
        const telnet::Client::LineAnswers& answers = client.Answers();
        if (answers.AllIn()) {
            report.negotiationMs = MsSince(start);
            if (answers.baudRateValue != kBaudRate || answers.dataSizeValue != 8 ||
                answers.parityValue != telnet::kParityNone ||
                answers.stopSizeValue != telnet::kStopSizeOne) {
                fault = NetworkFault::SettingsRefused;
                return where + " set its serial port to " + std::to_string(answers.baudRateValue) +
                       " bit/s, " + std::to_string(answers.dataSizeValue) +
                       " data bits, parity code " + std::to_string(answers.parityValue) +
                       ", stop code " + std::to_string(answers.stopSizeValue) +
                       " instead of 19200 8N1";
            }
            return "";
        }
    }
    if (!connection.client.ComPortAgreed()) {
        fault = NetworkFault::NoRfc2217;
        return where + " did not agree to RFC 2217 within " +
               std::to_string(kNegotiationWaitMs / 1000) +
               " s: is it a server in raw mode? Then name it tcp://";
    }
    fault = NetworkFault::SettingsRefused;
    return where + " did not confirm the line settings (19200 8N1) within " +
           std::to_string(kNegotiationWaitMs / 1000) + " s";
}

// The TLS handshake and the judgement of the server's certificate. False when the
// connection cannot go on (the report says why).
bool StartTls(Connection& connection, const PortUrl& url, NetworkOpenReport& report) {
    report.tls = true;
    const auto start = Clock::now();
    tls::HandshakeOutcome outcome =
        tls::Handshake(connection.socket, url.host, connection.tlsOptions, kNegotiationWaitMs);
    report.handshakeMs = MsSince(start);
    report.fingerprint = outcome.fingerprint;
    report.tlsVersion = outcome.version;
    if (!outcome.session) {
        report.fault = NetworkFault::Tls;
        report.tlsFault = outcome.fault;
        report.text = "the server at " + HostAndPort(url) + ": " + outcome.text;
        return false;
    }
    connection.tls = std::move(outcome.session);
    connection.certificateAsked = outcome.certificateAsked;
    return true;
}

// After a connection ended at once: the server refused this client in TLS terms, or
// said why in words, or closed without any.
void TurnedAwayText(const PortUrl& url, const Connection& connection, NetworkOpenReport& report) {
    std::string refusal;
    if (TlsRefusal(connection, report, refusal)) {
        report.text = "the server at " + HostAndPort(url) + ": " + refusal;
        return;
    }
    report.text = RefusalText(url, connection, report.fault);
}

// One connection to the server, agreed on and ready, or the reason why not. `turnedAway`
// tells a server that took the connection and then closed it, which a moment may mend.
std::unique_ptr<Connection> OpenOnce(const PortUrl& url, const tls::Options& options,
                                     NetworkOpenReport& report, PortResult& result,
                                     bool& turnedAway) {
    turnedAway = false;
    result = PortResult::CannotOpen;
    const auto start = Clock::now();
    const net::ConnectOutcome outcome = net::Connect(url.host, url.port, kConnectWaitMs);
    report.connectMs = MsSince(start);
    if (outcome.fault != net::ConnectFault::None) {
        report.text = ConnectFaultText(url, outcome, report.fault);
        return nullptr;
    }
    report.reached = true;
    auto connection = std::make_unique<Connection>();
    connection->url = url;
    connection->tlsOptions = options;
    connection->socket = outcome.socket;
    connection->telnet = UsesTelnet(url.scheme);
    if (UsesTls(url.scheme) && !StartTls(*connection, url, report)) {
        CloseConnection(*connection);
        return nullptr;
    }
    if (connection->telnet) {
        const std::string fault = Negotiate(*connection, url, report);
        report.rfc2217 = connection->client.ComPortAgreed();
        if (!fault.empty()) {
            report.text = report.fault == NetworkFault::Tls
                              ? "the server at " + HostAndPort(url) + ": " + fault
                              : fault;
            turnedAway = connection->lost && report.fault != NetworkFault::Tls;
            CloseConnection(*connection);
            if (report.fault != NetworkFault::Busy && report.fault != NetworkFault::Tls) {
                result = PortResult::SettingsRefused;
            }
            return nullptr;
        }
    } else {
        // A TLS server that checks client certificates may do so after the handshake: its
        // close is awaited the longest.
        const unsigned wait = connection->certificateAsked
                                  ? kRefusalWaitMaxMs
                                  : std::clamp(static_cast<unsigned>(3.0 * report.connectMs),
                                               kRefusalWaitMs, kRefusalWaitMaxMs);
        if (RawRefusal(*connection, wait)) {
            TurnedAwayText(url, *connection, report);
            turnedAway = report.fault != NetworkFault::Tls;
            CloseConnection(*connection);
            return nullptr;
        }
    }
    (void)TakeArrived(*connection);
    connection->data.clear(); // whatever the line said before this program came
    result = PortResult::Ok;
    return connection;
}

// Connects until the server takes the connection, or turns it away for longer than
// kBusyRetryMs, or fails otherwise.
std::unique_ptr<Connection> Connect(const PortUrl& url, const tls::Options& options,
                                    NetworkOpenReport& report, PortResult& result) {
    const auto first = Clock::now();
    for (;;) {
        bool turnedAway = false;
        std::unique_ptr<Connection> connection = OpenOnce(url, options, report, result, turnedAway);
        if (!turnedAway || MsSince(first) + kBusyPauseMs >= kBusyRetryMs) {
            return connection;
        }
        PlatformSleepMs(kBusyPauseMs);
        report = NetworkOpenReport{};
    }
}

// The pinned fingerprint in its usual form (it may be given with colons, in any case).
tls::Options NormalisedOptions(const tls::Options& options) {
    tls::Options normal = options;
    if (auto pin = tls::NormaliseFingerprint(options.fingerprint)) {
        normal.fingerprint = *pin;
    }
    return normal;
}

// The connection of an open network port, kept by its bus. Its handle is the first
// socket's, which stays open while the port lives, so that no later socket takes that
// value after a reconnect.
class NetworkPort final : public PortBackend {
public:
    explicit NetworkPort(std::unique_ptr<Connection> connection)
        : connection_(std::move(connection)) {
        connection_->keySocket = connection_->socket;
    }
    ~NetworkPort() override { CloseConnection(*connection_); }
    NativePortHandle Handle() const override { return net::HandleOf(connection_->keySocket); }
    PortResult Purge() override;
    PortResult Write(const std::uint8_t* bytes, std::size_t count) override;
    PortResult BytesWaiting(std::uint32_t* count) override;
    PortResult Read(std::uint8_t* bytes, std::size_t count) override;
    bool ConnectionLost() const override { return connection_->lost; }
    bool Reconnect(unsigned withinMs) override;

private:
    std::unique_ptr<Connection> connection_;
};

// Drops what has arrived; over RFC 2217 the server's purge of both queues goes out
// ahead of the next request, in the same packet.
PortResult NetworkPort::Purge() {
    Connection& connection = *connection_;
    const bool alive = TakeArrived(connection);
    connection.data.clear();
    if (connection.telnet && connection.ahead.empty()) {
        connection.ahead = telnet::Client::Purge();
    }
    return alive ? PortResult::Ok : PortResult::IoError;
}

PortResult NetworkPort::Write(const std::uint8_t* bytes, std::size_t count) {
    Connection& connection = *connection_;
    if (connection.lost) {
        return PortResult::IoError;
    }
    std::vector<std::uint8_t> out;
    out.swap(connection.ahead);
    if (connection.telnet) {
        telnet::AppendEscaped({bytes, count}, out);
    } else {
        out.insert(out.end(), bytes, bytes + count);
    }
    if (!Send(connection, out.data(), out.size())) {
        connection.lost = true;
        return PortResult::IoError;
    }
    return PortResult::Ok;
}

PortResult NetworkPort::BytesWaiting(std::uint32_t* count) {
    Connection& connection = *connection_;
    const bool alive = TakeArrived(connection);
    // Bytes that came before the end are still the line's; the end shows once they are read.
    if (!alive && connection.data.empty()) {
        return PortResult::IoError;
    }
    *count = static_cast<std::uint32_t>(connection.data.size());
    return PortResult::Ok;
}

PortResult NetworkPort::Read(std::uint8_t* bytes, std::size_t count) {
    Connection& connection = *connection_;
    if (connection.data.size() < count) {
        (void)TakeArrived(connection);
    }
    if (connection.data.size() < count) {
        return PortResult::IoError;
    }
    std::copy_n(connection.data.begin(), count, bytes);
    connection.data.erase(connection.data.begin(),
                          connection.data.begin() + static_cast<std::ptrdiff_t>(count));
    return PortResult::Ok;
}

// Nothing is sent again: what was under way when the connection was lost is for the
// caller to find out. A reconnect that failed is not tried again.
bool NetworkPort::Reconnect(unsigned withinMs) {
    Connection& connection = *connection_;
    if (connection.abandoned) {
        return false;
    }
    const auto start = Clock::now();
    for (;;) {
        NetworkOpenReport report; // a reconnect's findings are not kept
        PortResult result = PortResult::CannotOpen;
        std::unique_ptr<Connection> fresh =
            Connect(connection.url, connection.tlsOptions, report, result);
        if (fresh) {
            // The new connection takes the place of the lost one under the same handle.
            if (connection.tls) {
                connection.tls.reset();
            }
            if (connection.socket != connection.keySocket) {
                net::Close(connection.socket);
            }
            fresh->keySocket = connection.keySocket;
            connection = std::move(*fresh);
            return true;
        }
        if (MsSince(start) + kReconnectPauseMs >= withinMs) {
            connection.abandoned = true;
            return false;
        }
        PlatformSleepMs(kReconnectPauseMs);
    }
}

} // namespace

PortResult OpenNetworkPort(std::string_view portText, const tls::Options& tls,
                           std::unique_ptr<PortBackend>& port, NetworkOpenReport& report) {
    report = NetworkOpenReport{};
    const PortUrlParse parse = ParsePortUrl(TrimPortText(portText));
    if (!parse.url) {
        report.fault = NetworkFault::BadUrl;
        report.text = parse.text;
        return PortResult::CannotOpen;
    }
    PortResult result = PortResult::CannotOpen;
    std::unique_ptr<Connection> connection =
        Connect(*parse.url, NormalisedOptions(tls), report, result);
    if (connection) {
        port = std::make_unique<NetworkPort>(std::move(connection));
    }
    return result;
}

std::optional<std::string> NetworkTlsError(std::string_view portText, const tls::Options& options) {
    if (options == tls::Options{}) {
        return std::nullopt;
    }
    if (!IsTlsPortText(portText)) {
        return "the TLS settings are for a tls:// or rfc2217+tls:// port, not " +
               PortDisplayName(portText);
    }
    return tls::CheckOptions(options);
}
