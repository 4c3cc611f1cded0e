/*
 * Finds the audio languages among a media item's formats and gives each a readable label. Codes
 * are first checked by is_language_code; language_label then looks up the name in a sorted table
 * and adds region or script. audio_languages merges the formats by code, picks the language that
 * leads the list, makes equal labels distinct and sorts the others. media_found_sentence builds on
 * that list to say how many languages there are. The labels go through the translation functions
 * when they are built, so they and their order depend on the language in use at that moment.
 */
#include "app/core/audio_language.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <iterator>
#include <map>
#include <optional>
#include <string_view>
#include <utility>

#include "app/core/translation.h"

namespace tavisk {
namespace {

// One row of a lookup table. Both tables are searched by name_of with a binary search, so a new
// row must go where its code sorts byte by byte: digits before capitals, capitals before small
// letters, and "de" before "deu".
struct Name {
    std::string_view code;
    std::string_view name;  // English; translated where it is shown
};

// ISO 639-1, the three-letter codes of ISO 639-2 (both forms where they differ) of the languages
// sites dub into, and the retired two-letter codes YouTube still reports; sorted by code.
constexpr Name LANGUAGES[] = {
    // TRANSLATORS: the names of languages, in the Audio language choice.
    {"aa", N_("Afar")},
    {"ab", N_("Abkhazian")},
    {"ae", N_("Avestan")},
    {"af", N_("Afrikaans")},
    {"afr", N_("Afrikaans")},
    {"ak", N_("Akan")},
    {"alb", N_("Albanian")},
    {"am", N_("Amharic")},
    {"amh", N_("Amharic")},
    {"an", N_("Aragonese")},
    {"ar", N_("Arabic")},
    {"ara", N_("Arabic")},
    {"arm", N_("Armenian")},
    {"as", N_("Assamese")},
    {"ast", N_("Asturian")},
    {"av", N_("Avaric")},
    {"ay", N_("Aymara")},
    {"az", N_("Azerbaijani")},
    {"aze", N_("Azerbaijani")},
    {"ba", N_("Bashkir")},
    {"baq", N_("Basque")},
    {"be", N_("Belarusian")},
    {"bel", N_("Belarusian")},
    {"ben", N_("Bengali")},
    {"bg", N_("Bulgarian")},
    {"bi", N_("Bislama")},
    {"bm", N_("Bambara")},
    {"bn", N_("Bengali")},
    {"bo", N_("Tibetan")},
    {"bos", N_("Bosnian")},
    {"br", N_("Breton")},
    {"bs", N_("Bosnian")},
    {"bul", N_("Bulgarian")},
    {"bur", N_("Burmese")},
    {"ca", N_("Catalan")},
    {"cat", N_("Catalan")},
    {"ce", N_("Chechen")},
    {"ceb", N_("Cebuano")},
    {"ces", N_("Czech")},
    {"ch", N_("Chamorro")},
    {"chi", N_("Chinese")},
    {"cmn", N_("Mandarin Chinese")},
    {"co", N_("Corsican")},
    {"cr", N_("Cree")},
    {"cs", N_("Czech")},
    {"cu", N_("Church Slavic")},
    {"cv", N_("Chuvash")},
    {"cy", N_("Welsh")},
    {"cym", N_("Welsh")},
    {"cze", N_("Czech")},
    {"da", N_("Danish")},
    {"dan", N_("Danish")},
    {"de", N_("German")},
    {"deu", N_("German")},
    {"dut", N_("Dutch")},
    {"dv", N_("Divehi")},
    {"dz", N_("Dzongkha")},
    {"ee", N_("Ewe")},
    {"el", N_("Greek")},
    {"ell", N_("Greek")},
    {"en", N_("English")},
    {"eng", N_("English")},
    {"eo", N_("Esperanto")},
    {"es", N_("Spanish")},
    {"est", N_("Estonian")},
    {"et", N_("Estonian")},
    {"eu", N_("Basque")},
    {"eus", N_("Basque")},
    {"fa", N_("Persian")},
    {"fas", N_("Persian")},
    {"ff", N_("Fulah")},
    {"fi", N_("Finnish")},
    {"fil", N_("Filipino")},
    {"fin", N_("Finnish")},
    {"fj", N_("Fijian")},
    {"fo", N_("Faroese")},
    {"fr", N_("French")},
    {"fra", N_("French")},
    {"fre", N_("French")},
    {"fy", N_("Western Frisian")},
    {"ga", N_("Irish")},
    {"gd", N_("Scottish Gaelic")},
    {"geo", N_("Georgian")},
    {"ger", N_("German")},
    {"gl", N_("Galician")},
    {"gle", N_("Irish")},
    {"glg", N_("Galician")},
    {"gn", N_("Guarani")},
    {"gre", N_("Greek")},
    {"gu", N_("Gujarati")},
    {"guj", N_("Gujarati")},
    {"gv", N_("Manx")},
    {"ha", N_("Hausa")},
    {"haw", N_("Hawaiian")},
    {"he", N_("Hebrew")},
    {"heb", N_("Hebrew")},
    {"hi", N_("Hindi")},
    {"hin", N_("Hindi")},
    {"hmn", N_("Hmong")},
    {"ho", N_("Hiri Motu")},
    {"hr", N_("Croatian")},
    {"hrv", N_("Croatian")},
    {"ht", N_("Haitian Creole")},
    {"hu", N_("Hungarian")},
    {"hun", N_("Hungarian")},
    {"hy", N_("Armenian")},
    {"hye", N_("Armenian")},
    {"hz", N_("Herero")},
    {"ia", N_("Interlingua")},
    {"ice", N_("Icelandic")},
    {"id", N_("Indonesian")},
    {"ie", N_("Interlingue")},
    {"ig", N_("Igbo")},
    {"ii", N_("Sichuan Yi")},
    {"ik", N_("Inupiaq")},
    {"in", N_("Indonesian")},
    {"ind", N_("Indonesian")},
    {"io", N_("Ido")},
    {"is", N_("Icelandic")},
    {"isl", N_("Icelandic")},
    {"it", N_("Italian")},
    {"ita", N_("Italian")},
    {"iu", N_("Inuktitut")},
    {"iw", N_("Hebrew")},
    {"ja", N_("Japanese")},
    {"jpn", N_("Japanese")},
    {"jv", N_("Javanese")},
    {"ka", N_("Georgian")},
    {"kan", N_("Kannada")},
    {"kat", N_("Georgian")},
    {"kaz", N_("Kazakh")},
    {"kg", N_("Kongo")},
    {"khm", N_("Khmer")},
    {"ki", N_("Kikuyu")},
    {"kj", N_("Kuanyama")},
    {"kk", N_("Kazakh")},
    {"kl", N_("Kalaallisut")},
    {"km", N_("Khmer")},
    {"kn", N_("Kannada")},
    {"ko", N_("Korean")},
    {"kor", N_("Korean")},
    {"kr", N_("Kanuri")},
    {"ks", N_("Kashmiri")},
    {"ku", N_("Kurdish")},
    {"kv", N_("Komi")},
    {"kw", N_("Cornish")},
    {"ky", N_("Kyrgyz")},
    {"la", N_("Latin")},
    {"lav", N_("Latvian")},
    {"lb", N_("Luxembourgish")},
    {"lg", N_("Ganda")},
    {"li", N_("Limburgish")},
    {"lit", N_("Lithuanian")},
    {"ln", N_("Lingala")},
    {"lo", N_("Lao")},
    {"lt", N_("Lithuanian")},
    {"lu", N_("Luba-Katanga")},
    {"lv", N_("Latvian")},
    {"mac", N_("Macedonian")},
    {"mal", N_("Malayalam")},
    {"mar", N_("Marathi")},
    {"may", N_("Malay")},
    {"mg", N_("Malagasy")},
    {"mh", N_("Marshallese")},
    {"mi", N_("Maori")},
    {"mk", N_("Macedonian")},
    {"mkd", N_("Macedonian")},
    {"ml", N_("Malayalam")},
    {"mn", N_("Mongolian")},
    {"mr", N_("Marathi")},
    {"ms", N_("Malay")},
    {"msa", N_("Malay")},
    {"mt", N_("Maltese")},
    {"my", N_("Burmese")},
    {"mya", N_("Burmese")},
    {"na", N_("Nauru")},
    {"nb", N_("Norwegian Bokmal")},
    {"nd", N_("North Ndebele")},
    {"ne", N_("Nepali")},
    {"nep", N_("Nepali")},
    {"ng", N_("Ndonga")},
    {"nl", N_("Dutch")},
    {"nld", N_("Dutch")},
    {"nn", N_("Norwegian Nynorsk")},
    {"nno", N_("Norwegian Nynorsk")},
    {"no", N_("Norwegian")},
    {"nob", N_("Norwegian Bokmal")},
    {"nor", N_("Norwegian")},
    {"nr", N_("South Ndebele")},
    {"nv", N_("Navajo")},
    {"ny", N_("Chichewa")},
    {"oc", N_("Occitan")},
    {"oj", N_("Ojibwa")},
    {"om", N_("Oromo")},
    {"or", N_("Odia")},
    {"os", N_("Ossetian")},
    {"pa", N_("Punjabi")},
    {"pan", N_("Punjabi")},
    {"per", N_("Persian")},
    {"pi", N_("Pali")},
    {"pl", N_("Polish")},
    {"pol", N_("Polish")},
    {"por", N_("Portuguese")},
    {"ps", N_("Pashto")},
    {"pt", N_("Portuguese")},
    {"qu", N_("Quechua")},
    {"rm", N_("Romansh")},
    {"rn", N_("Rundi")},
    {"ro", N_("Romanian")},
    {"ron", N_("Romanian")},
    {"ru", N_("Russian")},
    {"rum", N_("Romanian")},
    {"rus", N_("Russian")},
    {"rw", N_("Kinyarwanda")},
    {"sa", N_("Sanskrit")},
    {"sc", N_("Sardinian")},
    {"sd", N_("Sindhi")},
    {"se", N_("Northern Sami")},
    {"sg", N_("Sango")},
    {"si", N_("Sinhala")},
    {"sin", N_("Sinhala")},
    {"sk", N_("Slovak")},
    {"sl", N_("Slovenian")},
    {"slk", N_("Slovak")},
    {"slo", N_("Slovak")},
    {"slv", N_("Slovenian")},
    {"sm", N_("Samoan")},
    {"sn", N_("Shona")},
    {"so", N_("Somali")},
    {"spa", N_("Spanish")},
    {"sq", N_("Albanian")},
    {"sqi", N_("Albanian")},
    {"sr", N_("Serbian")},
    {"srp", N_("Serbian")},
    {"ss", N_("Swati")},
    {"st", N_("Southern Sotho")},
    {"su", N_("Sundanese")},
    {"sv", N_("Swedish")},
    {"sw", N_("Swahili")},
    {"swa", N_("Swahili")},
    {"swe", N_("Swedish")},
    {"ta", N_("Tamil")},
    {"tam", N_("Tamil")},
    {"te", N_("Telugu")},
    {"tel", N_("Telugu")},
    {"tg", N_("Tajik")},
    {"th", N_("Thai")},
    {"tha", N_("Thai")},
    {"ti", N_("Tigrinya")},
    {"tk", N_("Turkmen")},
    {"tl", N_("Tagalog")},
    {"tn", N_("Tswana")},
    {"to", N_("Tongan")},
    {"tr", N_("Turkish")},
    {"ts", N_("Tsonga")},
    {"tt", N_("Tatar")},
    {"tur", N_("Turkish")},
    {"tw", N_("Twi")},
    {"ty", N_("Tahitian")},
    {"ug", N_("Uyghur")},
    {"uk", N_("Ukrainian")},
    {"ukr", N_("Ukrainian")},
    {"ur", N_("Urdu")},
    {"urd", N_("Urdu")},
    {"uz", N_("Uzbek")},
    {"uzb", N_("Uzbek")},
    {"ve", N_("Venda")},
    {"vi", N_("Vietnamese")},
    {"vie", N_("Vietnamese")},
    {"vo", N_("Volapuk")},
    {"wa", N_("Walloon")},
    {"wel", N_("Welsh")},
    {"wo", N_("Wolof")},
    {"xh", N_("Xhosa")},
    {"yi", N_("Yiddish")},
    {"yo", N_("Yoruba")},
    {"yue", N_("Cantonese")},
    {"za", N_("Zhuang")},
    {"zh", N_("Chinese")},
    {"zho", N_("Chinese")},
    {"zu", N_("Zulu")},
};

// The few region and script parts a bare code would say too little with.
constexpr Name QUALIFIERS[] = {
    // TRANSLATORS: regions and scripts of languages, as in "Spanish (Latin America)".
    {"419", N_("Latin America")}, {"Cyrl", N_("Cyrillic")}, {"Hans", N_("Simplified")},
    {"Hant", N_("Traditional")},  {"Latn", N_("Latin")},
};

// The tool's codes for "undetermined", "several", "no language" and "not coded".
constexpr std::string_view NOT_LANGUAGES[] = {"und", "mul", "zxx", "mis"};

// Plain ASCII ranges instead of the <cctype> functions, whose answer depends on the locale and
// which are undefined for a negative char, as a non-ASCII byte can be.
bool is_alpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_alnum(char c) {
    return is_alpha(c) || (c >= '0' && c <= '9');
}

// Changes ASCII letters only and leaves other bytes alone, so UTF-8 text in a format's note stays
// intact.
std::string lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](char c) {
        return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    });
    return out;
}

