#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tavisk {

// Statuses of a progress record; ordinary download progress has none.
inline constexpr std::string_view PROGRESS_STATUS_DOWNLOADING = "";
inline constexpr std::string_view PROGRESS_STATUS_MERGING = "merging";
inline constexpr std::string_view PROGRESS_STATUS_FINISHED = "finished";
inline constexpr std::string_view PROGRESS_STATUS_CONVERTING = "converting";
inline constexpr std::string_view PROGRESS_STATUS_CONVERTED = "converted";

// One progress report of a running download, from either download back end.
struct ProgressInfo {
    long long downloaded_bytes = 0;
    long long total_bytes = 0;
    double speed = 0;   // bytes per second
    long long eta = 0;  // seconds
    double percent = 0;
    std::string filename;
    std::string status;
    std::string tmpfilename;

    bool operator==(const ProgressInfo&) const = default;
};

// A percentage fit for the rest of the program: within 0 to 100, 0 for what is not a number. A
// size estimate that the download outgrows, or a line that is not what it seems, would
// otherwise give a bar past its end or a milestone past 100 %.
double clamp_percent(double percent);

// The progress that one output line of the tool reports: percent (clamped), speed and ETA, a
// destination file or the announcement of a merge. Empty when the line has no percentage
// above 0 and announces no merge, or when a number in it does not fit its field. Paths are
// kept byte for byte, whatever encoding they are in.
std::optional<ProgressInfo> parse_progress_line(std::string_view line);

// The path in quotes of the tool's "[Merger] Merging formats into "..."" line, as written.
std::optional<std::string_view> find_merge_target(std::string_view line);
// The path of the tool's own lines that name the file it wrote ("[download] Destination: ",
// "[ExtractAudio] Destination: ", the converter's and the remuxer's "...; Destination: "), as
// written; nothing for any other line, whatever it holds.
std::optional<std::string_view> find_destination(std::string_view line);

}  // namespace tavisk
