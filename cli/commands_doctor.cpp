// doctor: what an installer runs when the bus is slow or silent. Each finding gets a
// plain verdict (ok, slow, problem, unknown) and, where something can be done, what to do.

#include "adapter_probe.h"
#include "bus_link.h"
#include "bus_session.h"
#include "exchange.h"
#include "frame.h"
#include "network_port.h"
#include "port_access.h"
#include "requests.h"
#include "serial_port.h"
#include "timer_resolution.h"

#include <chrono>
#include <cstdio>

using json = nlohmann::ordered_json;

namespace {

using Clock = std::chrono::steady_clock;

// Both MeanSleepMs and the reader query loop in RunDoctor take this many samples, so each mean
// divides by the same count.
constexpr unsigned kTimedQueries = 20;
constexpr double kSlowSleepMs = 2.5;    // a 1 ms sleep longer than this on average
constexpr double kSlowOverheadMs = 3.0; // per exchange beyond its wire time
constexpr unsigned kSlowLatencyMs = 2;  // an adapter latency timer above this
// One byte on the wire is ten bits: a start bit, eight data bits and a stop bit. At 19200 bit/s
// that makes 10000 / 19200, about 0.52 ms a byte.
constexpr double kByteWireMs = 10.0 * 1000.0 / kBaudRate;
// A reader query carries no data bytes, so its frame is the header and the checksum alone.
// WaitingEcho compares against this length and the wire time counts it.
constexpr std::size_t kReaderRequestLength = kFrameHeaderSize + kFrameChecksumSize;

// One line of the doctor's report. The verdict is matched as text in Report::Add, so "problem"
// must be spelled exactly so to count. An empty advice means there is nothing to do.
struct Finding {
    std::string check;
    std::string verdict; // ok, slow, problem, unknown
    std::string text;
    std::string advice;
};

std::string Ms(double milliseconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", milliseconds);
    return text;
}

double MsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Collects the findings in the order they are added: each is printed as text at once and kept as
// JSON until Finish. A path that ends without Finish would print no JSON and lose the exit code.
class Report {
public:
    explicit Report(Output& out) : out_(out) {}
    void Add(Finding finding) {
        std::string label = finding.check + ":";
        // Pads the label to 12 columns so that the verdicts line up: "echo:" gets 7 spaces. The
        // max keeps a label longer than that from being cut. The advice line below is indented by
        // the same 12.
        label.resize(std::max<std::size_t>(label.size(), 12), ' ');
        out_.Line(label + finding.verdict + ": " + finding.text);
        if (!finding.advice.empty()) {
            out_.Line(std::string(12, ' ') + "-> " + finding.advice);
        }
        // Only "problem" counts towards the exit code. A slow or unknown finding is shown but
        // leaves the result ok.
        problems_ += finding.verdict == "problem" ? 1 : 0;
        json item{
            {"check", finding.check}, {"verdict", finding.verdict}, {"finding", finding.text}};
        // The advice key is present in each item, as null when there is none, so a reader of the
        // JSON need not test for the key.
        item["advice"] = finding.advice.empty() ? json(nullptr) : json(finding.advice);
        checks_.push_back(std::move(item));
    }
    // Prints the JSON and settles the exit code. A status other than kExitOk wins; otherwise one
    // problem or more gives kExitFailed. That is why RunDoctor can pass kExitOk right after it has
    // added a problem.
    int Finish(int status) {
        out_.PrintJson({{"checks", checks_}});
        return status != kExitOk ? status : (problems_ > 0 ? kExitFailed : kExitOk);
    }

private:
    Output& out_;
    json checks_ = json::array();
    unsigned problems_ = 0;
};

// Describes what is behind the port and judges nothing: the verdict is ok in every branch, and
// what slows the adapter is left to LatencyFinding.
Finding DeviceFinding(const AdapterFacts& facts) {
    if (!facts.usb) {
#ifdef _WIN32
        return {"device", "ok", "no FTDI adapter found behind it (other adapters are not read)",
                ""};
#else
        return {"device", "ok", "no USB adapter behind it (a built-in port or a pseudo-terminal)",
                ""};
#endif
    }
    std::string text = "USB adapter";
    if (!facts.usb->vendorId.empty()) {
        text += " " + facts.usb->vendorId + ":" + facts.usb->productId;
    }
    if (!facts.usb->description.empty()) {
        text += " " + facts.usb->description;
    }
    text += facts.driver.empty() ? ", driver unknown" : ", driver " + facts.driver;
    return {"device", "ok", text, ""};
}

// Judges the latency timer as the driver reports it. A missing value is unknown rather than ok,
// and gets advice only when there is a USB adapter whose timer could be set. A value of 2 ms still
// passes; 16 ms is slow.
Finding LatencyFinding(const AdapterFacts& facts) {
    if (!facts.latencyMs) {
        return {"latency", "unknown",
                facts.usb ? "the driver shows no latency timer for this adapter"
                          : "no adapter latency timer on this device",
                facts.usb ? "if replies come slowly, set the adapter's latency timer to 1 ms" : ""};
    }
    const unsigned latency = *facts.latencyMs;
    if (latency <= kSlowLatencyMs) {
        return {"latency", "ok", "adapter latency timer " + std::to_string(latency) + " ms", ""};
    }
    return {"latency", "slow",
            "adapter latency timer " + std::to_string(latency) +
                " ms: every short reply waits up to " + std::to_string(latency) +
                " ms in the adapter",
            "set it to 1 ms: " + LatencyAdvice(facts)};
}

// The platform's 1 ms sleep, as the reply poll uses it.
double MeanSleepMs() {
    // Times the whole run of sleeps and divides, which evens out single late wake-ups. If 20
    // sleeps take 312 ms, the mean is 15.6 ms, far above kSlowSleepMs. The steady clock keeps a
    // change of the system time out of the result.
    const auto start = Clock::now();
    for (unsigned i = 0; i < kTimedQueries; ++i) {
        PlatformSleepMs(1);
    }
    return MsSince(start) / kTimedQueries;
}

// The verdict rests on the measured sleep alone. Whether the system granted the finer resolution
// is added only as text, so a refused request with short sleeps is still ok, and a granted one
// with long sleeps is slow.
Finding TimerFinding(double meanSleepMs) {
    const TimerRequest request = ProgramTimerRequest();
    std::string text = "a 1 ms sleep lasts " + Ms(meanSleepMs) + " ms on average";
    if (request.asked) {
        text += request.periodGranted ? "; 1 ms timer resolution granted"
                                      : "; 1 ms timer resolution refused";
        text += request.throttlingOptedOut ? ", kept while the window is hidden"
                                           : " (no opt-out of timer throttling here)";
    }
    if (meanSleepMs <= kSlowSleepMs) {
        return {"timer", "ok", text, ""};
    }
    return {"timer", "slow", text + ": every reply is noticed late",
            "close programs that change the power plan; on Windows check that no policy "
            "blocks timer resolution requests"};
}

// Tells whether a failed query left just its own echo behind, which shows that the adapter sends
// and hears itself while the controller stays silent. Returns an empty text otherwise, so the
// caller can append the result as it is. The bytes are taken out of the link by the read.
std::string WaitingEcho(BusLink& link, std::size_t requestLength) {
    std::uint32_t waiting = 0;
    // The count must match exactly: fewer bytes are no whole echo, and more would mean that
    // something followed it. The test also bounds the read below to the length of one request.
    if (link.BytesWaiting(&waiting) != PortResult::Ok || waiting != requestLength) {
        return {};
    }
    FrameBuffer bytes{};
    // The bytes must equal the request still held in link.tx. This has to be checked before
    // another request is sent over the same link.
    if (link.Read(bytes.data(), waiting) != PortResult::Ok ||
        !std::equal(bytes.begin(), bytes.begin() + waiting, link.tx.begin())) {
        return {};
    }
    return " (the request came back as an echo, nothing followed it)";
}

// Compares what the session found out with the echo mode the user gave. The session itself runs
// with Auto, so wanted has to come from the original options. Only a fixed mode that contradicts
// the line is a problem; Auto fits either finding.
Finding EchoVerdict(const BusLink& link, EchoMode wanted) {
    const bool echoes = link.echoFinding == EchoFinding::Echoes;
    const std::string text = echoes ? "the line echoes each request back (an RS-485 adapter "
                                      "with its receiver on)"
                                    : "the line does not echo";
    if (wanted == EchoMode::Off && echoes) {
        return {"echo", "problem", text + ", but --echo off expects none",
                "use --echo auto (the default)"};
    }
    if (wanted == EchoMode::On && !echoes) {
        return {"echo", "problem", text + ", but --echo on expects an echo",
                "use --echo auto (the default)"};
    }
    return {"echo", "ok", text + (echoes ? ": each exchange takes it back" : ""), ""};
}

// Names the likeliest cause of slow exchanges. The order matters: causes that were measured or
// read from the driver are tried first, and the last two branches judge by the size of the delay
// alone.
Finding OverheadFinding(double overheadMs, const AdapterFacts& facts, double meanSleepMs) {
    const std::string text = Ms(overheadMs) + " ms per exchange beyond its wire time";
    if (overheadMs <= kSlowOverheadMs) {
        return {"overhead", "ok", text, ""};
    }
    // The timer is blamed only when the delay reaches at least half of it. With a 16 ms timer, 14
    // ms is put down to it, while 5 ms is below 8 and goes on to the next test.
    if (facts.latencyMs && *facts.latencyMs > kSlowLatencyMs &&
        overheadMs >= 0.5 * *facts.latencyMs) {
        return {"overhead", "slow",
                text + ": the adapter's latency timer (" + std::to_string(*facts.latencyMs) +
                    " ms) holds each reply",
                "set it to 1 ms: " + LatencyAdvice(facts)};
    }
    // The reply poll sleeps between its looks at the port, so a long system sleep delays each
    // reply in the same way as a slow adapter would.
    if (meanSleepMs > kSlowSleepMs) {
        return {"overhead", "slow", text + ": the system's timer wakes the reply poll late",
                "see the timer line above"};
    }
    // No known cause fits, so the delay itself serves as the estimate of the timer, rounded to the
    // nearest whole number: 15.7 ms is reported as about 16 ms. Above 40 ms the controller is
    // named instead.
    if (overheadMs <= 40.0) {
        return {"overhead", "slow",
                text +
                    ": likely a USB adapter holding each reply for its latency timer of "
                    "about " +
                    std::to_string(static_cast<unsigned>(overheadMs + 0.5)) +
                    " ms (an FTDI adapter's default is 16 ms)",
                "set the adapter's latency timer to 1 ms: " + LatencyAdvice(facts)};
    }
    return {"overhead", "slow", text + ": the controller answers late",
            "check the controller; a busy or distant bus segment answers late too"};
}

// A server on the network: every exchange crosses it twice, and the reply must be back
// within the poll limit (200 ms) as on a local port.
constexpr double kSlowNetworkOverheadMs = 10.0;

// Judges by the size of the delay only, with a wider limit than a local port gets: 8 ms is ok here
// but slow in OverheadFinding. Adapter facts play no part, since nothing was probed for a network
// port.
Finding NetworkOverheadFinding(double overheadMs) {
    const std::string text = Ms(overheadMs) + " ms per exchange beyond its wire time";
    if (overheadMs <= kSlowNetworkOverheadMs) {
        return {"overhead", "ok", text + " (the network and the server included)", ""};
    }
    return {"overhead", "slow", text + ": the network or the server delays every exchange",
            "use a wired network rather than Wi-Fi, or a server nearer this computer; a "
            "round trip near 200 ms loses replies"};
}

// An empty result means no advice, and Report::Add then leaves out the advice line. The switch has
// no default, so that a compiler can warn when a new fault is not handled.
std::string NetworkAdvice(NetworkFault fault) {
    switch (fault) {
    case NetworkFault::UnknownHost:
        return "check the name, or give the server's IP address";
    case NetworkFault::Refused:
        return "check the port number and that the server's program runs";
    case NetworkFault::TimedOut:
    case NetworkFault::Unreachable:
    case NetworkFault::ConnectFailed:
        return "check the address, that this computer is on the server's network, and any "
               "firewall between them";
    case NetworkFault::NoRfc2217:
        return "name a server in raw mode tcp://HOST:PORT, or switch the server's port to "
               "RFC 2217 (ser2net: telnet(rfc2217))";
    case NetworkFault::Busy:
        return "another program holds the server's port (a colleague's, or a session the "
               "server has not let go): end it, or let a new connection take the port over "
               "(ser2net: kickolduser: true)";
    case NetworkFault::SettingsRefused:
        return "the server's serial port must take 19200 bit/s, 8 data bits, no parity, 1 stop "
               "bit";
    case NetworkFault::None:
    case NetworkFault::BadUrl:
    case NetworkFault::Tls: // TlsAdvice
        break;
    }
    return "";
}

// Advice for a connection that failed in TLS; AddTlsFinding uses it in place of NetworkAdvice.
// Pinning is offered only when a fingerprint was received, since the command line in the text
// needs it.
std::string TlsAdvice(const NetworkOpenReport& open) {
    switch (open.tlsFault) {
    case tls::Fault::Untrusted:
        return open.fingerprint.empty()
                   ? "give the CA that signed the server's certificate with --tls-ca FILE"
                   : "give the CA that signed it with --tls-ca FILE or, when this is the "
                     "server's own certificate (ask its administrator), pin it: "
                     "--tls-fingerprint " +
                         open.fingerprint;
    case tls::Fault::WrongFingerprint:
        return "the server shows another certificate than the pinned one: pin the new one only "
               "when its administrator confirms it was changed";
    case tls::Fault::ClientRefused:
        return "give a certificate that the server accepts, with --tls-cert FILE --tls-key FILE";
    case tls::Fault::Handshake:
    case tls::Fault::Lost:
        return "check that the server's port speaks TLS (ser2net: an ssl(...) accepter), or "
               "name it tcp:// or rfc2217:// when it does not";
    case tls::Fault::None:
        break;
    }
    return "";
}

// TLS: the version agreed and the server certificate's fingerprint, the one to pin for a
// device server's self-signed certificate. False when TLS failed.
bool AddTlsFinding(Report& report, const NetworkOpenReport& open) {
    // Without TLS there is no line to add, and true lets the caller go on to the rfc2217 finding.
    if (!open.tls) {
        return true;
    }
    if (open.fault == NetworkFault::Tls) {
        report.Add({"tls", "problem", open.text, TlsAdvice(open)});
        return false;
    }
    report.Add({"tls", "ok",
                open.tlsVersion + " (" + tls::LibraryName() +
                    "), the server's certificate trusted, its SHA-256 fingerprint: " +
                    tls::DisplayFingerprint(open.fingerprint) + " (handshake in " +
                    Ms(open.handshakeMs) + " ms)",
                ""});
    return true;
}

// The server's findings once its port opened or failed to.
void AddServerFindings(Report& report, const std::string& url, bool opened,
                       const NetworkOpenReport& open) {
    // The findings follow the layers of the connection: TCP, then TLS, then RFC 2217. The first
    // one that failed ends the list, because nothing is known about the layers above it.
    if (!open.reached) {
        report.Add({"server", "problem", open.text, NetworkAdvice(open.fault)});
        return;
    }
    report.Add(
        {"server", "ok", url + " reached, TCP connect in " + Ms(open.connectMs) + " ms", ""});
    if (!AddTlsFinding(report, open)) {
        return;
    }
    const PortUrlParse parse = ParsePortUrl(url);
    // In raw mode the serial settings cannot be asked over the connection, so the verdict is
    // unknown and not ok: a wrong speed on the server would show only as missing replies.
    if (!parse.url || !UsesTelnet(parse.url->scheme)) {
        report.Add({"rfc2217", "unknown",
                    "not asked (raw mode): the server's serial port keeps its own settings",
                    "set it to 19200 8N1 on the server, or use rfc2217:// to set it from here"});
        return;
    }
    if (!opened) {
        report.Add({"rfc2217", "problem", open.text, NetworkAdvice(open.fault)});
        return;
    }
    report.Add({"rfc2217", "ok",
                "agreed; the server set its port to 19200 8N1 (answered in " +
                    Ms(open.negotiationMs) + " ms)",
                ""});
}

} // namespace