// lower_bound gives the first row whose code is not less than the key, which for an absent code is
// simply the next row or the end; hence the second test for equality. The comparison is by exact
// bytes, so the case has to match the table.
std::optional<std::string_view> name_of(std::string_view code, const Name* begin, const Name* end) {
    const auto found = std::lower_bound(
        begin, end, code, [](const Name& row, std::string_view key) { return row.code < key; });
    if (found != end && found->code == code) {
        return found->name;
    }
    return std::nullopt;
}

// Whether the site marks the format as the language it was made in.
bool marks_original(const FormatInfo& format) {
    // Either sign is enough: a high preference number, or the word in the note in whatever case.
    return format.language_preference >= 10 ||
           lower(format.note).find("original") != std::string::npos;
}

// A format can be marked as default and as original at once; audio_languages ranks the two marks
// separately.
bool marks_default(const FormatInfo& format) {
    return lower(format.note).find("default") != std::string::npos;
}

}  // namespace

// Walks the code once with a single position: the letters of the primary part first, then up to
// three parts that each begin with a dash. For "en-US" the first loop stops at 2, the dash is
// stepped over, and the second part runs from 3 to 5, a length of 2. "e", "english" and "en_US"
// are all refused.
bool is_language_code(std::string_view code) {
    // ^[A-Za-z]{2,3}(-[A-Za-z0-9]{1,8}){0,3}$, by hand: it is short, and runs on every format.
    std::size_t position = 0;
    while (position < code.size() && is_alpha(code[position])) {
        ++position;
    }
    if (position < 2 || position > 3) {
        return false;
    }
    // Only the primary part is compared, in small letters, so "UND" and "und-Latn" are refused
    // like "und".
    const std::string primary = lower(code.substr(0, position));
    if (std::find(std::begin(NOT_LANGUAGES), std::end(NOT_LANGUAGES), primary) !=
        std::end(NOT_LANGUAGES)) {
        return false;
    }
    int parts = 0;
    while (position < code.size()) {
        // The part is counted only once its dash has been seen, and the fourth dash ends the
        // check. A character other than a letter or digit that stopped the inner loop also fails
        // here on the next round, unless it is a dash.
        if (code[position] != '-' || ++parts > 3) {
            return false;
        }
        const std::size_t start = ++position;
        while (position < code.size() && is_alnum(code[position])) {
            ++position;
        }
        const std::size_t length = position - start;
        // A length of zero means a dash at the end or two in a row, as in "en-" or "en--US".
        if (length < 1 || length > 8) {
            return false;
        }
    }
    return true;
}

