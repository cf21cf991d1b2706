// trevik4-cli with its bus behind ser2net's ssl layer on 127.0.0.1 (tls://, rfc2217+tls://):
// certificates made by make-certs.sh, verified by a CA or pinned; refusals of every kind
// are exit 3 with their reason and nothing of the bus sent; bad settings are exit 2.

#include "cli_bus_fixture.h"
#include "ser2net_server.h"
#include "test_certificates.h"
#include "tls_layer.h"

#include <memory>
#include <sys/stat.h>

namespace {

using namespace clitest;
using simtest::Ser2netServer;
using simtest::ServerMode;
using simtest::ServerTls;
using simtest::TestCertificates;

// Runs trevik4-cli against a simulated bus that ser2net serves over TLS, and judges each run by
// its exit code, its messages and what reached the simulated controllers. A test that connects
// goes in a fixed order: StartBus makes the simulator, a server is put on the simulator's
// pseudo-terminal, and the tool is then run with the server's port and the trust options. The
// fixture's server pointer is the state these steps share, and tests that try both modes reset it
// between passes. The settings test starts neither bus nor server, because its runs must end
// before connecting.
const TestCertificates& Certs() {
    return TestCertificates::Get();
}

// The server's certificate by name ("server", "expired", "self", "other-host"); with
// clientAuth it admits only certificates that client-ca signed.
ServerTls Serving(const std::string& name, bool clientAuth = false) {
    ServerTls tls{Certs().File(name + ".key"), Certs().File(name + ".crt"), "", "installer"};
    if (clientAuth) {
        tls.clientCa = Certs().File("client-ca.crt");
    }
    return tls;
}

// Adds one ser2net server to the simulated bus of CliBusTest. The server pointer is null until a
// test starts a server.
class CliTlsTest : public CliBusTest {
protected:
    // StartBus must come first, because the simulator is dereferenced for its path. Assigning over
    // a running server would build the new one before the old is destroyed, with both on the same
    // pseudo-terminal, so loops reset the pointer first.
    void StartServer(ServerMode mode, const ServerTls& tls) {
        server = std::make_unique<Ser2netServer>(home.File(""), simulator->SlavePath(), mode,
                                                 "19200n81", tls);
    }
    // Puts the port and TLS options before the command word: {"--tls-ca", f} with {"doctor"} runs
    // as --port URL --tls-ca f doctor. A server must be running, since its URL is read here.
    CliRun NetCli(std::vector<std::string> tlsOptions, std::vector<std::string> command) {
        std::vector<std::string> arguments{"--port", server->Url()};
        arguments.insert(arguments.end(), tlsOptions.begin(), tlsOptions.end());
        arguments.insert(arguments.end(), command.begin(), command.end());
        return clitest::RunCli(arguments, home.File(""));
    }
    // Ends the server while the simulator and the temporary home, members of the base class, still
    // exist.
    void TearDown() override { server.reset(); }

