/*
 * Builds the sentences that the update prompt, the download progress and the yt-dlp and Deno
 * notices show. The functions keep no state and work from their arguments and fixed program names,
 * so they can be called in any order. Values such as a version or a reason go in as named
 * arguments, so a translation may move them within its sentence. json_text turns manifest values
 * into plain text, and update_prompt_text uses it for the release notes.
 */
#include "app/core/update_view.h"

#include <algorithm>

#include "app/app_info.h"
#include "app/core/translation.h"
#include "app/utils/platform.h"

namespace tavisk {

namespace {

// Text of blanks alone comes back empty. Otherwise the substring runs from the first to the last
// non-blank, both included, which the + 1 accounts for: for " ab " the positions are 1 and 2, so
// two characters are kept.
std::string trimmed(const std::string& text) {
    const char* space = " \t\r\n\f\v";
    const auto first = text.find_first_not_of(space);
    if (first == std::string::npos) {
        return "";
    }
    return text.substr(first, text.find_last_not_of(space) - first + 1);
}

}  // namespace

std::string json_text(const update::Json& value) {
    if (value.is_string()) {
        return value.get<std::string>();
    }
    // Handled apart because dump() would write the word null into the prompt.
    if (value.is_null()) {
        return "";
    }
    return value.dump();
}

std::string update_prompt_text(const std::string& new_version, const update::Json& notes) {
    std::string text =
        tr_format("{app_name} {new_version} is available. You have version {version}.",
                  fmt::arg("app_name", APP_NAME), fmt::arg("new_version", new_version),
                  fmt::arg("version", APP_VERSION));
    // Null notes and blank ones both end up empty here, and then the heading is left out too.
    if (const std::string what_is_new = trimmed(json_text(notes)); !what_is_new.empty()) {
        // TRANSLATORS: {notes} are the release's notes, in English as the release gives them.
        text += "\n\n" + tr_format("What is new:\n{notes}", fmt::arg("notes", what_is_new));
    }
    return text + "\n\n" +
           tr_format("Download and install it now? {app_name} will close and open again.",
                     fmt::arg("app_name", APP_NAME));
}

std::optional<int> download_percent(std::uint64_t done, std::uint64_t total) {
    // Without a total there is nothing to divide by.
    if (total == 0) {
        return std::nullopt;
    }
    if (done >= total) {
        return 99;
    }
    // The division drops the fraction: 1 of 3 bytes gives 33, and 999 of 1000 gives 99.
    return static_cast<int>(std::min<std::uint64_t>(99, done * 100 / total));
}

std::string ytdlp_fetch_started_text() {
    return tr("Fetching yt-dlp, which the program needs to read media pages\u2026");
}

std::string ytdlp_fetch_failed_text(const std::string& reason) {
    return tr_format(
        // TRANSLATORS: {reason} is a sentence of its own; {file} is the name of yt-dlp's program.
        "yt-dlp could not be fetched: {reason} Once the computer is online, choose "
        "Tools > Update yt-dlp; without a network, put {file} beside the program and "
        "start it again.",
        fmt::arg("reason", reason), fmt::arg("file", platform::executable_name("yt-dlp")));
}

std::string ytdlp_missing_text(YtdlpFetch state) {
    const std::string file = platform::executable_name("yt-dlp");
    switch (state) {
        case YtdlpFetch::Fetching:
            return tr(
                "yt-dlp is still being fetched; media pages can be read once it is installed.");
        case YtdlpFetch::Failed:
            return tr_format(
                // TRANSLATORS: {file} is the name of yt-dlp's program.
                "yt-dlp could not be fetched, so media pages cannot be read. Choose "
                "Tools > Update yt-dlp to try again, or put {file} beside the program.",
                fmt::arg("file", file));
        // Leaves the switch for the text below, which thus also covers a value outside the
        // enumerators.
        case YtdlpFetch::NotAsked:
            break;
    }
    return tr_format(
        // TRANSLATORS: {file} is the name of yt-dlp's program.
        "yt-dlp is not installed, so media pages cannot be read. Choose Tools > "
        "Update yt-dlp to fetch it, or put {file} beside the program.",
        fmt::arg("file", file));
}

std::string deno_fetch_started_text() {
    return tr("Downloading Deno, the JavaScript runtime yt-dlp needs for YouTube.");
}

std::string deno_installed_text(const std::string& version) {
    return tr_format("Deno {version} is installed and in use.", fmt::arg("version", version));
}

std::string deno_up_to_date_text(const std::string& version) {
    return tr_format("Deno is up to date ({version}).", fmt::arg("version", version));
}

std::string deno_fetch_failed_text(const std::string& reason) {
    return tr_format("Deno could not be installed: {reason}", fmt::arg("reason", reason));
}

std::string deno_update_failed_text(const std::string& reason) {
    return tr_format("Deno could not be updated: {reason}", fmt::arg("reason", reason));
}

std::string deno_cancelled_text() {
    return tr("The Deno download was cancelled.");
}

std::string joined_sentences(const std::string& first, const std::string& second) {
    // With one side empty the plain concatenation gives the other alone, without a stray space.
    if (first.empty() || second.empty()) {
        return first + second;
    }
    return first + " " + second;
}

}  // namespace tavisk
