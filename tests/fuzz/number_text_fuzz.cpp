// Number text against a strict reading: blanks around, at most one sign,
// then digits and nothing else; the value when it fits a long long.
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string_view>

#include "values/values.h"

namespace {

values::NumberText strict(std::string_view text) {
    using K = values::NumberText::Kind;
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    if (text.empty()) return {K::blank};
    const bool negative = text.front() == '-';
    if (text.front() == '-' || text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return {K::not_a_number};
    // The magnitude, up to one past long long's largest, which only a negative number reaches.
    constexpr unsigned long long limit = static_cast<unsigned long long>(std::numeric_limits<long long>::max()) + 1;
    unsigned long long magnitude = 0;
    bool too_big = false;
    for (const char c : text) {
        if (c < '0' || c > '9') return {K::not_a_number};
        const auto digit = static_cast<unsigned>(c - '0');
        if (too_big || magnitude > (limit - digit) / 10)
            too_big = true;
        else
            magnitude = magnitude * 10 + digit;
    }
    if (too_big || (!negative && magnitude == limit)) return {K::out_of_range};
    const long long value = negative ? static_cast<long long>(0ULL - magnitude) : static_cast<long long>(magnitude);
    return {K::number, value};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const values::NumberText got = values::parse_number(text);
    const values::NumberText want = strict(text);
    if (got.kind != want.kind) __builtin_trap();
    if (got.kind == values::NumberText::Kind::number && got.value != want.value) __builtin_trap();
    return 0;
}
