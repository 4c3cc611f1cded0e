#pragma once

#include <string>
#include <vector>

#include "app/core/history.h"

// What the history dialog shows and asks, kept apart from the drawing so that it can be tested
// without a display.
namespace tavisk {

inline constexpr const char* FILE_NOT_FOUND_CAPTION = "File Not Found";
inline constexpr const char* FOLDER_NOT_FOUND_MESSAGE = "Folder not found.";
inline constexpr const char* FOLDER_NOT_FOUND_CAPTION = "Folder Not Found";
inline constexpr const char* CONFIRM_REMOVE_CAPTION = "Confirm Remove";
inline constexpr const char* CLEAR_HISTORY_CAPTION = "Clear All History";
inline constexpr const char* CLEAR_HISTORY_QUESTION =
    "Are you sure you want to delete all download history?\n\n"
    "This will NOT delete the actual downloaded files.\n"
    "Only the history records will be removed.";

// Title ("Unknown" when empty), Status, Format (upper case), Date, URL.
std::vector<std::string> history_row_cells(const HistoryEntry& entry);

// "Total: {total} | Completed: {completed} | Failed: {failed} | Cancelled: {cancelled}".
std::string history_stats_text(const HistoryStats& stats);

// Names the recorded path, or says that none was recorded (a failed download has none).
std::string file_not_found_message(const HistoryEntry& entry);

std::string remove_question(const HistoryEntry& entry);

}  // namespace tavisk
