#pragma once
// ser2net (Debian's serial device server) started by a test on 127.0.0.1, on a free
// port, with a serial device of the test's (the simulator's pseudo-terminal) behind it:
// in raw mode (tcp://) or in telnet mode with the COM port option (rfc2217://), or one
// device served both ways on two ports, as an installer may set a server up; either way
// inside TLS too (ser2net's ssl layer: tls://, rfc2217+tls://), with its certificate and,
// when asked, client certificates checked.

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <netinet/in.h>
#include <spawn.h>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace simtest {

enum class ServerMode { Raw, Rfc2217, RawAndRfc2217, Tls, Rfc2217Tls };

// The server's side of TLS: its key and certificate; with clientCa set it admits only
// clients whose certificate that CA signed (ser2net checks them against an allowed_certs
// folder named after the certificate's common name, `clientName`).
struct ServerTls {
    std::string key;
    std::string cert;
    std::string clientCa;
    std::string clientName = "installer";
};

// A TCP port of 127.0.0.1 that nothing listens on just now.
inline unsigned short FreeTcpPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        throw std::runtime_error("no free TCP port");
    }
    ::close(fd);
    return ntohs(address.sin_port);
}

// A socket listening on 127.0.0.1 on a port of the system's choosing (set in `port`).
inline int ListenOnLoopback(int backlog, unsigned short& port) {
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    ::listen(listener, backlog);
    port = ntohs(address.sin_port);
    return listener;
}

inline bool Accepts(unsigned short port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    const bool connected =
        ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
}

class Ser2netServer {
public:
    // `device`: the serial device; `speed`: the line ser2net gives it, e.g. "19200n81".
    Ser2netServer(const std::string& folder, const std::string& device, ServerMode mode,
                  const std::string& speed = "19200n81", const ServerTls& tls = {})
        : port_(FreeTcpPort()), mode_(mode) {
        const std::string config = folder + "/ser2net-" + std::to_string(port_) + ".yaml";
        std::ofstream file(config);
        file << "%YAML 1.1\n---\n";
        if (mode == ServerMode::RawAndRfc2217) {
            telnetPort_ = FreeTcpPort();
            WriteConnection(file, "raw", "tcp,", port_, device, speed);
            WriteConnection(file, "telnet", "telnet(rfc2217),tcp,", telnetPort_, device, speed);
        } else {
            const bool telnet = mode == ServerMode::Rfc2217 || mode == ServerMode::Rfc2217Tls;
            const bool secure = mode == ServerMode::Tls || mode == ServerMode::Rfc2217Tls;
            const std::string layers = std::string(telnet ? "telnet(rfc2217)," : "") +
                                       (secure ? SslLayer(folder, tls) : "") + "tcp,";
            WriteConnection(file, "bus", layers, port_, device, speed,
                            tls.clientCa.empty() ? "" : folder + "/auth");
        }
        file.close();
        config_ = config;
        pidFile_ = folder + "/ser2net-" + std::to_string(port_) + ".pid";
        errorFile_ = folder + "/ser2net.err";
        Start();
    }
    ~Ser2netServer() { Stop(); }
    Ser2netServer(const Ser2netServer&) = delete;
    Ser2netServer& operator=(const Ser2netServer&) = delete;

    // Starts the stopped server again on its port, as a restarted server would be.
    void Start() {
        std::string arguments[] = {"ser2net", "-n", "-u", "-c", config_, "-P", pidFile_};
        char* argv[] = {
            arguments[0].data(), arguments[1].data(), arguments[2].data(), arguments[3].data(),
            arguments[4].data(), arguments[5].data(), arguments[6].data(), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, errorFile_.c_str(),
                                         O_WRONLY | O_CREAT | O_APPEND, 0644);
        const int spawned = posix_spawnp(&pid_, "ser2net", &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0) {
            throw std::runtime_error("ser2net cannot be started (is the package installed?)");
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!Accepts(port_)) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                throw std::runtime_error("ser2net ended at start");
            }
            if (std::chrono::steady_clock::now() > deadline) {
                Stop();
                throw std::runtime_error("ser2net does not listen");
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        // The probe connection above opened and closed the device; let ser2net settle.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }

    // Ends the server, as if it were switched off (its connections close).
    void Stop() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            int status = 0;
            ::waitpid(pid_, &status, 0);
            pid_ = -1;
        }
    }

    unsigned short Port() const { return port_; }
    std::string Url() const { return Scheme() + "://127.0.0.1:" + std::to_string(port_); }
    // With both ways: the RFC 2217 port's URL (Url() is the raw one).
    std::string TelnetUrl() const { return "rfc2217://127.0.0.1:" + std::to_string(telnetPort_); }

private:
    std::string Scheme() const {
        switch (mode_) {
        case ServerMode::Rfc2217:
            return "rfc2217";
        case ServerMode::Tls:
            return "tls";
        case ServerMode::Rfc2217Tls:
            return "rfc2217+tls";
        case ServerMode::Raw:
        case ServerMode::RawAndRfc2217:
            break;
        }
        return "tcp";
    }

    // ser2net's ssl layer; with client certificates, the CA goes into the allowed_certs
    // folder of the client's name, under the name that OpenSSL looks a CA up by (its hash).
    static std::string SslLayer(const std::string& folder, const ServerTls& tls) {
        std::string layer = "ssl(key=" + tls.key + ",cert=" + tls.cert;
        if (!tls.clientCa.empty()) {
            const std::string allowed = folder + "/auth/" + tls.clientName + "/allowed_certs";
            const std::string command = "mkdir -p '" + allowed + "' && cp '" + tls.clientCa +
                                        "' '" + allowed + "/ca.crt' && cd '" + allowed +
                                        "' && ln -sf ca.crt \"$(openssl x509 -hash -noout -in "
                                        "ca.crt)\".0";
            if (std::system(command.c_str()) != 0) {
                throw std::runtime_error("the allowed client CA cannot be set up");
            }
            layer += ",CA=" + tls.clientCa + ",clientauth";
        }
        return layer + "),";
    }

    static void WriteConnection(std::ofstream& file, const std::string& name,
                                const std::string& accepter, unsigned short port,
                                const std::string& device, const std::string& speed,
                                const std::string& authdir = "") {
        file << "connection: &" << name << "\n"
             << "  accepter: " << accepter << "127.0.0.1," << port << "\n"
             << "  connector: serialdev," << device << "," << speed << ",local\n"
             << "  options:\n"
             << "    kickolduser: true\n"
             << "    chardelay: false\n";
        if (!authdir.empty()) {
            file << "    authdir: " << authdir << "\n";
        }
    }

    unsigned short port_;
    unsigned short telnetPort_ = 0;
    std::string config_;
    std::string pidFile_;
    std::string errorFile_;
    ServerMode mode_;
    pid_t pid_ = -1;
};

} // namespace simtest
