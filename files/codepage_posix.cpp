// windows-1250 through glibc's iconv.

#include "codepage.h"

#include "utf8_text.h"

#include <iconv.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace {

constexpr char kCodePage[] = "WINDOWS-1250";
constexpr char kUtf8[] = "UTF-8";
constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD"; // U+FFFD

class Converter {
public:
    Converter(const char* to, const char* from) : handle_(iconv_open(to, from)) {
        if (handle_ == reinterpret_cast<iconv_t>(-1)) {
            throw std::runtime_error(std::string("no converter from ") + from + " to " + to);
        }
    }
    ~Converter() { iconv_close(handle_); }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    // Converts all of `in`. Where iconv stops at a sequence that it cannot convert,
    // `substitute` is written and `skip(rest)` bytes of the input are passed over.
    template <class Skip>
    std::string Convert(std::string_view in, std::size_t outPerInByte, std::string_view substitute,
                        Skip skip) {
        std::string out(in.size() * outPerInByte + substitute.size(), '\0');
        char* inNext = const_cast<char*>(in.data()); // iconv's signature; it only reads
        std::size_t inLeft = in.size();
        std::size_t used = 0;
        const auto makeRoom = [&](std::size_t bytes) {
            if (out.size() - used < bytes) {
                out.resize(out.size() * 2 + bytes);
            }
        };
        while (inLeft > 0) {
            char* outNext = out.data() + used;
            std::size_t outLeft = out.size() - used;
            const std::size_t result = iconv(handle_, &inNext, &inLeft, &outNext, &outLeft);
            const int error = errno;
            used = static_cast<std::size_t>(outNext - out.data());
            if (result != static_cast<std::size_t>(-1)) {
                break;
            }
            if (error == E2BIG) {
                makeRoom(out.size());
            } else if (error == EILSEQ || error == EINVAL) {
                makeRoom(substitute.size());
                std::memcpy(out.data() + used, substitute.data(), substitute.size());
                used += substitute.size();
                const std::size_t skipped = skip(std::string_view(inNext, inLeft));
                inNext += skipped;
                inLeft -= skipped;
            } else {
                throw std::runtime_error("iconv failed");
            }
        }
        out.resize(used);
        return out;
    }

private:
    iconv_t handle_;
};

} // namespace

std::string Windows1250ToUtf8(std::string_view bytes) {
    // glibc stops at each of the five undefined bytes; each reads as U+FFFD.
    return Converter(kUtf8, kCodePage)
        .Convert(bytes, 3, kReplacementCharacter, [](std::string_view) { return 1; });
}

std::string Utf8ToWindows1250(std::string_view text) {
    Converter converter(kCodePage, kUtf8);
    // windows-1250 has nothing outside the BMP, and glibc drops some of those
    // characters (the tag characters) without a word: each is "?" here, as is a byte
    // that is not UTF-8. The rest goes to iconv in runs; at a character that
    // windows-1250 lacks, its whole sequence gives one "?".
    const auto skipCharacter = [](std::string_view rest) {
        std::size_t next = 0;
        utf8::NextCodePoint(rest, next);
        return next;
    };
    std::string bytes;
    bytes.reserve(text.size());
    std::size_t runStart = 0;
    const auto convertRun = [&](std::size_t runEnd) {
        if (runEnd > runStart) {
            bytes +=
                converter.Convert(text.substr(runStart, runEnd - runStart), 1, "?", skipCharacter);
        }
    };
    for (std::size_t pos = 0; pos < text.size();) {
        const std::size_t start = pos;
        const char32_t codePoint = utf8::NextCodePoint(text, pos);
        if (codePoint == utf8::kInvalid || codePoint > 0xFFFF) {
            convertRun(start);
            bytes += '?';
            runStart = pos;
        }
    }
    convertRun(text.size());
    return bytes;
}