// Gives the code back unchanged, its case included, or an empty string when it is not usable.
std::string usable_language_code(std::string_view code) {
    return is_language_code(code) ? std::string(code) : std::string();
}

// Expects a code that is_language_code accepts, as audio_languages makes sure of before calling.
// "es-419" becomes "Spanish (Latin America)" and "zh-Hant-TW" becomes "Chinese (Traditional, TW)",
// before translation.
std::string language_label(std::string_view code) {
    const std::size_t dash = code.find('-');
    // Without a dash, find gives npos and substr takes the whole code. The table holds small
    // letters only, so "EN" has to be lowered to be found.
    const std::string primary = lower(code.substr(0, dash));
    const auto name = name_of(primary, std::begin(LANGUAGES), std::end(LANGUAGES));
    // For an unknown language the whole code is shown as it came, with its region and script,
    // rather than a name made up in part.
    if (!name) {
        return std::string(code);
    }
    std::string label = tr(*name);
    if (dash == std::string_view::npos) {
        return label;
    }
    std::string qualifiers;
    std::string_view rest = code.substr(dash + 1);
    // Each round takes the text up to the next dash and joins it to what is there already. For
    // "zh-Hant-TW" the first round finds "Hant" in the table and leaves "TW"; the second finds no
    // row, keeps "TW" as it is and ends the loop.
    while (!rest.empty()) {
        const std::size_t next = rest.find('-');
        const std::string_view part = rest.substr(0, next);
        const auto known = name_of(part, std::begin(QUALIFIERS), std::end(QUALIFIERS));
        // A part without a row in QUALIFIERS is shown by its own text, so no region or script is
        // lost from the label.
        std::string shown = known ? tr(*known) : std::string(part);
        // A two-letter region is written in capitals ("en-us" is the United States too).
        if (!known && shown.size() == 2) {
            std::transform(shown.begin(), shown.end(), shown.begin(), [](char c) {
                return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
            });
        }
        qualifiers = qualifiers.empty()
                         ? shown
                         // TRANSLATORS: joins the region and script of a language, as in "Serbian
                         // (Latin, RS)".
                         : tr_format("{parts}, {part}", fmt::arg("parts", qualifiers),
                                     fmt::arg("part", shown));
        rest = next == std::string_view::npos ? std::string_view() : rest.substr(next + 1);
    }
    // TRANSLATORS: a language with its region or script, "English (US)".
    return tr_format("{language} ({region})", fmt::arg("language", label),
                     fmt::arg("region", qualifiers));
}

