// The reading of a TLS server's handshake in the clear (tls_records.h) on any bytes, fed in
// pieces whose sizes the input chooses: no crash, the same facts whatever the pieces, facts
// that only grow (bytes that are not TLS stay so), and a record's measure that fits the bytes.

#include "tls_records.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

void Check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

struct Facts {
    bool notTls;
    std::uint16_t version;
    bool certificateRequested;
    int alert;
    bool operator==(const Facts&) const = default;
};

Facts FactsOf(const tls::records::ServerRecords& server) {
    return {server.NotTls(), server.Version(), server.CertificateRequested(), server.Alert()};
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    // The first byte sets the piece size (1 to 256): one receive from the socket.
    const std::size_t piece = std::size_t{data[0]} + 1;
    const std::uint8_t* stream = data + 1;
    const std::size_t length = size - 1;

    tls::records::ServerRecords whole;
    whole.Feed(stream, length);
    tls::records::ServerRecords pieces;
    for (std::size_t start = 0; start < length; start += piece) {
        const bool wasNotTls = pieces.NotTls();
        const bool wasRequested = pieces.CertificateRequested();
        pieces.Feed(stream + start, std::min(piece, length - start));
        Check(!wasNotTls || pieces.NotTls());
        Check(!wasRequested || pieces.CertificateRequested());
        Check(pieces.Alert() >= -1 && pieces.Alert() <= 255);
    }
    Check(FactsOf(whole) == FactsOf(pieces));

    const std::vector<std::uint8_t> bytes(stream, stream + length);
    const std::size_t record = tls::records::WholeRecordSize(bytes);
    Check(record == 0 || (record >= tls::records::kHeaderSize && record <= length));
    return 0;
}
