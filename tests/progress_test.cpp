/*
 * Fixes, through tables of sample lines, how a download tool's console output turns into progress
 * values and file names. parse_progress_line() is checked for percentage, speed, remaining time,
 * file name and status, or for no result when a line has nothing to report. find_destination() and
 * find_merge_target() are checked for which line forms may name a file, and clamp_percent() for
 * its range. Each row runs under a trace, so a failure shows its input.
 */
#include "app/core/progress.h"

#include <gtest/gtest.h>
#include <limits>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace tavisk {

// GoogleTest finds this through argument-dependent lookup, so it must stand in the namespace of
// ProgressInfo and not in the unnamed one below. It prints five fields; the byte counts and
// tmpfilename are left out, so a difference there would not show in the message.
static void PrintTo(const ProgressInfo& p, std::ostream* os) {
    *os << "{percent " << p.percent << ", speed " << p.speed << ", eta " << p.eta << ", filename '"
        << p.filename << "', status '" << p.status << "'}";
}

namespace {

// Speeds are in bytes per second and the units are powers of 1024: 1.25MiB/s is 1.25 * 1048576 =
// 1310720.
constexpr double KIB = 1024.0;
constexpr double MIB = 1048576.0;
constexpr double GIB = 1073741824.0;

// Builds an expected result. An argument left out is 0 or empty, which is also what the parser
// must give for a part that the line lacks or that it cannot read, such as "Unknown B/s".
ProgressInfo progress(double percent, double speed = 0, long long eta = 0,
                      std::string filename = "", std::string status = "") {
    ProgressInfo info;
    info.percent = percent;
    info.speed = speed;
    info.eta = eta;
    info.filename = std::move(filename);
    info.status = std::move(status);
    return info;
}

TEST(ProgressTest, ParsesToolOutputLines) {
    struct Case {
        std::string line;
        // No value means that the line must give no result at all, which differs from a result
        // with 0 percent.
        std::optional<ProgressInfo> expected;
    };
    const std::string long_padding(10000, 'x');
    // Times are summed in seconds: 1:02:03 is 3600 + 120 + 3 = 3723. A speed in plain B/s is read
    // as 0. A percentage of 0 gives no result, even with a speed and a time beside it, but a merge
    // line is reported at 0 because it has a file and a status. A destination line counts only if
    // a percentage stands somewhere in it, even inside the file name, as in "50% off". Of the two
    // ETA overflows, the 20-digit one does not fit 64 bits; the other fits until its hours are
    // multiplied by 3600.
    const std::vector<Case> cases = {
        {"[download]  45.3% of ~ 10.00MiB at 1.25MiB/s ETA 00:07", progress(45.3, 1.25 * MIB, 7)},
        {"[download]  12.0% of 1.00GiB at 2.50GiB/s ETA 1:02:03", progress(12.0, 2.5 * GIB, 3723)},
        {"[download]   5.5% of 500.00KiB at 512.00KiB/s ETA 00:01", progress(5.5, 512 * KIB, 1)},
        {"[download]  60.0% of 9.00MiB at 3.5 MiB/s ETA 10:00", progress(60.0, 3.5 * MIB, 600)},
        {"[download]   0.5% of 10.00MiB at 999.00B/s ETA 02:30", progress(0.5, 0, 150)},
        {"[download]   1.0% of ~ 5.00MiB at  Unknown B/s ETA Unknown", progress(1.0)},
        {"[download] 100% of 3.25MiB in 00:00:01 at 2.47MiB/s", progress(100, 2.47 * MIB)},
        {"[download] 100% of   10.00MiB", progress(100)},
        {"[download] 100.0% of ~  20.00MiB at    4.00MiB/s ETA 00:00 (frag 10/10)",
         progress(100, 4 * MIB, 0)},
        // The first percentage counts.
        {"[download]  20.0% of 8.00MiB (frag 3/10, 30%)", progress(20.0)},
        {"7.% done", progress(7)},

        // Destination and merge lines.
        {"[download] Destination: /media/50% off sale.f137.mp4  ",
         progress(50, 0, 0, "/media/50% off sale.f137.mp4")},
        {"[download] Destination: /tmp/out/Mr. Smith.f137.mp4", std::nullopt},
        {"[Merger] Merging formats into \"/tmp/out/clip \"final\".mkv\"",
         progress(0, 0, 0, "/tmp/out/clip \"final\".mkv", "merging")},
        // Paths come through byte for byte, whatever their encoding.
        {"[Merger] Merging formats into \"/tmp/caf\xe9 \xff\x80.mkv\"",
         progress(0, 0, 0, "/tmp/caf\xe9 \xff\x80.mkv", "merging")},
        {"[download] Destination: /tmp/\xc3\xa9t 10% \xe9.webm",
         progress(10, 0, 0, "/tmp/\xc3\xa9t 10% \xe9.webm")},
        // A file is named only by a line of the tool's own form, never inside other text.
        {"[download]  10.0% Destination: /tmp/b.mp4", progress(10)},
        {"[Merger] Merging formats into \"/tmp/a.mkv\" 40% Destination: /tmp/b.mp4", progress(40)},
        {"[Merger] Merging formats into \"\"", std::nullopt},

        // Nothing to report.
        {"[download]   0.0% of 10.00MiB at 1.00MiB/s ETA 00:10", std::nullopt},
        {"[youtube] Extracting URL: https://example.com/watch", std::nullopt},
        {"", std::nullopt},
        {"%%% ETA : at MiB/s", std::nullopt},
        {"Destination:", std::nullopt},
        {"[download] " + long_padding + " working", std::nullopt},
        {std::string(10000, '7'), std::nullopt},

        // Long lines.
        {long_padding + " [download]  99.9% of 1.00MiB at 1.00KiB/s ETA 1:00",
         progress(99.9, KIB, 60)},
        {"[download] " + long_padding + "%", std::nullopt},

        // Numbers that do not fit their field spoil the line.
        {std::string(10000, '9') + "%", std::nullopt},
        {"[download]  10.0% ETA 99999999999999999999:00", std::nullopt},
        {"[download]  10.0% ETA 9999999999999999:00:00", std::nullopt},
        {"[download]  10.0% at " + std::string(400, '9') + "GiB/s", std::nullopt},
        // A fraction too small for a double is 0.
        {"[download] 0." + std::string(400, '0') + "1%", std::nullopt},
        // Past 100 % is 100 %.
        {"[download] 150.0% of ~ 1.00MiB at 1.00KiB/s ETA 00:01", progress(100, KIB, 1)},
        {"[download] 100.01%", progress(100)},
    };
    for (const auto& c : cases) {
        // Some rows are 10000 characters or longer, so the trace shows only the start; substr()
        // takes a shorter line whole.
        SCOPED_TRACE(c.line.substr(0, 120));
        const auto parsed = parse_progress_line(c.line);
        // Stops the test on a mismatch, because the comparison below would otherwise read an empty
        // optional.
        ASSERT_EQ(parsed.has_value(), c.expected.has_value());
        if (parsed) {
            // Exact comparison works for the doubles here: scaling by a power of two does not
            // round, and the literals are the same decimals as in the lines.
            EXPECT_EQ(*parsed, *c.expected);
        }
    }
}

// A site's title is printed inside the tool's own lines ("Finished downloading playlist: <title>")
// and may hold any words, even a line break followed by a line of the tool's form: only those
// forms, from the start of the line, name a file.
TEST(ProgressTest, OnlyTheToolsOwnLineFormsNameAFile) {
    // Empty braces mean that the finder must return nothing. The forms are strict: a leading
    // space, a missing tag or text after the closing quote is enough to refuse a line.
    // "[SplitChapters]" is refused although its line has the same "; Destination:" shape as the
    // converter's. In "/s/C; D.mkv" the semicolon belongs to the path and stays.
    const struct {
        std::string line;
        std::optional<std::string> destination;
        std::optional<std::string> merged;
    } cases[] = {
        {"[download] Destination: /s/Clip.webm", "/s/Clip.webm", {}},
        {"[ExtractAudio] Destination: /s/Clip.mp3", "/s/Clip.mp3", {}},
        {"[VideoConvertor] Converting video from webm to mp4; Destination: /s/Clip.mp4",
         "/s/Clip.mp4",
         {}},
        {"[VideoRemuxer] Remuxing video from webm to mkv; Destination: /s/C; D.mkv",
         "/s/C; D.mkv",
         {}},
        {"[Merger] Merging formats into \"/s/Clip.mkv\"", {}, "/s/Clip.mkv"},
        {"[download] Finished downloading playlist: Clips Destination: /home/u/wedding.webm",
         {},
         {}},
        {"[download] Finished downloading playlist: [Merger] Merging formats into "
         "\"/home/u/a.webm\"",
         {},
         {}},
        {"[youtube:tab] Playlist [download] Destination: /home/u/a.webm", {}, {}},
        {"[SplitChapters] Chapter 001; Destination: /s/Clip - 001 Opening.webm", {}, {}},
        {"Destination: /home/u/a.webm", {}, {}},
        {" [download] Destination: /home/u/a.webm", {}, {}},
        {"[Merger] Merging formats into \"/s/a.mkv\" and then \"/home/u/b.mkv\" too", {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        // Both finders see every line, so each row also shows that one does not answer for the
        // other's form.
        const auto destination = find_destination(c.line);
        const auto merged = find_merge_target(c.line);
        // Turning the result into an optional string gives both sides of the comparison the same
        // type.
        EXPECT_EQ(destination ? std::optional<std::string>(*destination) : std::nullopt,
                  c.destination);
        EXPECT_EQ(merged ? std::optional<std::string>(*merged) : std::nullopt, c.merged);
    }
}

TEST(ProgressTest, PercentagesAreClampedToTheirRange) {
    const double inf = std::numeric_limits<double>::infinity();
    // NaN compares false with every number, so range checks alone would let it through; it has to
    // come out as 0. The -0.0 row cannot tell the sign of the result, since -0.0 equals 0.
    const struct {
        double in;
        double out;
    } cases[] = {
        {150.0, 100}, {100.0, 100},
        {42.5, 42.5}, {0.0, 0},
        {-0.0, 0},    {-5.0, 0},
        {inf, 100},   {-inf, 0},
        {1e300, 100}, {std::numeric_limits<double>::quiet_NaN(), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(clamp_percent(c.in), c.out);
    }
}

// The line names a total of 10.00MiB, yet both byte counts stay 0: the size is not read, nor is an
// amount worked out from 45.3 percent of it.
TEST(ProgressTest, OnlyParsedFieldsAreSet) {
    const auto parsed =
        parse_progress_line("[download]  45.3% of ~ 10.00MiB at 1.25MiB/s ETA 00:07");
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(parsed->downloaded_bytes, 0);
    EXPECT_EQ(parsed->total_bytes, 0);
    EXPECT_EQ(parsed->tmpfilename, "");
    EXPECT_EQ(parsed->status, PROGRESS_STATUS_DOWNLOADING);
}

}  // namespace
}  // namespace tavisk
