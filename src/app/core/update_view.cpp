/*
 * Turns manifest values and byte counts into the wording and the percentage of the update dialogs;
 * nothing here keeps state between calls.
 */
#include "app/core/update_view.h"

#include <algorithm>

#include "app/app_info.h"

namespace tavisk {

namespace {

std::string trimmed(const std::string& text) {
    const char* space = " \t\r\n\f\v";
    const auto first = text.find_first_not_of(space);
    if (first == std::string::npos) {
        return "";
    }
    // For " ab\n" the first kept index is 1 and the last is 2, so 2 - 1 + 1 = 2 characters are
    // taken.
    return text.substr(first, text.find_last_not_of(space) - first + 1);
}

}  // namespace

std::string json_text(const update::Json& value) {
    if (value.is_string()) {
        return value.get<std::string>();
    }
    if (value.is_null()) {
        return "";
    }
    return value.dump();
}

std::string update_prompt_text(const std::string& new_version, const update::Json& notes) {
    std::string text = std::string(APP_NAME) + " " + new_version +
                       " is available. You have version " + APP_VERSION + ".";
    // Null or blank notes trim to nothing, and the heading is then left out with them.
    if (const std::string what_is_new = trimmed(json_text(notes)); !what_is_new.empty()) {
        text += "\n\nWhat is new:\n" + what_is_new;
    }
    return text + "\n\nDownload and install it now? " + APP_NAME + " will close and open again.";
}

std::optional<int> download_percent(std::uint64_t done, std::uint64_t total) {
    if (total == 0) {
        return std::nullopt;
    }
    if (done >= total) {
        return 99;
    }
    // done is below total here, so rounding down gives at most 99: 1 of 3 gives 33, 999 of 1000
    // gives 99.
    return static_cast<int>(std::min<std::uint64_t>(99, done * 100 / total));
}

}  // namespace tavisk
