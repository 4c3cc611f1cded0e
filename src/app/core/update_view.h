#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "app/core/translation.h"
#include "app/core/updater.h"

// What the update prompts and progress say, kept apart from the drawing so that it can be
// tested without a display.
namespace tavisk {

// Translated where it is shown.
inline constexpr const char* UPDATE_PROMPT_CAPTION = N_("Update available");

// A JSON value as the user should read it: a string as it stands, null as nothing, anything
// else as JSON writes it (a version given as a number keeps its digits).
std::string json_text(const update::Json& value);

// "{app_name} {new_version} is available. You have version {version}.", the trimmed notes
// under "What is new:" when there are any, and the question.
std::string update_prompt_text(const std::string& new_version, const update::Json& notes);

// The whole percent of the download done, held at 99 so that the progress dialog never reaches
// its end and hides itself; nothing when the total is unknown.
std::optional<int> download_percent(std::uint64_t done, std::uint64_t total);

// Where the window stands with a yt-dlp it did not find at start.
enum class YtdlpFetch {
    NotAsked,  // the automatic check is off: nothing is fetched unasked
    Fetching,
    Failed,
};

// Said when the program starts fetching a yt-dlp it found nowhere.
std::string ytdlp_fetch_started_text();
// Said when that fetch failed, with the reason (a sentence of the update's own) and what the
// user can do, online or not.
std::string ytdlp_fetch_failed_text(const std::string& reason);
// Said instead of analysing or downloading while there is no yt-dlp.
std::string ytdlp_missing_text(YtdlpFetch state);

// The program's own Deno, the JavaScript runtime a recent yt-dlp needs for YouTube: said when
// its fetch starts, when a copy is installed, when the copy in use is the latest, and when a
// fetch (there was none before) or an update (a copy stays in use) fails, with the reason.
std::string deno_fetch_started_text();
std::string deno_installed_text(const std::string& version);
std::string deno_up_to_date_text(const std::string& version);
std::string deno_fetch_failed_text(const std::string& reason);
std::string deno_update_failed_text(const std::string& reason);
std::string deno_cancelled_text();
// One status line for an update of both tools: each sentence that is not empty, in order.
std::string joined_sentences(const std::string& first, const std::string& second);

}  // namespace tavisk
