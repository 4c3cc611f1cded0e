#pragma once

#include <string>
#include <string_view>
#include <vector>

// The languages the program speaks, and which of them a start uses.
namespace tavisk {

struct Language {
    std::string code;  // as general.language stores it and the catalogues' folders are named
    std::string name;  // in the language itself, as its speakers look for it in a list
};

// The stored value that follows the user's own language.
inline constexpr std::string_view SYSTEM_LANGUAGE = "system";
inline constexpr std::string_view SOURCE_LANGUAGE = "en";

// English first, then every translation shipped, by their names.
const std::vector<Language>& shipped_languages();

// The stored general.language as the program takes it: a shipped code or "system"; anything
// else (an unknown code, a path, a value that is not text) is "en".
std::string checked_language(std::string_view stored);

// The shipped language a start speaks for a checked setting. For "system": the first of the
// user's languages (as the system lists them, most wanted first: "de_DE.UTF-8", "pt-BR", "fr")
// that a translation serves, by language and territory or by language alone; English when none
// is.
std::string language_to_use(std::string_view setting, const std::vector<std::string>& user);

}  // namespace tavisk
