// The history dialog's texts: row cells, the statistics line and the messages it shows.

#include "app/core/history_view.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "app/core/history.h"

#include "test_support.h"

namespace tavisk {
namespace {

// Date and URL are fixed here so that the expected cells can repeat them. The default empty
// output_path stands for an entry with no recorded file.
HistoryEntry entry(std::string title, std::string status, std::string format_name,
                   std::string output_path = "") {
    HistoryEntry e;
    e.title = std::move(title);
    e.status = std::move(status);
    e.format_name = std::move(format_name);
    e.output_path = std::move(output_path);
    e.date_time = "2026-12-15 14:03:09";
    e.url = "https://example.com/watch?v=abc";
    return e;
}

TEST(HistoryViewTest, RowCells) {
    HistoryEntry no_url = entry("Live & Loud", "Cancelled", "webm");
    // entry() fills in a URL for every entry, so the case without one has to clear it afterwards.
    no_url.url.clear();
    const struct {
        const char* name;
        HistoryEntry entry;
        // In column order: title, status, format, date and URL.
        std::vector<std::string> cells;
    } cases[] = {
        {"completed",
         entry("Sunrise", "Completed", "mp4"),
         {"Sunrise", "Completed", "MP4", "2026-12-15 14:03:09", "https://example.com/watch?v=abc"}},
        {"untitled failure",
         entry("", "Failed", ""),
         {"Unknown", "Failed", "", "2026-12-15 14:03:09", "https://example.com/watch?v=abc"}},
        {"no url", no_url, {"Live & Loud", "Cancelled", "WEBM", "2026-12-15 14:03:09", ""}},
        // The title keeps its case; the format name is upper-cased beyond ASCII too.
        {"unicode",
         entry("Café été", "Completed", "m4a-é"),
         {"Café été", "Completed", "M4A-É", "2026-12-15 14:03:09",
          "https://example.com/watch?v=abc"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Comparing whole vectors also checks the number and order of the cells; an empty value
        // keeps its cell.
        EXPECT_EQ(history_row_cells(c.entry), c.cells);
    }
}

TEST(HistoryViewTest, StatsLine) {
    // Empty braces give zero counts, and these are printed rather than left out.
    EXPECT_EQ(history_stats_text({}), "Total: 0 | Completed: 0 | Failed: 0 | Cancelled: 0");
    // The parts add up to the total, 1000 + 200 + 34 = 1234, and 1234 is printed without a
    // thousands separator.
    EXPECT_EQ(
        history_stats_text({.total = 1234, .completed = 1000, .failed = 200, .cancelled = 34}),
        "Total: 1234 | Completed: 1000 | Failed: 200 | Cancelled: 34");
}

TEST(HistoryViewTest, Messages) {
    // An empty output path is replaced by words, so the second line is not blank.
    EXPECT_EQ(file_not_found_message(entry("Gone", "Failed", "")),
              "File not found:\nNo path recorded");
    EXPECT_EQ(file_not_found_message(entry("Gone", "Completed", "mp4", "/media/v/Gone.mp4")),
              "File not found:\n/media/v/Gone.mp4");
    // The apostrophe in the title is not escaped inside the single quotes.
    EXPECT_EQ(remove_question(entry("It's Late", "Completed", "mp4")),
              "Remove 'It's Late' from history?\nThis will not delete the actual downloaded file.");
}

// The history file keeps the status in English; the cell shows it in the language of the window.
TEST(HistoryViewTest, TheStatusCellIsTheStoredStatusTranslated) {
    const test::ScopedCatalogue catalogue(
        {
            {"Completed", "Fertig"},
            {"Title\004Unknown", "Unbekannt"},
        },
        {}, test::ScopedCatalogue::Plain::InEveryContext);
    const HistoryEntry done = entry("", "Completed", "mp3");
    EXPECT_EQ(history_row_cells(done),
              (std::vector<std::string>{"Unbekannt", "Fertig", "MP3", "2026-12-15 14:03:09",
                                        "https://example.com/watch?v=abc"}));
    // A status the program does not know (a history file edited by hand) is shown as it is.
    EXPECT_EQ(history_row_cells(entry("Odd", "Lost", "mp3"))[1], "Lost");
}

}  // namespace
}  // namespace tavisk
