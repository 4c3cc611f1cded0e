#include "app/core/audio_language.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <iterator>
#include <map>
#include <optional>
#include <string_view>
#include <utility>

namespace tavisk {
namespace {

struct Name {
    std::string_view code;
    std::string_view name;
};

// ISO 639-1, the three-letter codes of ISO 639-2 (both forms where they differ) of the languages
// sites dub into, and the retired two-letter codes YouTube still reports; sorted by code.
constexpr Name LANGUAGES[] = {
    {"aa", "Afar"},
    {"ab", "Abkhazian"},
    {"ae", "Avestan"},
    {"af", "Afrikaans"},
    {"afr", "Afrikaans"},
    {"ak", "Akan"},
    {"alb", "Albanian"},
    {"am", "Amharic"},
    {"amh", "Amharic"},
    {"an", "Aragonese"},
    {"ar", "Arabic"},
    {"ara", "Arabic"},
    {"arm", "Armenian"},
    {"as", "Assamese"},
    {"ast", "Asturian"},
    {"av", "Avaric"},
    {"ay", "Aymara"},
    {"az", "Azerbaijani"},
    {"aze", "Azerbaijani"},
    {"ba", "Bashkir"},
    {"baq", "Basque"},
    {"be", "Belarusian"},
    {"bel", "Belarusian"},
    {"ben", "Bengali"},
    {"bg", "Bulgarian"},
    {"bi", "Bislama"},
    {"bm", "Bambara"},
    {"bn", "Bengali"},
    {"bo", "Tibetan"},
    {"bos", "Bosnian"},
    {"br", "Breton"},
    {"bs", "Bosnian"},
    {"bul", "Bulgarian"},
    {"bur", "Burmese"},
    {"ca", "Catalan"},
    {"cat", "Catalan"},
    {"ce", "Chechen"},
    {"ceb", "Cebuano"},
    {"ces", "Czech"},
    {"ch", "Chamorro"},
    {"chi", "Chinese"},
    {"cmn", "Mandarin Chinese"},
    {"co", "Corsican"},
    {"cr", "Cree"},
    {"cs", "Czech"},
    {"cu", "Church Slavic"},
    {"cv", "Chuvash"},
    {"cy", "Welsh"},
    {"cym", "Welsh"},
    {"cze", "Czech"},
    {"da", "Danish"},
    {"dan", "Danish"},
    {"de", "German"},
    {"deu", "German"},
    {"dut", "Dutch"},
    {"dv", "Divehi"},
    {"dz", "Dzongkha"},
    {"ee", "Ewe"},
    {"el", "Greek"},
    {"ell", "Greek"},
    {"en", "English"},
    {"eng", "English"},
    {"eo", "Esperanto"},
    {"es", "Spanish"},
    {"est", "Estonian"},
    {"et", "Estonian"},
    {"eu", "Basque"},
    {"eus", "Basque"},
    {"fa", "Persian"},
    {"fas", "Persian"},
    {"ff", "Fulah"},
    {"fi", "Finnish"},
    {"fil", "Filipino"},
    {"fin", "Finnish"},
    {"fj", "Fijian"},
    {"fo", "Faroese"},
    {"fr", "French"},
    {"fra", "French"},
    {"fre", "French"},
    {"fy", "Western Frisian"},
    {"ga", "Irish"},
    {"gd", "Scottish Gaelic"},
    {"geo", "Georgian"},
    {"ger", "German"},
    {"gl", "Galician"},
    {"gle", "Irish"},
    {"glg", "Galician"},
    {"gn", "Guarani"},
    {"gre", "Greek"},
    {"gu", "Gujarati"},
    {"guj", "Gujarati"},
    {"gv", "Manx"},
    {"ha", "Hausa"},
    {"haw", "Hawaiian"},
    {"he", "Hebrew"},
    {"heb", "Hebrew"},
    {"hi", "Hindi"},
    {"hin", "Hindi"},
    {"hmn", "Hmong"},
    {"ho", "Hiri Motu"},
    {"hr", "Croatian"},
    {"hrv", "Croatian"},
    {"ht", "Haitian Creole"},
    {"hu", "Hungarian"},
    {"hun", "Hungarian"},
    {"hy", "Armenian"},
    {"hye", "Armenian"},
    {"hz", "Herero"},
    {"ia", "Interlingua"},
    {"ice", "Icelandic"},
    {"id", "Indonesian"},
    {"ie", "Interlingue"},
    {"ig", "Igbo"},
    {"ii", "Sichuan Yi"},
    {"ik", "Inupiaq"},
    {"in", "Indonesian"},
    {"ind", "Indonesian"},
    {"io", "Ido"},
    {"is", "Icelandic"},
    {"isl", "Icelandic"},
    {"it", "Italian"},
    {"ita", "Italian"},
    {"iu", "Inuktitut"},
    {"iw", "Hebrew"},
    {"ja", "Japanese"},
    {"jpn", "Japanese"},
    {"jv", "Javanese"},
    {"ka", "Georgian"},
    {"kan", "Kannada"},
    {"kat", "Georgian"},
    {"kaz", "Kazakh"},
    {"kg", "Kongo"},
    {"khm", "Khmer"},
    {"ki", "Kikuyu"},
    {"kj", "Kuanyama"},
    {"kk", "Kazakh"},
    {"kl", "Kalaallisut"},
    {"km", "Khmer"},
    {"kn", "Kannada"},
    {"ko", "Korean"},
    {"kor", "Korean"},
    {"kr", "Kanuri"},
    {"ks", "Kashmiri"},
    {"ku", "Kurdish"},
    {"kv", "Komi"},
    {"kw", "Cornish"},
    {"ky", "Kyrgyz"},
    {"la", "Latin"},
    {"lav", "Latvian"},
    {"lb", "Luxembourgish"},
    {"lg", "Ganda"},
    {"li", "Limburgish"},
    {"lit", "Lithuanian"},
    {"ln", "Lingala"},
    {"lo", "Lao"},
    {"lt", "Lithuanian"},
    {"lu", "Luba-Katanga"},
    {"lv", "Latvian"},
    {"mac", "Macedonian"},
    {"mal", "Malayalam"},
    {"mar", "Marathi"},
    {"may", "Malay"},
    {"mg", "Malagasy"},
    {"mh", "Marshallese"},
    {"mi", "Maori"},
    {"mk", "Macedonian"},
    {"mkd", "Macedonian"},
    {"ml", "Malayalam"},
    {"mn", "Mongolian"},
    {"mr", "Marathi"},
    {"ms", "Malay"},
    {"msa", "Malay"},
    {"mt", "Maltese"},
    {"my", "Burmese"},
    {"mya", "Burmese"},
    {"na", "Nauru"},
    {"nb", "Norwegian Bokmal"},
    {"nd", "North Ndebele"},
    {"ne", "Nepali"},
    {"nep", "Nepali"},
    {"ng", "Ndonga"},
    {"nl", "Dutch"},
    {"nld", "Dutch"},
    {"nn", "Norwegian Nynorsk"},
    {"nno", "Norwegian Nynorsk"},
    {"no", "Norwegian"},
    {"nob", "Norwegian Bokmal"},
    {"nor", "Norwegian"},
    {"nr", "South Ndebele"},
    {"nv", "Navajo"},
    {"ny", "Chichewa"},
    {"oc", "Occitan"},
    {"oj", "Ojibwa"},
    {"om", "Oromo"},
    {"or", "Odia"},
    {"os", "Ossetian"},
    {"pa", "Punjabi"},
    {"pan", "Punjabi"},
    {"per", "Persian"},
    {"pi", "Pali"},
    {"pl", "Polish"},
    {"pol", "Polish"},
    {"por", "Portuguese"},
    {"ps", "Pashto"},
    {"pt", "Portuguese"},
    {"qu", "Quechua"},
    {"rm", "Romansh"},
    {"rn", "Rundi"},
    {"ro", "Romanian"},
    {"ron", "Romanian"},
    {"ru", "Russian"},
    {"rum", "Romanian"},
    {"rus", "Russian"},
    {"rw", "Kinyarwanda"},
    {"sa", "Sanskrit"},
    {"sc", "Sardinian"},
    {"sd", "Sindhi"},
    {"se", "Northern Sami"},
    {"sg", "Sango"},
    {"si", "Sinhala"},
    {"sin", "Sinhala"},
    {"sk", "Slovak"},
    {"sl", "Slovenian"},
    {"slk", "Slovak"},
    {"slo", "Slovak"},
    {"slv", "Slovenian"},
    {"sm", "Samoan"},
    {"sn", "Shona"},
    {"so", "Somali"},
    {"spa", "Spanish"},
    {"sq", "Albanian"},
    {"sqi", "Albanian"},
    {"sr", "Serbian"},
    {"srp", "Serbian"},
    {"ss", "Swati"},
    {"st", "Southern Sotho"},
    {"su", "Sundanese"},
    {"sv", "Swedish"},
    {"sw", "Swahili"},
    {"swa", "Swahili"},
    {"swe", "Swedish"},
    {"ta", "Tamil"},
    {"tam", "Tamil"},
    {"te", "Telugu"},
    {"tel", "Telugu"},
    {"tg", "Tajik"},
    {"th", "Thai"},
    {"tha", "Thai"},
    {"ti", "Tigrinya"},
    {"tk", "Turkmen"},
    {"tl", "Tagalog"},
    {"tn", "Tswana"},
    {"to", "Tongan"},
    {"tr", "Turkish"},
    {"ts", "Tsonga"},
    {"tt", "Tatar"},
    {"tur", "Turkish"},
    {"tw", "Twi"},
    {"ty", "Tahitian"},
    {"ug", "Uyghur"},
    {"uk", "Ukrainian"},
    {"ukr", "Ukrainian"},
    {"ur", "Urdu"},
    {"urd", "Urdu"},
    {"uz", "Uzbek"},
    {"uzb", "Uzbek"},
    {"ve", "Venda"},
    {"vi", "Vietnamese"},
    {"vie", "Vietnamese"},
    {"vo", "Volapuk"},
    {"wa", "Walloon"},
    {"wel", "Welsh"},
    {"wo", "Wolof"},
    {"xh", "Xhosa"},
    {"yi", "Yiddish"},
    {"yo", "Yoruba"},
    {"yue", "Cantonese"},
    {"za", "Zhuang"},
    {"zh", "Chinese"},
    {"zho", "Chinese"},
    {"zu", "Zulu"},
};

// The few region and script parts a bare code would say too little with.
constexpr Name QUALIFIERS[] = {
    {"419", "Latin America"}, {"Cyrl", "Cyrillic"}, {"Hans", "Simplified"},
    {"Hant", "Traditional"},  {"Latn", "Latin"},
};

// The tool's codes for "undetermined", "several", "no language" and "not coded".
constexpr std::string_view NOT_LANGUAGES[] = {"und", "mul", "zxx", "mis"};

bool is_alpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_alnum(char c) {
    return is_alpha(c) || (c >= '0' && c <= '9');
}

std::string lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](char c) {
        return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    });
    return out;
}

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
    return format.language_preference >= 10 ||
           lower(format.note).find("original") != std::string::npos;
}

