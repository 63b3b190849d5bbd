// The key decoder: the keys must not depend on how the bytes were split into
// reads, every key must be one the program knows, and once the escape delay
// has passed nothing may be left waiting. The first byte chooses UTF-8 or a
// single-byte character set and seeds the split; the rest are the bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "term/key_decoder.h"

namespace {

std::vector<term::Key> drain(term::KeyDecoder& d) {
    std::vector<term::Key> keys;
    while (auto k = d.next()) keys.push_back(*k);
    return keys;
}

bool well_formed(const term::Key& k) {
    using term::KeyCode;
    switch (k.code) {
        case KeyCode::none:
            return false;
        case KeyCode::character:
            return k.ch >= 0x20 && k.ch != 0x7f && (k.ch < 0x80 || k.ch >= 0xa0) && k.ch <= 0x10ffff &&
                   (k.ch < 0xd800 || k.ch > 0xdfff);
        case KeyCode::control:
            return k.ch >= U'@' && k.ch <= U'_';
        case KeyCode::function:
            return k.fn >= 1 && k.fn <= 20;  // F13-F20 as the vt220 sends them
        case KeyCode::paste:
            // Text, line ends and tabs: nothing a terminal or a key handler could take as a control.
            return k.ch == 0 && k.fn == 0 && !k.text.empty() &&
                   std::all_of(k.text.begin(), k.text.end(), [](char32_t c) {
                       return c == U'\t' || c == U'\n' || (c >= 0x20 && c != 0x7f && (c < 0x80 || c >= 0xa0));
                   });
        default:
            return k.ch == 0 && k.fn == 0 && k.text.empty();
    }
}

term::Charset charset_of(std::uint8_t mode) {
    term::Charset cs;
    cs.utf8 = (mode & 1U) == 0;
    // A Latin-1-like set with holes, so that bytes with no character occur.
    for (std::size_t i = 0; i < cs.high.size(); ++i) cs.high[i] = (i % 7 == 3) ? 0 : static_cast<char32_t>(0x80 + i);
    return cs;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::uint8_t mode = data[0];
    const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);

    term::KeyDecoder whole(charset_of(mode));
    whole.feed(bytes);
    std::vector<term::Key> expected = drain(whole);
    whole.expire();
    for (const term::Key& k : drain(whole)) expected.push_back(k);
    if (whole.waiting()) std::abort();

    term::KeyDecoder split(charset_of(mode));
    std::vector<term::Key> got;
    std::uint32_t seed = mode * 2654435761U + 1;
    for (std::size_t pos = 0; pos < bytes.size();) {
        seed = seed * 1103515245U + 12345U;
        const std::size_t piece = 1 + (seed >> 16) % 4;
        split.feed(bytes.substr(pos, piece));
        pos += piece;
        for (const term::Key& k : drain(split)) got.push_back(k);
    }
    split.expire();
    for (const term::Key& k : drain(split)) got.push_back(k);

    if (got != expected) std::abort();
    for (const term::Key& k : got)
        if (!well_formed(k)) std::abort();
    return 0;
}
