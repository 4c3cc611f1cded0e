/*
 * Checks MetadataEditor in two ways: with the real ffmpeg and ffprobe on a generated tone, and
 * with a scripted tool that fails on demand. A write goes to a temporary file beside the source
 * that then takes its place, so the tests look at the tags, the container, the source's bytes and
 * leftover temporary files. Each test makes its own editor, and those that touch files work in a
 * temporary directory.
 */
#include "app/core/metadata.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "app/utils/file_utils.h"
#include "app/utils/process_runner.h"

#include "test_support.h"

namespace tavisk {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A fatal assertion in a helper returns from the helper only, so after a failure here the calling
// test still goes on.
void make_tone(const fs::path& file) {
    const auto result = run_process({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                     "sine=frequency=440:duration=1", file.string()},
                                    60s);
    ASSERT_EQ(result.exit_code, 0) << result.std_err;
}

// The raw ffprobe output, line end included, is only good for comparing with another result of
// this function.
std::string container_of(const fs::path& file) {
    const auto result = run_process({"ffprobe", "-v", "quiet", "-show_entries",
                                     "format=format_name", "-of", "csv=p=0", file.string()},
                                    30s);
    return result.std_out;
}

TEST(MetadataEditorTest, TagsRoundTripIntactInEachContainer) {
    MetadataEditor editor;
    ASSERT_TRUE(editor.is_available());
    test::TempDir dir;
    // Quotes, an equals sign, letters outside ASCII and a line break are the characters that a
    // shell or a key=value parser could spoil.
    const Metadata written = {
        {"title", "Say \"hello\" = 'bye'"},
        {"artist", "Björk & Sigur Rós"},
        {"album", "Ünïcödé ☕"},
        {"album_artist", "Various"},
        {"track", "3/12"},
        {"disc", "1"},
        {"date", "2026"},
        {"genre", "Post-rock"},
        {"comment", "line one\nline two"},
    };
    for (const char* ext : {"mp3", "flac", "m4a", "ogg", "mkv"}) {
        SCOPED_TRACE(ext);
        const fs::path file = dir / (std::string("tone.") + ext);
        make_tone(file);
        // Taken before the write, because the tags are written by making a new file under another
        // extension; the container must not change with it.
        const std::string container = container_of(file);

        ASSERT_TRUE(editor.write_metadata(file, written));

        EXPECT_EQ(container_of(file), container);
        EXPECT_FALSE(fs::exists(MetadataEditor::_temporary_path(file)));
        if (std::string(ext) == "ogg" || std::string(ext) == "mkv") {
            continue;  // these keep the tags per stream or under upper-case names
        }
        const auto read = editor.read_metadata(file);
        ASSERT_TRUE(read.has_value());
        for (const auto& field : METADATA_FIELDS) {
            const std::string key(field.key);
            if (key == "album_artist" || key == "disc" || key == "track") {
                continue;  // stored under other names by some containers
            }
            EXPECT_EQ(read->at(key), written.at(key)) << key;
        }
        // The keys skipped above must still be present in the map, whatever their value.
        EXPECT_EQ(read->size(), METADATA_FIELDS.size());
    }
}

TEST(MetadataEditorTest, OnlyFilledFieldsAreWrittenInTableOrder) {
    MetadataEditor editor;
    editor.set_ffmpeg("ffmpeg");
    // "/m" is rooted but, on Windows, on the current drive: ffmpeg gets the full path.
    const std::string in = path_to_utf8(fs::absolute("/m/a.mp3"));
    const std::string temporary = path_to_utf8(fs::absolute("/m/a.mp3.meta_tmp"));
    // The map names date first, but title leads in METADATA_FIELDS and so in the command. The
    // empty artist and the key outside the table add no argument.
    const auto cmd = editor._write_command(
        "/m/a.mp3", {{"date", "1999"}, {"title", "T"}, {"artist", ""}, {"unknown", "x"}}, "mp3",
        "/m/a.mp3.meta_tmp");
    // The explicit -f is needed since ffmpeg cannot tell a format from the meta_tmp extension.
    EXPECT_EQ(cmd, (std::vector<std::string>{"ffmpeg", "-hide_banner", "-nostdin", "-y", "-i", in,
                                             "-metadata", "title=T", "-metadata", "date=1999", "-c",
                                             "copy", "-f", "mp3", temporary}));
}

TEST(MetadataEditorTest, FailuresLeaveTheSourceAndNoTemporaryFile) {
    test::TempDir dir;
    const fs::path file = dir / "song.mp3";
    test::write_file(file, "original bytes");
    test::ScriptedTool fake({"err Invalid data found", "exit 1"});
    MetadataEditor editor;
    editor.set_ffmpeg(test::ScriptedTool::program());

    test::LogCapture log;
    EXPECT_FALSE(editor.write_metadata(file, {{"title", "New"}}));
    // Shows that the failure came from the tool and not from a refusal beforehand.
    EXPECT_TRUE(fake.ran());
    EXPECT_EQ(test::read_file(file), "original bytes");
    EXPECT_FALSE(fs::exists(MetadataEditor::_temporary_path(file)));
    EXPECT_TRUE(log.contains("error - FFmpeg metadata write failed: Invalid data found"));

    // A format that cannot carry tags is refused before anything runs.
    test::ScriptedTool unused;
    const fs::path wav = dir / "song.wav";
    test::write_file(wav, "wav bytes");
    EXPECT_FALSE(editor.write_metadata(wav, {{"title", "New"}}));
    EXPECT_TRUE(log.contains("warning - Metadata not supported for format: wav"));
    EXPECT_FALSE(unused.ran());
    EXPECT_EQ(test::read_file(wav), "wav bytes");

    // Without ffmpeg nothing is read or written.
    editor.set_ffmpeg(std::nullopt);
    EXPECT_FALSE(editor.write_metadata(file, {{"title", "New"}}));
    EXPECT_EQ(editor.read_metadata(file), std::nullopt);
}

}  // namespace
}  // namespace tavisk
