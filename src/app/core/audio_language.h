#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "app/core/media_info.h"

// The audio languages a media item offers, as the window's "Audio language:" choice lists them.
// A language code comes from the site, so it is a stranger's text: only one of the shape of a
// language tag ever reaches the tool's format selector, where it sits inside "[language=...]".
namespace tavisk {

struct AudioLanguage {
    std::string code;   // exactly as the tool reported it, which is what its filter compares
    std::string label;  // "German", "English (US)", "English (original)"
    bool original = false;

    bool operator==(const AudioLanguage&) const = default;
};

// Whether code has the shape of a language tag (two or three letters, then at most three
// "-"-separated parts of one to eight letters or digits) and names a language: the tool's
// "und", "mul", "zxx" and "mis" name none.
bool is_language_code(std::string_view code);

// code when it is a language code, otherwise empty (the tool's own choice of audio).
std::string usable_language_code(std::string_view code);

// The English name of a language code with its region or script after it ("en-US" gives
// "English (US)", "zh-Hant" "Chinese (Traditional)"); a code the table does not know is shown as
// it is. Only for codes that is_language_code accepts.
std::string language_label(std::string_view code);

// The distinct languages of the formats that carry audio: the original first, marked
// " (original)"; without one, the language the tool would itself take (the best-ranked audio,
// the last of equals since the tool lists formats worst to best) first; the others after it by
// label. Formats without a usable code are left out.
std::vector<AudioLanguage> audio_languages(const MediaInfo& info);

// Whether there is anything to choose: two languages or more.
inline bool offers_language_choice(const std::vector<AudioLanguage>& languages) {
    return languages.size() >= 2;
}

// The status sentence of an analysis that found one media item: "Media found: <title>", and when
// there are audio languages to choose from, "Audio in <n> languages." after it, so that a
// screen-reader user learns of the choice that has appeared. The manager and the window both say
// it, and a sentence said twice is spoken once.
std::string media_found_sentence(const MediaInfo& info);

}  // namespace tavisk
