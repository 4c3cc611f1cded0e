/*
 * Pins down the UTF-8 helpers: decoding, encoding, counting, normalising, lower-casing, trimming
 * and cutting by code point. Tables pair an input with its exact result, and a trace names the row
 * that failed. Ill-formed input runs through several tests because the functions treat it
 * differently: decoding, normalising and lower-casing put U+FFFD in its place, while trimming and
 * cutting hand back the original bytes.
 */
#include "app/utils/unicode.h"

#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

namespace tavisk::unicode {
namespace {

// The sample is 1 + 2 + 3 + 4 + 1 = 11 bytes but five code points. The NUL at the end shows that
// length, not a terminator, ends the text.
TEST(UnicodeTest, DecodesWellFormedTextAndEncodesItBack) {
    // One, two, three and four bytes, then a NUL.
    const std::string bytes = std::string("a\u00e9\u20ac\U0001F600") + '\0';
    const std::u32string expected{U'a', U'\u00e9', U'\u20ac', U'\U0001F600', U'\0'};
    EXPECT_EQ(decode_utf8(bytes), expected);
    EXPECT_EQ(encode_utf8(expected), bytes);
    EXPECT_EQ(code_point_count(bytes), 5u);
}

// A broken sequence is replaced as one unit as far as it could still have begun a valid character.
// E2 82 could, so it gives one U+FFFD; after E0 the byte 80 is not allowed, so E0 80 AF gives
// three.
TEST(UnicodeTest, IllFormedBytesBecomeOneReplacementPerMaximalSubpart) {
    struct Case {
        const char* name;
        std::string bytes;
        std::u32string expected;
    };
    const char32_t R = REPLACEMENT_CHARACTER;
    const std::vector<Case> cases{
        {"lone continuation", "a\x80z", {U'a', R, U'z'}},
        {"invalid lead C0", "\xC0\xAF", {R, R}},
        {"overlong three-byte", "\xE0\x80\xAF", {R, R, R}},
        {"surrogate", "\xED\xA0\x80", {R, R, R}},
        {"above U+10FFFF", "\xF4\x90\x80\x80", {R, R, R, R}},
        {"F5 lead", "\xF5\x80", {R, R}},
        {"truncated at end", "x\xE2\x82", {U'x', R}},
        {"truncated before ASCII", "\xF0\x9F\x98z", {R, U'z'}},
        {"valid after broken", "\xE2\x82\xE2\x82\xAC", {R, U'\u20ac'}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(decode_utf8(c.bytes), c.expected);
        // Counting and repairing must agree with decoding, on broken input as well.
        EXPECT_EQ(code_point_count(c.bytes), c.expected.size());
        EXPECT_EQ(to_valid_utf8(c.bytes), encode_utf8(c.expected));
    }
}

TEST(UnicodeTest, EncodeReplacesValuesThatAreNotScalarValues) {
    EXPECT_EQ(encode_utf8(std::u32string{0xD800, 0x110000}), "\uFFFD\uFFFD");
}

TEST(UnicodeTest, IsSpaceMatchesPythonIsspaceOverAllCodePoints) {
    // Python 3's str.isspace() set.
    const std::vector<char32_t> expected{
        0x9,    0xA,    0xB,    0xC,    0xD,    0x1C,   0x1D,   0x1E,   0x1F,   0x20,
        0x85,   0xA0,   0x1680, 0x2000, 0x2001, 0x2002, 0x2003, 0x2004, 0x2005, 0x2006,
        0x2007, 0x2008, 0x2009, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
    std::vector<char32_t> actual;
    // Goes in ascending order, as the expected list is sorted, and takes in the surrogates too.
    for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
        if (is_space(cp)) {
            actual.push_back(cp);
        }
    }
    EXPECT_EQ(actual, expected);
    // One past the last code point: the function must answer for values outside Unicode as well.
    EXPECT_FALSE(is_space(0x110000));
}

TEST(UnicodeTest, NfkdDecomposesCompatibilityForms) {
    struct Case {
        std::string input;
        std::string expected;
    };
    const std::vector<Case> cases{
        {"\uFB01le", "file"},                              // ligature
        {"\uFF21\uFF22\uFF23\uFF11", "ABC1"},              // full-width
        {"caf\u00e9", "cafe\u0301"},                       // precomposed
        {"cafe\u0301", "cafe\u0301"},                      // already decomposed
        {"\u2024\u2024", ".."},                            // one dot leader
        {"a\u00a0b\u3000c", "a b c"},                      // no-break and ideographic space
        {std::string("a\0b", 3), std::string("a\0b", 3)},  // NUL survives
        {"x\xFFy", "x\uFFFDy"},                            // ill-formed byte
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(nfkd(c.input), c.expected);
    }
    // NFKC composes again after decomposing, but neither the ligature nor the "a/c" sign has a
    // compatibility form that would be joined back.
    EXPECT_EQ(nfkc("\uFB01 \u2100"), "fi a/c");
}

TEST(UnicodeTest, ToLowerMapsEachCodePoint) {
    EXPECT_EQ(to_lower("HTTPS://Ex.COM"), "https://ex.com");
    EXPECT_EQ(to_lower("\u00C0\u00C9\u00CE \u0391\u0392\u0393 \u0416"),
              "\u00E0\u00E9\u00EE \u03B1\u03B2\u03B3 \u0436");
    // The full-width letter stays full-width: lower-casing does no compatibility mapping.
    EXPECT_EQ(to_lower("\uFF21"), "\uFF41");
    EXPECT_EQ(to_lower("A\xFF"), "a\uFFFD");
}

// The ends are judged by code point, so U+0085, two bytes in UTF-8, goes as a whole. A text of
// nothing but white space becomes empty.
TEST(UnicodeTest, StripSpaceRemovesUnicodeWhiteSpaceAtTheEndsOnly) {
    struct Case {
        std::string input;
        std::string expected;
    };
    const std::vector<Case> cases{
        {"  https://x.com  ", "https://x.com"},
        {"\u00a0\u3000\t\n x y \u2028\u0085", "x y"},
        {"\u200Bx\u200B", "\u200Bx\u200B"},  // zero-width space is not white space
        {" \xFF a \xFE ", "\xFF a \xFE"},    // ill-formed bytes inside are kept as they are
        {" \u3000 ", ""},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(strip_space(c.input), c.expected);
    }
}

// Counts are code points, not bytes: for the mixed text a count of 2 gives the first 3 bytes or
// the last 7. Zero gives nothing, and a count beyond the length gives the whole text.
TEST(UnicodeTest, FirstAndLastCodePointsNeverCutACharacter) {
    struct Case {
        std::string text;
        std::size_t count;
        std::optional<std::string> first;  // empty: not asked
        std::string last;
    };
    const std::string mixed = "a\u00e9\u20ac\U0001F600";
    const std::vector<Case> cases{
        {mixed, 0, "", ""},
        {mixed, 1, "a", "\U0001F600"},
        {mixed, 2, "a\u00e9", "\u20ac\U0001F600"},
        {mixed, 3, "a\u00e9\u20ac", "\u00e9\u20ac\U0001F600"},
        {mixed, 4, mixed, mixed},
        {mixed, 50, mixed, mixed},
        {"", 3, "", ""},
        // An ill-formed subpart counts as the one U+FFFD it decodes to.
        {"a\x80z", 2, std::nullopt, "\x80z"},
        {"x\xE2\x82", 1, "x", "\xE2\x82"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.text << " / " << c.count);
        if (c.first) {
            EXPECT_EQ(first_code_points(c.text, c.count), *c.first);
        }
        EXPECT_EQ(last_code_points(c.text, c.count), c.last);
    }
}

}  // namespace
}  // namespace tavisk::unicode
