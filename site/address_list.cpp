/*
 * Turns the text of an address list into sorted, distinct bus addresses, or into an error naming
 * what is wrong. ParseAddressList splits at commas, then splits each item at dashes, and NumberOf
 * reads both ends. The first bad item ends the parse, and no addresses are returned with an error.
 */
#include "address_list.h"

#include <algorithm>
#include <charconv>
#include <set>

namespace {

// Accepts one to three decimal digits and nothing else: "007" is 7, while "7x" leaves a rest
// before `end` and is refused, as are signs and blanks.
std::optional<unsigned> NumberOf(std::string_view text) {
    unsigned value = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    if (text.empty() || text.size() > 3 || error != std::errc() || stop != end) {
        return std::nullopt;
    }
    return value;
}

// Yields at least one part, so front() and back() are valid for the caller. Empty parts are kept:
// "1,,2" gives an empty middle item, which NumberOf then refuses. The parts are views into `text`.
std::vector<std::string_view> SplitAt(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    for (std::size_t start = 0;;) {
        const std::size_t end = text.find(separator, start);
        parts.push_back(text.substr(start, end - start));
        if (end == std::string_view::npos) {
            return parts;
        }
        start = end + 1;
    }
}

// 'item' in quotes, built by appending: GCC 12 warns falsely (-Wrestrict) about a
// literal placed before a temporary string.
std::string Quoted(std::string_view item) {
    std::string text(1, '\'');
    text.append(item).push_back('\'');
    return text;
}

} // namespace

AddressListParse ParseAddressList(std::string_view text, bool allowBroadcast) {
    if (text == "0") {
        if (allowBroadcast) {
            return {{0}, {}};
        }
        return {{}, "address 0 (broadcast) is accepted only by door and by write --no-verify"};
    }
    // The set sorts and drops duplicates: "3,1-2,2" gives 1, 2, 3.
    std::set<std::uint8_t> addresses;
    for (const std::string_view item : SplitAt(text, ',')) {
        // A single address has one part, which is both front and back, so "7" runs through the
        // checks as the range 7 to 7.
        const std::vector<std::string_view> ends = SplitAt(item, '-');
        const std::optional<unsigned> first = NumberOf(ends.front());
        const std::optional<unsigned> last = NumberOf(ends.back());
        if (ends.size() > 2 || !first || !last) {
            return {{}, Quoted(item) + " is not an address or a range such as 1-32"};
        }
        if (*first == 0 || *last == 0) {
            return {{}, "address 0 (broadcast) must stand alone in the list"};
        }
        if (*first > kHighestBusAddress || *last > kHighestBusAddress) {
            return {{}, Quoted(item) + ": bus addresses are 1 to 32"};
        }
        if (*first > *last) {
            return {{}, Quoted(item) + ": a range goes from the lower address up"};
        }
        for (unsigned address = *first; address <= *last; ++address) {
            addresses.insert(static_cast<std::uint8_t>(address));
        }
    }
    return {{addresses.begin(), addresses.end()}, {}};
}
