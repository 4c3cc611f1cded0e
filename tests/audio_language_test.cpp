// The audio languages an analysis offers, from the tool's document to the entries of the
// window's choice, and which codes may reach the format selector at all.

#include "app/core/audio_language.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "app/core/media_info.h"

#include "test_support.h"

namespace tavisk {
namespace {

using nlohmann::json;

// The cases draw the shape of a tag: two or three letters, then at most three parts of one to
// eight letters or digits, each after a single hyphen. Codes that stand for no particular language
// (und, mul, zxx, mis) are refused, UND and und-US with them, and so are texts that could pass for
// an option or a piece of a format selector.
TEST(AudioLanguageTest, OnlyLanguageTagsAreCodes) {
    const struct {
        std::string code;
        bool accepted;
    } cases[] = {
        {"en", true},
        {"deu", true},
        {"en-US", true},
        {"zh-Hant-TW", true},
        {"es-419", true},
        {"sgn-a-b-c", true},
        {"DE", true},
        {"", false},
        {"e", false},
        {"engl", false},
        {"en-", false},
        {"en--US", false},
        {"-en", false},
        {"en_US", false},
        {"en-US-x-y-z", false},   // four parts after the language
        {"en-abcdefghi", false},  // a part of nine
        {"de]+bestaudio/--exec", false},
        {"-o/tmp/x", false},
        {"de ", false},
        {"de\n", false},
        {"d\xc3\xa9", false},
        {"und", false},
        {"mul", false},
        {"zxx", false},
        {"mis", false},
        {"UND", false},
        {"und-US", false},
        {std::string(10240, 'a'), false},
    };
    for (const auto& c : cases) {
        // A trace of 40 characters keeps the 10240-letter case from flooding a failure report.
        SCOPED_TRACE(c.code.substr(0, 40));
        EXPECT_EQ(is_language_code(c.code), c.accepted);
        // An accepted code comes back as given, so DE stays DE; a refused one becomes an empty
        // string.
        EXPECT_EQ(usable_language_code(c.code), c.accepted ? c.code : std::string());
    }
}

// Two- and three-letter codes of one language share a name, as de, ger and deu do, and a region or
// script goes in brackets: en-gb gives English (GB), with the region in capitals. A code whose
// language has no name is its own label, so xx-YY comes back whole.
TEST(AudioLanguageTest, LabelsAreEnglishNamesWithTheirRegion) {
    const struct {
        const char* code;
        const char* label;
    } cases[] = {
        {"de", "German"},
        {"en", "English"},
        {"EN", "English"},
        {"ger", "German"},
        {"deu", "German"},
        {"fil", "Filipino"},
        {"yue", "Cantonese"},
        {"iw", "Hebrew"},
        {"zu", "Zulu"},
        {"aa", "Afar"},
        {"en-US", "English (US)"},
        {"en-gb", "English (GB)"},
        {"es-419", "Spanish (Latin America)"},
        {"zh-Hant", "Chinese (Traditional)"},
        {"zh-Hans-CN", "Chinese (Simplified, CN)"},
        {"qaa", "qaa"},
        {"xx-YY", "xx-YY"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(language_label(c.code), c.label);
    }
}

// A format as the tool lists it: id, vcodec, acodec, language and whatever else is given.
json format(const char* id, const char* vcodec, const char* acodec, json language,
            json extra = json::object()) {
    json f = {{"format_id", id}, {"vcodec", vcodec}, {"acodec", acodec}, {"ext", "mp4"}};
    // A null language leaves the key out of the object, so the parser meets a missing field, not a
    // JSON null.
    if (!language.is_null()) {
        f["language"] = std::move(language);
    }
    // The extra fields go in last, so one with the same key replaces the value set above.
    for (const auto& [key, value] : extra.items()) {
        f[key] = value;
    }
    return f;
}

// Runs the whole path, a document through parse_media_info and the result through audio_languages,
// so the ordering tests also depend on how language, rank and note are parsed.
std::vector<AudioLanguage> languages_of(const json& formats) {
    return audio_languages(parse_media_info(json{{"title", "t"}, {"formats", formats}}, "u"));
}

// A field of the wrong type counts as missing without spoiling its neighbour: the text "10" as a
// rank still leaves the language de and gives the default rank of -1. A number beyond the range of
// an int is different: 1e300 gives 0, which is above that default.
TEST(AudioLanguageTest, FormatsGiveTheirLanguageAndItsRank) {
    const struct {
        const char* name;
        json format;
        std::string language;
        int preference;
    } cases[] = {
        {"both", format("a", "none", "opus", "de", {{"language_preference", 10}}), "de", 10},
        {"neither", format("a", "none", "opus", nullptr), "", -1},
        {"a number for the language", format("a", "none", "opus", 5), "", -1},
        {"a list for the language", format("a", "none", "opus", json::array({"de"})), "", -1},
        {"a text for the rank", format("a", "none", "opus", "de", {{"language_preference", "10"}}),
         "de", -1},
        {"a fraction for the rank",
         format("a", "none", "opus", "de", {{"language_preference", -1.5}}), "de", -1},
        {"a rank too large", format("a", "none", "opus", "de", {{"language_preference", 1e300}}),
         "de", 0},
        {"a null rank", format("a", "none", "opus", "de", {{"language_preference", nullptr}}), "de",
         -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const MediaInfo info = parse_media_info(json{{"formats", json::array({c.format})}}, "u");
        ASSERT_EQ(info.formats.size(), 1u);
        EXPECT_EQ(info.formats[0].language, c.language);
        EXPECT_EQ(info.formats[0].language_preference, c.preference);
    }
}

// One entry is picked to lead and the rest are sorted by label. A note that says original beats a
// higher rank, a higher rank beats a later place, and with no marks the last audio format wins:
// for en, fr, de the list is de, en, fr. A rank of 10 also earns the word original, while a rank
// of 5 earns only the first place. Several formats of one language make a single entry.
TEST(AudioLanguageTest, TheOriginalOrTheToolsOwnChoiceComesFirst) {
    using Codes = std::vector<std::string>;
    // In the last case de and ger are both named German, so each label gets its code added, and fr
    // leads because its format comes last. In the case decided by a note, the Italian format ranks
    // -1 against 3 for a Portuguese one and still comes first.
    const struct {
        const char* name;
        json formats;
        Codes codes;
        std::vector<std::string> labels;
    } cases[] = {
        {"no language at all",
         json::array({format("v", "avc1", "none", nullptr), format("a", "none", "mp4a", nullptr)}),
         {},
         {}},
        {"one language, in several formats: nothing to choose",
         json::array({format("a1", "none", "opus", "en"), format("a2", "none", "mp4a", "en"),
                      format("m", "avc1", "mp4a", "en")}),
         {"en"},
         {"English"}},
        {"without marks, the last audio format is the tool's best",
         json::array({format("a1", "none", "opus", "en"), format("a2", "none", "opus", "fr"),
                      format("a3", "none", "opus", "de"), format("v", "avc1", "none", nullptr)}),
         {"de", "en", "fr"},
         {"German", "English", "French"}},
        {"a higher rank beats a later place",
         json::array({format("a1", "none", "opus", "fr", {{"language_preference", 5}}),
                      format("a2", "none", "opus", "de", {{"language_preference", -1}}),
                      format("a3", "none", "opus", "es", {{"language_preference", -1}})}),
         {"fr", "de", "es"},
         {"French", "German", "Spanish"}},
        {"the original by its rank, listed before the dubs and marked",
         json::array({format("a1", "none", "opus", "de", {{"language_preference", -1}}),
                      format("a2", "none", "opus", "en-US", {{"language_preference", 10}}),
                      format("a3", "none", "opus", "ja", {{"language_preference", -1}}),
                      format("a4", "none", "opus", "es", {{"language_preference", -1}})}),
         {"en-US", "de", "ja", "es"},
         {"English (US) (original)", "German", "Japanese", "Spanish"}},
        {"the original by its note, even ranked lower",
         json::array(
             {format("a1", "none", "opus", "pt", {{"format_note", "Portuguese, medium"}}),
              format("a2", "none", "opus", "it",
                     {{"format_note", "Italian original, low"}, {"language_preference", -1}}),
              format("a3", "none", "opus", "pt", {{"language_preference", 3}})}),
         {"it", "pt"},
         {"Italian (original)", "Portuguese"}},
        {"a default by its note comes first but is not called the original",
         json::array({format("a1", "none", "opus", "nl", {{"format_note", "Dutch (default)"}}),
                      format("a2", "none", "opus", "sv")}),
         {"nl", "sv"},
         {"Dutch", "Swedish"}},
        {"codes that are no language, and a video track's language, are not offered",
         json::array({format("a1", "none", "opus", "und"), format("a2", "none", "opus", "mul"),
                      format("a3", "none", "opus", "de]+bestaudio/--exec"),
                      format("a4", "none", "opus", "-o/tmp/x"),
                      format("a5", "none", "opus", std::string(10240, 'x')),
                      format("v", "avc1", "none", "fr"), format("a6", "none", "opus", "en")}),
         {"en"},
         {"English"}},
        {"a muxed format carries its language too",
         json::array({format("m", "avc1", "mp4a", "ko"), format("a", "none", "opus", "en")}),
         {"en", "ko"},
         {"English", "Korean"}},
        {"two codes of one language each say their code",
         json::array({format("a1", "none", "opus", "de"), format("a2", "none", "opus", "ger"),
                      format("a3", "none", "opus", "fr")}),
         {"fr", "de", "ger"},
         {"French", "German [de]", "German [ger]"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto languages = languages_of(c.formats);
        Codes codes;
        std::vector<std::string> labels;
        for (const auto& language : languages) {
            codes.push_back(language.code);
            labels.push_back(language.label);
            // Flag and label must agree both ways: no marked entry without the suffix and no
            // suffix on an unmarked one.
            EXPECT_EQ(language.original, language.label.ends_with(" (original)"));
        }
        EXPECT_EQ(codes, c.codes);
        EXPECT_EQ(labels, c.labels);
        // A single language is still listed, but a choice is offered only from two on.
        EXPECT_EQ(offers_language_choice(languages), c.codes.size() >= 2);
    }
}

// The window shows the labels and hands the tool the code of the entry chosen by its place, so a
// catalogue changes the labels and their order, never the codes.
TEST(AudioLanguageTest, TranslatedLabelsKeepTheirCodes) {
    // Must be made before languages_of builds the labels. Name, script and the pattern for the
    // original are translated apart: Chinese has no entry here and stays English beside its
    // translated script, which gives Chinese (traditionell).
    const test::ScopedCatalogue catalogue(
        {
            {"German", "Deutsch"},
            {"Hungarian", "Ungarisch"},
            {"Italian", "Italienisch"},
            {"Traditional", "traditionell"},
            {"{language} (original)", "{language} (Originalfassung)"},
        },
        {}, test::ScopedCatalogue::Plain::InEveryContext);
    // The rank of 10 puts de first and makes it the original, though the Italian format stands
    // last and would lead without ranks.
    const auto languages = languages_of(
        json::array({format("a1", "none", "opus", "hu"), format("a2", "none", "opus", "zh-Hant"),
                     format("a3", "none", "opus", "de", {{"language_preference", 10}}),
                     format("a4", "none", "opus", "it")}));
    std::vector<std::string> codes;
    std::vector<std::string> labels;
    for (const auto& language : languages) {
        codes.push_back(language.code);
        labels.push_back(language.label);
    }
    // Sorted by the labels shown: Italian before Hungarian, as the German names go.
    EXPECT_EQ(codes, (std::vector<std::string>{"de", "zh-Hant", "it", "hu"}));
    EXPECT_EQ(labels,
              (std::vector<std::string>{"Deutsch (Originalfassung)", "Chinese (traditionell)",
                                        "Italienisch", "Ungarisch"}));
    EXPECT_TRUE(languages.front().original);
}

// The count appears from two languages on and then closes with a full stop; with fewer, the
// sentence ends at the bare title. A title that already ends in a question mark gets no full stop
// after it, so Really? is followed directly by the count.
TEST(AudioLanguageTest, TheMediaFoundSentenceCountsTheLanguagesToChooseFrom) {
    const json two =
        json::array({format("a1", "none", "opus", "en"), format("a2", "none", "opus", "de")});
    const json three =
        json::array({format("a1", "none", "opus", "en"), format("a2", "none", "opus", "de"),
                     format("a3", "none", "opus", "fr")});
    // und is dropped as no language, so this document with two audio formats offers just one.
    const json one =
        json::array({format("a1", "none", "opus", "en"), format("a2", "none", "opus", "und")});
    const struct {
        const char* title;
        json formats;
        const char* sentence;
    } cases[] = {
        {"Clip", two, "Media found: Clip. Audio in 2 languages."},
        {"Clip", three, "Media found: Clip. Audio in 3 languages."},
        {"Really?", two, "Media found: Really? Audio in 2 languages."},
        {"Clip", one, "Media found: Clip"},
        {"Clip", json::array(), "Media found: Clip"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sentence);
        EXPECT_EQ(media_found_sentence(
                      parse_media_info(json{{"title", c.title}, {"formats", c.formats}}, "u")),
                  c.sentence);
    }
}

}  // namespace
}  // namespace tavisk
