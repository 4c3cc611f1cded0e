/*
 * Converts between UTF-8 bytes and code points, with counting, slicing, trimming, case mapping and
 * compatibility normalisation built on top. One decoder turns the bytes at a position into a code
 * point and a length, and the loops that use it advance by that length, so they split ill-formed
 * text alike. The Unicode mappings decode, change and re-encode, while trimming and slicing cut
 * the original bytes. No state is kept between calls.
 */
#include "app/utils/unicode.h"

#include <cstdint>
#include <cstdlib>
#include <utf8proc.h>

namespace tavisk::unicode {

namespace {

// Result of one decoding step. Callers add length to their position, so a zero length would keep
// their loops from ending.
struct Decoded {
    char32_t code_point;
    std::size_t length;  // bytes consumed, at least 1
};

constexpr bool is_continuation(unsigned char byte) {
    return (byte & 0xC0) == 0x80;
}

// Decodes the sequence at text[pos]. Second-byte ranges exclude overlong forms, surrogates and
// values above U+10FFFF, so an ill-formed sequence ends at its first unexpected byte.
Decoded decode_at(std::string_view text, std::size_t pos) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[pos + i]); };
    // Reads without a bounds check, so pos must be below text.size().
    const unsigned char lead = byte(0);
    if (lead < 0x80) {
        return {lead, 1};
    }
    std::size_t need = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    char32_t value = 0;
    // 0xC0 and 0xC1 could only begin overlong forms, so they reach the last branch together with
    // stray continuation bytes and 0xF5 to 0xFF.
    if (lead >= 0xC2 && lead <= 0xDF) {
        need = 1;
        value = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        need = 2;
        value = lead & 0x0F;
        // After 0xE0 a second byte below 0xA0 would encode a value under 0x800; after 0xED one
        // above 0x9F would encode a surrogate.
        if (lead == 0xE0) {
            low = 0xA0;
        } else if (lead == 0xED) {
            high = 0x9F;
        }
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        need = 3;
        value = lead & 0x07;
        // 0xF0 needs at least 0x90 next to reach 0x10000, and 0xF4 at most 0x8F to stay within
        // 0x10FFFF.
        if (lead == 0xF0) {
            low = 0x90;
        } else if (lead == 0xF4) {
            high = 0x8F;
        }
    } else {
        return {REPLACEMENT_CHARACTER, 1};
    }
    std::size_t i = 1;
    for (; i <= need; ++i) {
        // Text cut off inside a sequence yields one replacement for the bytes that are left, so
        // pos never moves past the end.
        if (pos + i >= text.size()) {
            return {REPLACEMENT_CHARACTER, i};
        }
        const unsigned char next = byte(i);
        const bool in_range = i == 1 ? (next >= low && next <= high) : is_continuation(next);
        // The unexpected byte is not consumed and starts the next step: E2 82 41 gives U+FFFD with
        // length 2, then "A".
        if (!in_range) {
            return {REPLACEMENT_CHARACTER, i};
        }
        // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
        value = (value << 6) | (next & 0x3F);
    }
    return {value, i};
}

void append_utf8(std::string& out, char32_t cp) {
    // Surrogates and values past U+10FFFF have no UTF-8 form; replacing them keeps the output
    // well-formed for any input to encode_utf8.
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        cp = REPLACEMENT_CHARACTER;
    }
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

std::string utf8proc_transform(std::string_view text, int options) {
    // utf8proc wants well-formed input; with an explicit length it also keeps NUL characters.
    const std::string valid = to_valid_utf8(text);
    utf8proc_uint8_t* result = nullptr;
    const utf8proc_ssize_t length =
        utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(valid.data()),
                     static_cast<utf8proc_ssize_t>(valid.size()), &result,
                     static_cast<utf8proc_option_t>(options));
    // When utf8proc reports an error, the caller gets the repaired but unnormalised text.
    if (length < 0 || result == nullptr) {
        std::free(result);
        return valid;
    }
    // The result buffer is allocated by utf8proc with malloc, so it is copied and then released
    // with free.
    std::string out(reinterpret_cast<const char*>(result), static_cast<std::size_t>(length));
    std::free(result);
    return out;
}

}  // namespace