// Works from the computer outwards: port, adapter, timer, opening, echo, controller, overhead. A
// stage that the later ones depend on ends the run when it fails, and each way out goes through
// Report::Finish so that the JSON is printed. Without an address nothing is sent to a controller.
int RunDoctor(const GlobalOptions& options, Output& out, std::optional<std::uint8_t> address) {
    Report report(out);
    const std::string trimmed = TrimPortText(options.port);
    const bool network = IsPortUrl(trimmed);
    // A network port has no local device, so its facts stay empty and ProbeAdapter is not called.
    const AdapterFacts facts = network ? AdapterFacts{} : ProbeAdapter(trimmed);
    const std::string name = "COM" + trimmed;
    if (network) {
        // No device and no adapter here: the server is what there is to look at.
    } else if (!facts.exists) {
        // An empty device path means that the text did not lead to a device name at all; otherwise
        // the name is fine but nothing exists there.
        report.Add({"port", "problem",
                    facts.device.empty() ? "'" + trimmed + "' is not a COM number"
                                         : name + ": " + facts.device + " does not exist",
                    "see 'trevik4-cli ports' for the ports of this machine"});
        return report.Finish(kExitNoPort);
    } else {
        report.Add({"port", "ok",
                    name + " is " + facts.device +
                        (facts.resolved != facts.device ? " -> " + facts.resolved : ""),
                    ""});
        report.Add(DeviceFinding(facts));
        report.Add(LatencyFinding(facts));
    }
    // Measured before the bus is opened, and kept because OverheadFinding needs the same mean
    // later to tell a late timer from a slow adapter.
    const double meanSleepMs = MeanSleepMs();
    report.Add(TimerFinding(meanSleepMs));

    // A copy, because EchoVerdict still needs the echo mode that the user asked for.
    GlobalOptions session = options;
    session.echo = EchoMode::Auto; // the doctor finds out itself what the line does
    BusSession bus(session, out, kDefaultRetries);
    if (network) {
        // Added whether or not the port opened: after a failure these findings say which layer
        // refused.
        AddServerFindings(report, trimmed, bus.Opened(), bus.Link().networkOpen);
        if (!bus.Opened()) {
            return report.Finish(kExitNoPort);
        }
    } else if (!bus.Opened()) {
        // Joins the programs that hold the port, as in "held by A, B". With no holder found the
        // text falls back to "cannot be opened".
        std::string held;
        for (const std::string& holder : facts.holders) {
            held += (held.empty() ? "held by " : ", ") + holder;
        }
        report.Add({"open", "problem", held.empty() ? "cannot be opened" : held,
                    "close the program that holds it, or see the message above"});
        return report.Finish(kExitNoPort);
    }
    if (!network) {
        report.Add({"open", "ok", "opens for this program alone", ""});
    }
    if (!address) {
        report.Add({"echo", "unknown", "no controller asked",
                    "give --address A of a controller on the bus to find out whether the line "
                    "echoes and how fast it answers"});
        return report.Finish(kExitOk);
    }
    const std::string who = out.Place(*address);
    // The first query finds out about the echo. A failed one leaves what came back to be
    // looked at, then is repeated as any command would before the controller is missed.
    if (!QueryReader(*address, bus.Bus().Once())) {
        // Has to be read between the two attempts, while the bytes of the failed one still wait.
        // The text is used only if the repeated query fails too.
        const std::string echo = WaitingEcho(bus.Link(), kReaderRequestLength);
        if (!QueryReader(*address, bus.Bus().Repeating())) {
            report.Add({"controller", "problem", who + ": " + bus.FaultText() + echo,
                        "check the address, that the controller has power, and the wiring (A "
                        "and B not swapped, the bus terminated)"});
            return report.Finish(kExitOk);
        }
    }
    report.Add(EchoVerdict(bus.Link(), options.echo));
    unsigned failed = 0;
    const auto start = Clock::now();
    // Each query is sent once, without repeats, so that a lost reply is counted and not hidden.
    // The time spent waiting for it stays in elapsedMs: one wait of 200 ms adds 10 ms to the mean
    // overhead.
    for (unsigned i = 0; i < kTimedQueries; ++i) {
        failed += QueryReader(*address, bus.Bus().Once()) ? 0 : 1;
    }
    const double elapsedMs = MsSince(start);
    // The time the bytes alone need on the wire. If request and reply came to 20 bytes together,
    // 20 queries would need 20 * 20 * 0.52, about 208 ms.
    const double wireMs = kTimedQueries * (kReaderRequestLength + kReaderReplyLength) * kByteWireMs;
    // A single missing reply out of the 20 already makes this a problem, even though the
    // controller was found above.
    report.Add({"controller", failed == 0 ? "ok" : "problem",
                who + ": " + std::to_string(kTimedQueries) + " reader queries in " + Ms(elapsedMs) +
                    " ms, their wire time " + Ms(wireMs) + " ms" +
                    (failed > 0 ? ", " + std::to_string(failed) + " without a reply" : ""),
                failed > 0 ? "check the wiring and the termination of the bus" : ""});
    // What one exchange costs beyond its bytes: 528 ms elapsed with 208 ms on the wire leaves 320
    // ms, or 16 ms for each of the 20 queries.
    const double overheadMs = (elapsedMs - wireMs) / kTimedQueries;
    report.Add(network ? NetworkOverheadFinding(overheadMs)
                       : OverheadFinding(overheadMs, facts, meanSleepMs));
    return report.Finish(kExitOk);
}
