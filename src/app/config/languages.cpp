/*
 * Reduces a language setting and the user's locale names to one of the translations in a fixed
 * table. A stored setting is first held to a shipped code, "system" or English. For "system", each
 * locale name is split into language and territory and tried in the user's order; the first one
 * served ends the search.
 */
#include "app/config/languages.h"

#include <algorithm>
#include <cctype>
#include <utility>

#include "app/utils/unicode.h"

namespace tavisk {

const std::vector<Language>& shipped_languages() {
    static const std::vector<Language> languages = {
        {"en", "English"},
        {"de", "Deutsch"},
        {"es", "Español"},
        {"fr", "Français"},
        {"pt_BR", "Português (Brasil)"},
    };
    return languages;
}

namespace {

bool shipped(std::string_view code) {
    const auto& all = shipped_languages();
    return std::any_of(all.begin(), all.end(), [&](const Language& l) { return l.code == code; });
}

// "de_DE.UTF-8@euro" -> ("de", "DE"); "pt-BR" -> ("pt", "BR"); "C" and "POSIX" name no language.
std::pair<std::string, std::string> language_and_territory(std::string_view name) {
    // A name with neither mark keeps its full length, because substr takes npos as "to the end".
    name = name.substr(0, name.find_first_of(".@"));
    const std::size_t cut = name.find_first_of("_-");
    std::string language = unicode::ascii_lower(std::string(name.substr(0, cut)));
    std::string territory =
        cut == std::string_view::npos ? std::string() : std::string(name.substr(cut + 1));
    std::transform(territory.begin(), territory.end(), territory.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    if (language == "c" || language == "posix") {
        return {};
    }
    return {language, territory};
}

}  // namespace

std::string checked_language(std::string_view stored) {
    if (stored == SYSTEM_LANGUAGE || shipped(stored)) {
        return std::string(stored);
    }
    return std::string(SOURCE_LANGUAGE);
}

std::string language_to_use(std::string_view setting, const std::vector<std::string>& user) {
    const std::string checked = checked_language(setting);
    if (checked != SYSTEM_LANGUAGE) {
        return checked;
    }
    for (const std::string& name : user) {
        const auto [language, territory] = language_and_territory(name);
        if (language.empty()) {
            continue;
        }
        // "pt-BR" gives "pt_BR" and matches here; "de_AT" finds no "de_AT" and is served by plain
        // "de" below.
        if (!territory.empty() && shipped(language + "_" + territory)) {
            return language + "_" + territory;
        }
        if (shipped(language)) {
            return language;
        }
        // A territory's variant stands in for the language when it is the only one shipped
        // ("pt" and "pt_PT" hear Brazilian Portuguese rather than English).
        for (const Language& l : shipped_languages()) {
            // The underscore keeps a language code from matching the start of a longer, unrelated
            // one. An unserved name such as "it" falls through to the user's next language.
            if (l.code.starts_with(language + "_")) {
                return l.code;
            }
        }
    }
    return std::string(SOURCE_LANGUAGE);
}

}  // namespace tavisk