std::u32string decode_utf8(std::string_view text) {
    std::u32string out;
    // Each step consumes at least one byte, so the byte count is an upper bound on the code
    // points.
    out.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();) {
        const Decoded d = decode_at(text, pos);
        out.push_back(d.code_point);
        pos += d.length;
    }
    return out;
}

std::string encode_utf8(std::u32string_view code_points) {
    std::string out;
    out.reserve(code_points.size());
    for (const char32_t cp : code_points) {
        append_utf8(out, cp);
    }
    return out;
}

std::string to_valid_utf8(std::string_view text) {
    // Well-formed text comes back byte for byte, since decoding and encoding are then exact
    // inverses.
    return encode_utf8(decode_utf8(text));
}

std::size_t code_point_count(std::string_view text) {
    std::size_t count = 0;
    for (std::size_t pos = 0; pos < text.size(); ++count) {
        pos += decode_at(text, pos).length;
    }
    return count;
}

std::string first_code_points(std::string_view text, std::size_t count) {
    std::size_t seen = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool starts_character = (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80;
        // Stops at the first byte of character number count, counted from 0, so the cut falls on a
        // boundary. A shorter text runs out of the loop and is returned whole.
        if (starts_character && seen++ == count) {
            return std::string(text.substr(0, i));
        }
    }
    return std::string(text);
}

std::string last_code_points(std::string_view text, std::size_t count) {
    const std::size_t total = code_point_count(text);
    std::size_t pos = 0;
    // Skips total - count code points: with 5 in the text and count 2, skipped runs through 2, 3
    // and 4. If count is total or more, nothing is skipped.
    for (std::size_t skipped = count; skipped < total; ++skipped) {
        pos += decode_at(text, pos).length;
    }
    return std::string(text.substr(pos));
}

std::string nfkd(std::string_view text) {
    return utf8proc_transform(text, UTF8PROC_STABLE | UTF8PROC_COMPAT | UTF8PROC_DECOMPOSE);
}

std::string nfkc(std::string_view text) {
    return utf8proc_transform(text, UTF8PROC_STABLE | UTF8PROC_COMPAT | UTF8PROC_COMPOSE);
}

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return out;
}

std::string ascii_upper(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    return out;
}

std::string to_lower(std::string_view text) {
    // Ill-formed bytes come back as U+FFFD and a mapping may change the encoded size, so byte
    // offsets into the input need not fit the result.
    std::u32string cps = decode_utf8(text);
    for (char32_t& cp : cps) {
        cp = static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(cp)));
    }
    return encode_utf8(cps);
}

bool is_space(char32_t code_point) {
    if (code_point > 0x10FFFF) {
        return false;
    }
    const utf8proc_property_t* prop =
        utf8proc_get_property(static_cast<utf8proc_int32_t>(code_point));
    return prop->category == UTF8PROC_CATEGORY_ZS || prop->bidi_class == UTF8PROC_BIDI_CLASS_WS ||
           prop->bidi_class == UTF8PROC_BIDI_CLASS_B || prop->bidi_class == UTF8PROC_BIDI_CLASS_S;
}

std::string strip_space(std::string_view text) {
    std::size_t begin = 0;
    std::size_t end = 0;  // one past the last byte of the last non-space character
    bool seen = false;
    for (std::size_t pos = 0; pos < text.size();) {
        const Decoded d = decode_at(text, pos);
        if (!is_space(d.code_point)) {
            if (!seen) {
                begin = pos;
                seen = true;
            }
            // Moves only on non-space characters, so inner spaces are kept and trailing ones
            // dropped: " a b " ends with begin 1 and end 4. Ill-formed bytes decode to U+FFFD,
            // which is not a space, and so are kept too.
            end = pos + d.length;
        }
        pos += d.length;
    }
    return seen ? std::string(text.substr(begin, end - begin)) : std::string();
}

}  // namespace tavisk::unicode
