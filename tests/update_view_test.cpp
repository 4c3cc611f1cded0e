// What the update prompt and the download progress say.

#include "app/core/update_view.h"

#include <gtest/gtest.h>
#include <string>

namespace tavisk {
namespace {

using update::Json;

// Only the new version is passed to update_prompt_text, so the 1.002 in this text has to come from
// the program itself and must change here when that version does.
TEST(UpdateViewTest, PromptShowsTrimmedNotesOnlyWhenThereAreAny) {
    const std::string head = "Tavisk Media Downloader 2.0 is available. You have version 1.002.";
    const std::string tail =
        "\n\nDownload and install it now? Tavisk Media Downloader will close and open again.";
    // Notes are Json because a manifest can hold any type there: 42 is shown as its JSON text.
    // Trimming works on the two ends of the whole text, so the indent before "Fewer crashes." on
    // the inner line stays.
    const struct {
        const char* name;
        Json notes;
        std::string expected;
    } cases[] = {
        {"absent", Json(), head + tail},
        {"empty", "", head + tail},
        {"white space only", " \n\t \r\n", head + tail},
        {"trimmed at both ends", "\n  Faster downloads.\n  Fewer crashes.  \n",
         head + "\n\nWhat is new:\nFaster downloads.\n  Fewer crashes." + tail},
        {"not a string", 42, head + "\n\nWhat is new:\n42" + tail},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(update_prompt_text("2.0", c.notes), c.expected) << c.name;
    }
}

// A string keeps its trailing zero, as in 1.010, which a JSON number would lose. Null gives empty
// text, not "null".
TEST(UpdateViewTest, VersionTextKeepsWhatTheManifestWrote) {
    EXPECT_EQ(json_text(Json("1.010")), "1.010");
    EXPECT_EQ(json_text(Json::parse("1.5")), "1.5");
    EXPECT_EQ(json_text(Json(3)), "3");
    EXPECT_EQ(json_text(Json()), "");
}

// Percentages round down, so 2 of 3 gives 66. A finished or overrun transfer still reads 99, and a
// total of 0 means unknown and gives no percentage. The last case, 40 TiB of 80 TiB, needs 64-bit
// arithmetic.
TEST(UpdateViewTest, DownloadPercentStopsAt99AndNeedsATotal) {
    const struct {
        std::uint64_t done;
        std::uint64_t total;
        std::optional<int> percent;
    } cases[] = {
        {0, 100, 0},
        {1, 3, 33},
        {2, 3, 66},
        {99, 100, 99},
        {100, 100, 99},
        {250, 100, 99},
        {50, 0, std::nullopt},
        {262144, 1048576, 25},
        {std::uint64_t{40} << 40, std::uint64_t{80} << 40, 50},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(download_percent(c.done, c.total), c.percent) << c.done << " of " << c.total;
    }
}

// An update of yt-dlp and its runtime is one status line: a half with nothing to say leaves no
// stray space, so the line reads as the one sentence there is.
TEST(UpdateViewTest, BothToolsSentencesShareOneLine) {
    // The separating space belongs to the pair: it appears only when both halves have text.
    const struct {
        const char* first;
        const char* second;
        const char* line;
    } cases[] = {
        {"yt-dlp is up to date (2025.12.08).", "Deno 2.6.3 is installed and in use.",
         "yt-dlp is up to date (2025.12.08). Deno 2.6.3 is installed and in use."},
        {"yt-dlp is up to date (2025.12.08).", "", "yt-dlp is up to date (2025.12.08)."},
        {"", "Deno could not be installed: x.", "Deno could not be installed: x."},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(joined_sentences(c.first, c.second), c.line);
    }
}

}  // namespace
}  // namespace tavisk
