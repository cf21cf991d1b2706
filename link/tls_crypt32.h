#pragma once
// Certificates and keys for Schannel (Windows), from PEM files decoded by crypt32: the CA
// file's certificates in a store, the host names a certificate gives, the checks of the
// files, and the client's certificate with its key stored where Schannel looks for it.

#include "tls_library.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <winsock2.h>
#include <ws2tcpip.h>
// In this order: the crypto headers need windows.h's types, Schannel's need wincrypt's.
// clang-format off
#include <windows.h>
#include <bcrypt.h>
#include <ncrypt.h>
#include <wincrypt.h>
// clang-format on

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tls::crypt32 {

using Bytes = std::vector<std::uint8_t>;

struct CertificateFree {
    void operator()(const CERT_CONTEXT* certificate) const {
        CertFreeCertificateContext(certificate);
    }
};
using CertificatePtr = std::unique_ptr<const CERT_CONTEXT, CertificateFree>;

struct StoreClose {
    void operator()(void* store) const { CertCloseStore(store, 0); }
};
using StorePtr = std::unique_ptr<void, StoreClose>;

// A status as "0x80090308", for a search.
std::string StatusCode(SECURITY_STATUS status);

// A whole file; nullopt when it cannot be read.
std::optional<std::string> ReadWholeFile(const std::string& path);

// Every certificate of a PEM text that crypt32 parses, in a store of their own; null when
// there is none.
StorePtr CertificateStore(const std::string& text);

// The names a certificate gives its host: DNS and IP alternative names, the common name.
detail::HostNames NamesOf(const CERT_CONTEXT* certificate);

// The client certificate with its key stored under a name of this process's own, where
// Schannel looks for it: CNG's software key storage (Windows; it signs as TLS 1.3 and
// today's servers ask), else a CryptoAPI key container (Wine's Schannel reads only
// those). Release deletes the key.
class ClientCertificate {
public:
    ClientCertificate() = default;
    ClientCertificate(const ClientCertificate&) = delete;
    ClientCertificate& operator=(const ClientCertificate&) = delete;
    ~ClientCertificate() { Release(); }

    // Empty on success, else why the files cannot serve.
    std::string Load(const Options& options);

    const CERT_CONTEXT* Certificate() const { return certificate_.get(); }

    // The key stored in the next place to try: false when none is left. `fault` says why
    // the last place failed.
    bool StoreNext(std::string& fault);

    // The certificate let go and the key deleted (in this order: a CryptoAPI handle that
    // Schannel cached on the certificate, closed after the delete, would store it again).
    void Release();

private:
    std::string StoreWithCng();
    std::string StoreWithCryptoApi();
    std::string Join(const wchar_t* provider, DWORD type, DWORD keySpec);
    void ReleaseKey();

    CertificatePtr certificate_;
    Bytes key_; // CryptoAPI's PRIVATEKEYBLOB
    std::wstring name_;
    int place_ = 0;
    NCRYPT_PROV_HANDLE cngProvider_ = 0;
    NCRYPT_KEY_HANDLE cngKey_ = 0;
    HCRYPTPROV capiProvider_ = 0;
    HCRYPTKEY capiKey_ = 0;
    bool capiStored_ = false;
};

} // namespace tls::crypt32