// Works in stages whose order matters: collect one entry per code and remember the leading one,
// make equal labels distinct, take the leader out, sort the rest, and put the leader back in
// front. The result is empty when no format with sound has a usable code.
std::vector<AudioLanguage> audio_languages(const MediaInfo& info) {
    std::vector<AudioLanguage> languages;
    // The format that decides which language comes first: an original beats a default, which
    // beats a higher rank; among equals the later one, which the tool ranks higher.
    std::optional<std::size_t> first;
    // Original mark, default mark, then preference number; arrays compare from the first element
    // on, so a later element matters only when the earlier ones are equal. {1, 0, -1} therefore
    // beats {0, 1, 5}.
    std::array<int, 3> first_rank{};
    for (const FormatInfo& format : info.formats) {
        // Formats without sound say nothing about audio, and a code that fails the check would
        // only give a meaningless choice.
        if (format.acodec == "none" || !is_language_code(format.language)) {
            continue;
        }
        // Codes are compared exactly, so "en-US" and "en-us" stay two entries. Both get the label
        // "English (US)", which the step for equal labels further down tells apart.
        auto known = std::find_if(languages.begin(), languages.end(), [&](const AudioLanguage& l) {
            return l.code == format.language;
        });
        if (known == languages.end()) {
            languages.push_back({format.language, language_label(format.language), false});
            // push_back may move the vector's storage and invalidate the old iterator, so it is
            // taken afresh before its position is computed below.
            known = std::prev(languages.end());
        }
        const std::array<int, 3> rank = {marks_original(format) ? 1 : 0,
                                         marks_default(format) ? 1 : 0, format.language_preference};
        // Every format takes part, not just the first of its language, so a later format can still
        // bring its language to the front. The position is stored as an index, because it has to
        // outlive further push_backs. The test for an unset first is needed as a rank with a
        // negative preference can be below the initial zeros.
        if (!first || rank >= first_rank) {
            first = static_cast<std::size_t>(known - languages.begin());
            first_rank = rank;
        }
    }
    if (languages.empty()) {
        return languages;
    }
    // Two codes of one language ("de" and "deu") would read alike: each says its code.
    std::map<std::string, int> uses;
    // All labels are counted before any is changed; counting and changing in one loop would leave
    // the first of two equal labels without its code. "de" and "deu" become "German [de]" and
    // "German [deu]".
    for (const auto& language : languages) {
        ++uses[language.label];
    }
    for (auto& language : languages) {
        if (uses[language.label] > 1) {
            language.label += " [" + language.code + "]";
        }
    }
    // Copied before the erase, which removes the entry and shifts those behind it. first is set
    // here, because each entry in the list came from a format that also went through the ranking.
    AudioLanguage lead = languages[*first];
    languages.erase(languages.begin() + static_cast<std::ptrdiff_t>(*first));
    // An original outranks everything else, so if any usable format is marked as original, the
    // leader is one. The suffix is added after the labels were made distinct, giving for example
    // "German [de] (original)".
    if (first_rank[0] != 0) {
        lead.original = true;
        // TRANSLATORS: the language a media item was made in, "English (original)".
        lead.label = tr_format("{language} (original)", fmt::arg("language", lead.label));
    }
    // The leader is not in the list at this point, so sorting cannot move it. The order is by the
    // bytes of the translated label, with the code as a tie-break.
    std::stable_sort(languages.begin(), languages.end(),
                     [](const AudioLanguage& a, const AudioLanguage& b) {
                         return a.label != b.label ? a.label < b.label : a.code < b.code;
                     });
    // From here on the first entry is the preferred language and the others follow by label: with
    // English as default and German as original, the list is "German (original)", "English".
    languages.insert(languages.begin(), std::move(lead));
    return languages;
}

// The language count is added only when offers_language_choice agrees; otherwise the sentence is
// returned without a full stop. With two languages, the title "Intro" gives "Media found: Intro.
// Audio in 2 languages.", and the title "Who?" gives "Media found: Who? Audio in 2 languages."
std::string media_found_sentence(const MediaInfo& info) {
    const std::string found = tr_format("Media found: {title}", fmt::arg("title", info.title));
    const auto languages = audio_languages(info);
    if (!offers_language_choice(languages)) {
        return found;
    }
    const std::string choice =
        trn_format("Audio in {count} language.", "Audio in {count} languages.", languages.size(),
                   fmt::arg("count", languages.size()));
    // A title that ends a sentence of its own needs no full stop after it.
    const bool ended = !info.title.empty() &&
                       std::string_view(".!?").find(info.title.back()) != std::string_view::npos;
    return ended ? found + " " + choice
                 // TRANSLATORS: ends the sentence "Media found: {title}" before the next one.
                 : tr_format("{sentence}.", fmt::arg("sentence", found)) + " " + choice;
}

}  // namespace tavisk