bool marks_default(const FormatInfo& format) {
    return lower(format.note).find("default") != std::string::npos;
}

}  // namespace

bool is_language_code(std::string_view code) {
    // ^[A-Za-z]{2,3}(-[A-Za-z0-9]{1,8}){0,3}$, by hand: it is short, and runs on every format.
    std::size_t position = 0;
    while (position < code.size() && is_alpha(code[position])) {
        ++position;
    }
    if (position < 2 || position > 3) {
        return false;
    }
    const std::string primary = lower(code.substr(0, position));
    if (std::find(std::begin(NOT_LANGUAGES), std::end(NOT_LANGUAGES), primary) !=
        std::end(NOT_LANGUAGES)) {
        return false;
    }
    int parts = 0;
    while (position < code.size()) {
        if (code[position] != '-' || ++parts > 3) {
            return false;
        }
        const std::size_t start = ++position;
        while (position < code.size() && is_alnum(code[position])) {
            ++position;
        }
        const std::size_t length = position - start;
        if (length < 1 || length > 8) {
            return false;
        }
    }
    return true;
}

std::string usable_language_code(std::string_view code) {
    return is_language_code(code) ? std::string(code) : std::string();
}

std::string language_label(std::string_view code) {
    const std::size_t dash = code.find('-');
    const std::string primary = lower(code.substr(0, dash));
    const auto name = name_of(primary, std::begin(LANGUAGES), std::end(LANGUAGES));
    if (!name) {
        return std::string(code);
    }
    std::string label(*name);
    if (dash == std::string_view::npos) {
        return label;
    }
    std::string qualifiers;
    std::string_view rest = code.substr(dash + 1);
    while (!rest.empty()) {
        const std::size_t next = rest.find('-');
        const std::string_view part = rest.substr(0, next);
        const auto known = name_of(part, std::begin(QUALIFIERS), std::end(QUALIFIERS));
        std::string shown(known ? *known : part);
        // A two-letter region is written in capitals ("en-us" is the United States too).
        if (!known && shown.size() == 2) {
            std::transform(shown.begin(), shown.end(), shown.begin(), [](char c) {
                return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
            });
        }
        qualifiers += (qualifiers.empty() ? "" : ", ") + shown;
        rest = next == std::string_view::npos ? std::string_view() : rest.substr(next + 1);
    }
    return label + " (" + qualifiers + ")";
}