    std::unique_ptr<Ser2netServer> server;
};

class CliTlsModes : public CliTlsTest, public testing::WithParamInterface<ServerMode> {};

// Pinned and by CA, raw and RFC 2217: the whole command set works inside TLS.
TEST_P(CliTlsModes, ScanWriteAndReadWorkInsideTlsPinnedAndByCa) {
    StartBus({1, 2});
    StartServer(GetParam(), Serving("server"));
    // Each entry is an option and its value. The order matters below: the write takes trusts[1],
    // the CA, and the read takes trusts[0], the pin.
    const std::vector<std::vector<std::string>> trusts{
        {"--tls-fingerprint", tls::DisplayFingerprint(Certs().Fingerprint("server"))},
        {"--tls-ca", Certs().File("ca.crt")}};
    for (const auto& trust : trusts) {
        // Only controllers 1 and 2 exist, so address 3 stays silent; a scan with a silent address
        // still exits 0.
        const CliRun scan = NetCli(trust, {"scan", "--address", "1-3"});
        ASSERT_EQ(scan.exitCode, 0) << trust[0] << scan.err;
        EXPECT_NE(scan.out.find("2 of 3 addresses answered: 1, 2"), std::string::npos) << scan.out;
    }
    const ConfigValues values = SiteValues();
    const CliRun write = NetCli(trusts[1], {"write", "--address", "1-2", SaveSiteFile(values)});
    ASSERT_EQ(write.exitCode, 0) << write.out << write.err;
    EXPECT_NE(write.out.find("2 of 2 controllers ok"), std::string::npos) << write.out;
    for (std::uint8_t address = 1; address <= 2; ++address) {
        // The expected image is built for each address, so a controller holding its neighbour's
        // image would be noticed where the two differ.
        EXPECT_EQ(Image(MemoryOf(address)), Expected(values, address));
    }
    const CliRun read =
        NetCli(trusts[0], {"read", "--address", "2", "--output", home.File("two.bin")});
    ASSERT_EQ(read.exitCode, 0) << read.err;
    // The .bin file is compared with the simulator's memory byte for byte, so a byte altered on
    // the way through TLS or RFC 2217 would show.
    const sim::Memory memory = MemoryOf(2);
    EXPECT_EQ(FileText(home.File("two.bin")), std::string(memory.begin(), memory.end()));
}

INSTANTIATE_TEST_SUITE_P(BothModes, CliTlsModes,
                         testing::Values(ServerMode::Tls, ServerMode::Rfc2217Tls),
                         [](const auto& info) {
                             // GoogleTest accepts only letters, digits and underscores in these
                             // names, so the plus sign of the URL scheme cannot be used.
                             return std::string(info.param == ServerMode::Tls ? "tls"
                                                                              : "rfc2217_tls");
                         });

// One way for a TLS connection to be refused. The name also becomes the test's name, and
// serverCert selects both the certificate served and the fingerprint looked for in the message.
struct RefusalCase {
    const char* name;
    const char* serverCert;
    bool clientAuth;
    std::vector<std::string> options; // "@x" stands for the file x of the set
    std::string expected;             // in the message
    bool showsFingerprint;            // the fingerprint seen is named
};

// Turns "@ca.crt" into the path of ca.crt in the certificate set and passes other options through.
// The case table can thus name files without fetching the set while the parameters are being
// built. An option must not be empty, because its first character is read.
std::vector<std::string> Resolved(const std::vector<std::string>& options) {
    std::vector<std::string> resolved;
    for (const std::string& option : options) {
        resolved.push_back(option.front() == '@' ? Certs().File(option.substr(1)) : option);
    }
    return resolved;
}

class CliTlsRefusals : public CliTlsTest, public testing::WithParamInterface<RefusalCase> {};

// Every refusal: exit 3, the reason, and no byte of the bus reaches the controllers.
TEST_P(CliTlsRefusals, AreExit3WithTheReasonAndNothingSent) {
    const RefusalCase& c = GetParam();
    StartBus({1});
    for (ServerMode mode : {ServerMode::Tls, ServerMode::Rfc2217Tls}) {
        StartServer(mode, Serving(c.serverCert, c.clientAuth));
        // Cleared once the server is up, so that the check for an empty list below covers this run
        // alone.
        simulator->ClearRequests();
        const CliRun run = NetCli(Resolved(c.options), {"reader", "--address", "1"});
        EXPECT_EQ(run.exitCode, 3) << server->Url() << "\n" << run.out << run.err;
        EXPECT_NE(run.err.find(c.expected), std::string::npos) << server->Url() << "\n" << run.err;
        if (c.showsFingerprint) {
            // Looked for in its display form, which lets the user compare the certificate seen
            // with the one expected.
            const std::string seen = tls::DisplayFingerprint(Certs().Fingerprint(c.serverCert));
            EXPECT_NE(run.err.find(seen), std::string::npos) << run.err;
        }
        EXPECT_TRUE(simulator->Requests().empty()) << server->Url();
        // Frees the pseudo-terminal before the next pass starts a server in the other mode.
        server.reset();
    }
}

// The wrong fingerprint has 64 hex digits, the length of a SHA-256, so it passes as a setting and
// is refused only once the server's certificate is seen. In the last two cases the server's own
// certificate is acceptable under ca.crt, and the refusal comes from the server's demand for a
// client certificate.
INSTANTIATE_TEST_SUITE_P(
    Cases, CliTlsRefusals,
    testing::Values(
        RefusalCase{"WrongFingerprint",
                    "server",
                    false,
                    {"--tls-fingerprint", std::string(64, 'a')},
                    "the server's certificate is not the pinned one: its SHA-256 fingerprint is ",
                    true},
        RefusalCase{"Expired", "expired", false, {"--tls-ca", "@ca.crt"}, "it has expired", true},
        RefusalCase{"SelfSignedUnpinned", "self", false, {}, "it is self-signed", true},
        RefusalCase{"SignedByAnotherCa",
                    "server",
                    false,
                    {"--tls-ca", "@client-ca.crt"},
                    "its issuer is not among the CA file",
                    true},
        RefusalCase{"AnotherHost",
                    "other-host",
                    false,
                    {"--tls-ca", "@ca.crt"},
                    "it is issued to another host than 127.0.0.1",
                    true},
        RefusalCase{"NoClientCertificate",
                    "server",
                    true,
                    {"--tls-ca", "@ca.crt"},
                    "the server asks for a client certificate and refused the connection without "
                    "one",
                    false},
        RefusalCase{
            "UnknownClientCertificate",
            "server",
            true,
            {"--tls-ca", "@ca.crt", "--tls-cert", "@stranger.crt", "--tls-key", "@stranger.key"},
            "the server refused the client certificate",
            false}),
    [](const auto& info) { return std::string(info.param.name); });

// The counterpart of the two client certificate refusals: the same server settings, but with a
// certificate that client-ca signed, so the reader command goes through in both modes.
TEST_F(CliTlsTest, AServerThatAdmitsKnownInstallersTakesTheirCertificate) {
    StartBus({1});
    for (ServerMode mode : {ServerMode::Tls, ServerMode::Rfc2217Tls}) {
        StartServer(mode, Serving("server", true));
        const CliRun run = NetCli(Resolved({"--tls-ca", "@ca.crt", "--tls-cert", "@client.crt",
                                            "--tls-key", "@client.key"}),
                                  {"reader", "--address", "1"});
        EXPECT_EQ(run.exitCode, 0) << server->Url() << "\n" << run.out << run.err;
        server.reset();
    }
}

// A server that speaks no TLS on a tls:// port: the handshake fails, and the bus's bytes
// never go out in clear.
TEST_F(CliTlsTest, AServerWithoutTlsIsNeverSpokenToInClear) {
    StartBus({1});
    server =
        std::make_unique<Ser2netServer>(home.File(""), simulator->SlavePath(), ServerMode::Raw);
    simulator->ClearRequests();
    const std::string url = "tls://127.0.0.1:" + std::to_string(server->Port());
    const CliRun run = clitest::RunCli(
        {"--port", url, "--tls-ca", Certs().File("ca.crt"), "reader", "--address", "1"},
        home.File(""));
    EXPECT_EQ(run.exitCode, 3) << run.out << run.err;
    EXPECT_NE(run.err.find("the TLS handshake failed"), std::string::npos) << run.err;
    EXPECT_TRUE(simulator->Requests().empty());
}

// Follows a user's first contact with a self-signed server: doctor refuses it but prints the
// option that would pin it, and a second run with that fingerprint succeeds. The findings are
// looked for in standard output, even when the exit code is 3.
TEST_F(CliTlsTest, DoctorNamesTheVersionAndTheFingerprintToPin) {
    StartBus({1});
    StartServer(ServerMode::Rfc2217Tls, Serving("self"));
    const std::string hex = Certs().Fingerprint("self");
    const CliRun refused = NetCli({}, {"doctor"});
    EXPECT_EQ(refused.exitCode, 3) << refused.out;
    EXPECT_NE(refused.out.find("tls:        problem: "), std::string::npos) << refused.out;
    EXPECT_NE(refused.out.find("--tls-fingerprint " + hex), std::string::npos) << refused.out;
    const CliRun pinned = NetCli({"--tls-fingerprint", hex}, {"doctor", "--address", "1"});
    ASSERT_EQ(pinned.exitCode, 0) << pinned.out << pinned.err;
    // Ends at the dot so that either TLSv1.2 or TLSv1.3 matches.
    EXPECT_NE(pinned.out.find("tls:        ok: TLSv1."), std::string::npos) << pinned.out;
    EXPECT_NE(pinned.out.find(tls::DisplayFingerprint(hex)), std::string::npos) << pinned.out;
    EXPECT_NE(pinned.out.find("rfc2217:    ok: agreed"), std::string::npos) << pinned.out;
}

// Settings that cannot work are usage errors, found before anything is connected.
TEST_F(CliTlsTest, BadSettingsAreUsageErrorsBeforeConnecting) {
    // A copy of the key that does match client.crt, so its mode 0644 is the only thing left to
    // object to. The inner braces close the stream, which writes the content out before the tool
    // reads it.
    const std::string open = home.File("open.key");
    { std::ofstream(open) << FileText(Certs().File("client.key")); }
    ::chmod(open.c_str(), 0644);
    const std::string empty = home.File("empty.pem");
    std::ofstream(empty).close();
    // Nothing is served on this port, so a tool that connected before checking its settings would
    // report a connection failure instead of the expected message.
    const std::string nowhere = "tls://127.0.0.1:" + std::to_string(simtest::FreeTcpPort());
    struct Case {
        std::string port;
        std::vector<std::string> options;
        std::string expected;
    };
    const std::vector<Case> cases{
        {nowhere, {"--tls-fingerprint", "12:34"}, "is not a SHA-256"},
        {nowhere, {"--tls-fingerprint", std::string(63, 'a') + "g"}, "is not a SHA-256"},
        {nowhere, {"--tls-ca", home.File("missing.crt")}, "cannot be read"},
        {nowhere, {"--tls-ca", empty}, "holds no certificate"},
        {nowhere, {"--tls-cert", Certs().File("client.crt")}, "needs its key"},
        {nowhere, {"--tls-key", Certs().File("client.key")}, "needs its certificate"},
        {nowhere,
         {"--tls-cert", Certs().File("client.crt"), "--tls-key", Certs().File("stranger.key")},
         "does not match the certificate"},
        {nowhere,
         {"--tls-cert", Certs().File("client.crt"), "--tls-key", open},
         "can be read by other users: chmod 600"},
        {"tcp://127.0.0.1:4001",
         {"--tls-ca", Certs().File("ca.crt")},
         "are for a tls:// or rfc2217+tls:// port"},
        {"3", {"--tls-ca", Certs().File("ca.crt")}, "are for a tls:// or rfc2217+tls:// port"},
        {"tls+rfc2217://127.0.0.1:4001", {}, "unknown scheme"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> arguments{"--port", c.port};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        arguments.insert(arguments.end(), {"reader", "--address", "1"});
        const CliRun run = clitest::RunCli(arguments, home.File(""));
        EXPECT_EQ(run.exitCode, 2) << c.expected << "\n" << run.err;
        // Other usage errors could also exit with 2, so the message has to show that the intended
        // one was found.
        EXPECT_NE(run.err.find(c.expected), std::string::npos) << run.err;
    }
}

} // namespace
