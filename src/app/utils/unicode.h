#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Code-point level helpers over UTF-8 text. Every function accepts any bytes: an ill-formed
// sequence reads as U+FFFD (one per maximal ill-formed subpart), nothing throws.
namespace tavisk::unicode {

inline constexpr char32_t REPLACEMENT_CHARACTER = U'\uFFFD';

std::u32string decode_utf8(std::string_view text);
std::string encode_utf8(std::u32string_view code_points);

// The text re-encoded so that it is well-formed UTF-8 (ill-formed bytes become U+FFFD).
std::string to_valid_utf8(std::string_view text);

std::size_t code_point_count(std::string_view text);
// The first count code points of UTF-8 text, never cutting one in half.
std::string first_code_points(std::string_view text, std::size_t count);
// The last count code points, as decode_utf8 counts them, never starting inside one.
std::string last_code_points(std::string_view text, std::size_t count);

// Compatibility decomposition and composition.
std::string nfkd(std::string_view text);
std::string nfkc(std::string_view text);

// Simple (one-to-one) lower-case mapping of each code point.
std::string to_lower(std::string_view text);

// Only A-Z lowered, every other byte kept: for protocol and file-format words, where a
// locale or Unicode mapping must not apply.
std::string ascii_lower(std::string_view text);
std::string ascii_upper(std::string_view text);

// Python's str.isspace: bidirectional class WS, B or S, or general category Zs.
bool is_space(char32_t code_point);

// The text without white space (is_space) at either end; the bytes in between are kept as
// they are, ill-formed ones included.
std::string strip_space(std::string_view text);

}  // namespace tavisk::unicode
