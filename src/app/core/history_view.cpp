/*
 * Builds the history dialog's texts from a record or its counts alone, reading no file and keeping
 * no state.
 */
#include "app/core/history_view.h"

#include "app/core/format_view.h"

namespace tavisk {

std::vector<std::string> history_row_cells(const HistoryEntry& entry) {
    return {entry.title.empty() ? "Unknown" : entry.title, entry.status,
            upper_case(entry.format_name), entry.date_time, entry.url};
}

// total is printed as given, not added up from the other three counts.
std::string history_stats_text(const HistoryStats& stats) {
    return "Total: " + std::to_string(stats.total) +
           " | Completed: " + std::to_string(stats.completed) +
           " | Failed: " + std::to_string(stats.failed) +
           " | Cancelled: " + std::to_string(stats.cancelled);
}

// Does not look at the disk: the caller has already found the file missing. An empty output_path
// gives "No path recorded" on the second line.
std::string file_not_found_message(const HistoryEntry& entry) {
    return "File not found:\n" +
           (entry.output_path.empty() ? std::string("No path recorded") : entry.output_path);
}

std::string remove_question(const HistoryEntry& entry) {
    return "Remove '" + entry.title +
           "' from history?\nThis will not delete the actual downloaded file.";
}

}  // namespace tavisk
