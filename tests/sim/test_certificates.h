#pragma once
// The certificates that TLS tests serve and offer (tests/tls/make-certs.sh: a CA, the
// server's, one for another host, an expired one, a self-signed one, a client CA and a
// client's, a stranger's), made once per test program into a folder that goes away at
// its end.

#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>

#ifndef TREVIK4_CERT_SCRIPT
#error "TREVIK4_CERT_SCRIPT must name tests/tls/make-certs.sh"
#endif

namespace simtest {

class TestCertificates {
public:
    static const TestCertificates& Get() {
        static const TestCertificates certificates;
        return certificates;
    }
    // A file of the set: "server.crt", "client.key", ...
    std::string File(const std::string& name) const { return folder_ + "/" + name; }
    // A certificate's SHA-256 as make-certs.sh wrote it: "server", "self".
    std::string Fingerprint(const std::string& name) const {
        std::ifstream file(File(name + ".sha256"));
        std::string hex;
        file >> hex;
        return hex;
    }

private:
    TestCertificates() {
        char folder[] = "/tmp/trevik4-certs-XXXXXX";
        if (::mkdtemp(folder) == nullptr) {
            throw std::runtime_error("no folder for the certificates");
        }
        folder_ = folder;
        const std::string command = std::string(TREVIK4_CERT_SCRIPT) + " '" + folder_ + "'";
        if (std::system(command.c_str()) != 0) {
            throw std::runtime_error("make-certs.sh failed (is openssl installed?)");
        }
    }
    ~TestCertificates() { (void)std::system(("rm -rf '" + folder_ + "'").c_str()); }

    std::string folder_;
};

} // namespace simtest
