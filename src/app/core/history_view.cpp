#include "app/core/history_view.h"

#include "app/core/format_view.h"
#include "app/core/queue_view.h"
#include "app/core/translation.h"

namespace tavisk {

std::vector<std::string> history_row_cells(const HistoryEntry& entry) {
    // The status is kept in English in the history file; only the cell shows it translated.
    // TRANSLATORS: the title of a download whose title is not known.
    return {entry.title.empty() ? trc("Title", "Unknown") : entry.title, state_label(entry.status),
            upper_case(entry.format_name), entry.date_time, entry.url};
}

std::string history_stats_text(const HistoryStats& stats) {
    return tr_format(
        // TRANSLATORS: counts of the downloads in the history.
        "Total: {total} | Completed: {completed} | Failed: {failed} | Cancelled: "
        "{cancelled}",
        fmt::arg("total", stats.total), fmt::arg("completed", stats.completed),
        fmt::arg("failed", stats.failed), fmt::arg("cancelled", stats.cancelled));
}

std::string file_not_found_message(const HistoryEntry& entry) {
    return tr_format(
        // TRANSLATORS: {path} is on a line of its own.
        "File not found:\n{path}",
        fmt::arg("path", entry.output_path.empty() ? tr("No path recorded") : entry.output_path));
}

std::string remove_question(const HistoryEntry& entry) {
    return tr_format(
        "Remove '{title}' from history?\nThis will not delete the actual downloaded "
        "file.",
        fmt::arg("title", entry.title));
}

}  // namespace tavisk
