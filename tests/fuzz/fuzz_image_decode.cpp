// The memory read's decode on any 512 bytes: no crash, and what it shows survives a
// write: encoding the decoded fields again gives back every byte the read looks at,
// 0xFF for a switched-off lock or signalling, and 0xFF wherever the tool never reads.

#include "config_image.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

constexpr std::size_t kSignallingFlag = 87;
constexpr std::size_t kLastShownByte = 88;
constexpr std::size_t kLockCard = 505;
constexpr std::size_t kLockTimeHigh = 510;

bool IsShown(const ConfigImage& image, std::size_t offset) {
    const bool lockOn = image[kLockTimeHigh] != 0xFF || image[kLockTimeHigh + 1] != 0xFF;
    if (offset >= 1 && offset < kSignallingFlag) {
        return true;
    }
    if (offset == kSignallingFlag || offset == kLastShownByte) {
        return image[kSignallingFlag] == kSignallingOnFlag;
    }
    return offset >= kLockCard && lockOn;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    ConfigImage image;
    image.fill(kErasedByte);
    std::copy_n(data, std::min(size, image.size()), image.begin());

    const ConfigFields shown = DecodeConfigImage(image);
    const EncodeResult written = EncodeConfigImage(shown);
    if (written.refusedField) {
        std::abort(); // every value a read shows fits its bytes again
    }
    for (std::size_t offset = 0; offset < image.size(); ++offset) {
        const std::uint8_t expected = IsShown(image, offset) ? image[offset] : kErasedByte;
        if (written.image[offset] != expected) {
            std::abort();
        }
    }
    return 0;
}
