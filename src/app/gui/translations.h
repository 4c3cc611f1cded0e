#pragma once

#include <filesystem>
#include <string>

namespace tavisk {

// Puts the catalogues of language (a shipped code) in place for the toolkit's own texts and for
// ours, core's included, before any window is made. They are looked for in "locale" beside the
// program (the portable folder, the Windows zip and setup, the build tree) and in
// ../share/locale (an installed tree), then where the system keeps them. Returns the language
// the program speaks: "en" when that language's catalogue is not found, which the log says.
std::string use_language(const std::string& language, const std::filesystem::path& program);

}  // namespace tavisk