std::vector<AudioLanguage> audio_languages(const MediaInfo& info) {
    std::vector<AudioLanguage> languages;
    // The format that decides which language comes first: an original beats a default, which
    // beats a higher rank; among equals the later one, which the tool ranks higher.
    std::optional<std::size_t> first;
    std::array<int, 3> first_rank{};
    for (const FormatInfo& format : info.formats) {
        if (format.acodec == "none" || !is_language_code(format.language)) {
            continue;
        }
        auto known = std::find_if(languages.begin(), languages.end(), [&](const AudioLanguage& l) {
            return l.code == format.language;
        });
        if (known == languages.end()) {
            languages.push_back({format.language, language_label(format.language), false});
            known = std::prev(languages.end());
        }
        const std::array<int, 3> rank = {marks_original(format) ? 1 : 0,
                                         marks_default(format) ? 1 : 0, format.language_preference};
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
    for (const auto& language : languages) {
        ++uses[language.label];
    }
    for (auto& language : languages) {
        if (uses[language.label] > 1) {
            language.label += " [" + language.code + "]";
        }
    }
    AudioLanguage lead = languages[*first];
    languages.erase(languages.begin() + static_cast<std::ptrdiff_t>(*first));
    if (first_rank[0] != 0) {
        lead.original = true;
        lead.label += " (original)";
    }
    std::stable_sort(languages.begin(), languages.end(),
                     [](const AudioLanguage& a, const AudioLanguage& b) {
                         return a.label != b.label ? a.label < b.label : a.code < b.code;
                     });
    languages.insert(languages.begin(), std::move(lead));
    return languages;
}

std::string media_found_sentence(const MediaInfo& info) {
    std::string sentence = "Media found: " + info.title;
    const auto languages = audio_languages(info);
    if (offers_language_choice(languages)) {
        const bool ended = !info.title.empty() && std::string_view(".!?").find(info.title.back()) !=
                                                      std::string_view::npos;
        sentence += (ended ? " " : ". ") + std::string("Audio in ") +
                    std::to_string(languages.size()) + " languages.";
    }
    return sentence;
}

}  // namespace tavisk
