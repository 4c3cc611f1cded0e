/*
 * Reads and writes the tags of media files by running ffprobe and ffmpeg as child processes.
 * Reading parses ffprobe's JSON into a map that holds each key of METADATA_FIELDS. Writing settles
 * the format, builds the ffmpeg command, runs it into a temporary file and then renames that over
 * the source. The steps must keep this order, because the source is touched only by the final
 * rename. Failures come back as an empty optional or false, not as exceptions from the JSON
 * parser.
 */
#include "app/core/metadata.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <system_error>
#include <vector>

#include "app/core/ffmpeg.h"
#include "app/utils/file_utils.h"
#include "app/utils/logger.h"
#include "app/utils/process_runner.h"
#include "app/utils/unicode.h"

namespace tavisk {

namespace fs = std::filesystem;

namespace {

// The temporary file's name says nothing of its container, so ffmpeg is told which muxer keeps
// the source's: the copy replaces the source and must stay what it was.
std::string_view muxer_of(std::string_view format) {
    // The fall-through case returns a view of the argument itself, so the caller's string must
    // outlive the result.
    if (format == "m4a") {
        return "ipod";
    }
    if (format == "aac") {
        return "adts";
    }
    if (format == "opus") {
        return "ogg";
    }
    if (format == "mkv") {
        return "matroska";
    }
    return format;  // mp3, flac, ogg, mp4 name their own muxers
}

// The error_code overload keeps a failed removal from throwing, and a file that was never created
// is no error.
void remove_quietly(const fs::path& path) {
    std::error_code ec;
    fs::remove(path, ec);
}

}  // namespace

// ffmpeg_ is looked up through the member because the parameter has already been moved from. This
// relies on program_dir_ being declared before ffmpeg_ in the class.
MetadataEditor::MetadataEditor(fs::path program_dir)
    : program_dir_(std::move(program_dir)),
      ffmpeg_(locate_ffmpeg_tool("ffmpeg", program_dir_, false)) {}

std::optional<Metadata> MetadataEditor::read_metadata(const fs::path& filepath) const {
    if (!ffmpeg_) {
        return std::nullopt;
    }
    const auto ffprobe = locate_ffmpeg_tool("ffprobe", program_dir_, false);
    if (!ffprobe) {
        return std::nullopt;
    }
    // The arguments are a list, one element each, with the path as an element of its own. "-v
    // quiet" silences ffprobe's own messages, so a nonzero exit below is returned without a log
    // line.
    const auto result = run_process({*ffprobe, "-v", "quiet", "-print_format", "json",
                                     "-show_format", absolute_path_text(filepath)},
                                    READ_TIMEOUT);
    if (!result.started) {
        logger()->error("Failed to read metadata: {}", result.error);
        return std::nullopt;
    }
    if (result.timed_out) {
        logger()->error("Failed to read metadata: ffprobe timed out ({}s limit)",
                        READ_TIMEOUT.count());
        return std::nullopt;
    }
    if (result.exit_code != 0) {
        return std::nullopt;
    }
    nlohmann::json document;
    try {
        document = nlohmann::json::parse(result.std_out);
    } catch (const nlohmann::json::exception& e) {
        logger()->error("Failed to read metadata: {}", e.what());
        return std::nullopt;
    }
    nlohmann::json tags = nlohmann::json::object();
    // Each level is checked for its type before it is entered. A file without tags is still a
    // successful read: tags stays an empty object and every key below gets "".
    if (document.is_object() && document.contains("format") && document["format"].is_object() &&
        document["format"].contains("tags") && document["format"]["tags"].is_object()) {
        tags = document["format"]["tags"];
    }
    Metadata metadata;
    for (const auto& field : METADATA_FIELDS) {
        const std::string key(field.key);
        const auto found = tags.find(key);
        metadata[key] =
            found != tags.end() && found->is_string() ? found->get<std::string>() : std::string();
    }
    return metadata;
}

fs::path MetadataEditor::_temporary_path(const fs::path& filepath) {
    // Appending to the whole name keeps the file in the source's directory, so the later rename
    // stays on one file system: "song.mp3" becomes "song.mp3.meta_tmp".
    fs::path temporary = filepath;
    temporary += ".meta_tmp";
    return temporary;
}

std::vector<std::string> MetadataEditor::_write_command(const fs::path& filepath,
                                                        const Metadata& metadata,
                                                        const std::string& format,
                                                        const fs::path& temporary) const {
    // The fallback name lets the arguments be built even when no ffmpeg was located;
    // write_metadata checks for the tool before it gets here.
    std::vector<std::string> cmd = ffmpeg_command(ffmpeg_.value_or("ffmpeg"));
    // "-y" lets ffmpeg overwrite a leftover temporary file instead of stopping to ask.
    cmd.insert(cmd.end(), {"-y", "-i", absolute_path_text(filepath)});
    for (const auto& field : METADATA_FIELDS) {
        const auto found = metadata.find(std::string(field.key));
        // Empty values add no argument: title "A" with an empty artist yields only "-metadata" and
        // "title=A".
        if (found != metadata.end() && !found->second.empty()) {
            cmd.push_back("-metadata");
            cmd.push_back(std::string(field.key) + "=" + found->second);
        }
    }
    // "-c copy" moves the streams over without re-encoding. Output options must stand before the
    // output path, which therefore comes last.
    cmd.insert(cmd.end(),
               {"-c", "copy", "-f", std::string(muxer_of(format)), absolute_path_text(temporary)});
    return cmd;
}

bool MetadataEditor::write_metadata(const fs::path& filepath, const Metadata& metadata,
                                    const std::string& output_format) const {
    std::error_code ec;
    if (!ffmpeg_ || !fs::is_regular_file(filepath, ec)) {
        return false;
    }
    std::string format = output_format;
    if (format.empty()) {
        // The extension arrives with its dot, so ".MP3" becomes "mp3". A name without an extension
        // stays empty and is refused by the check below.
        format = unicode::to_lower(path_to_utf8(filepath.extension()));
        if (!format.empty()) {
            format.erase(0, 1);
        }
    }
    if (std::find(METADATA_SUPPORTED_FORMATS.begin(), METADATA_SUPPORTED_FORMATS.end(), format) ==
        METADATA_SUPPORTED_FORMATS.end()) {
        logger()->warn("Metadata not supported for format: {}", format);
        return false;
    }
    const fs::path temporary = _temporary_path(filepath);
    const auto result =
        run_process(_write_command(filepath, metadata, format, temporary), WRITE_TIMEOUT);
    if (!result.started || result.timed_out) {
        remove_quietly(temporary);
        logger()->error("Failed to write metadata: {}",
                        result.timed_out ? "FFmpeg timed out (" +
                                               std::to_string(WRITE_TIMEOUT.count()) + "s limit)"
                                         : result.error);
        return false;
    }
    // A zero exit code is not enough: the temporary file must exist too before it may replace the
    // source.
    if (result.exit_code != 0 || !fs::is_regular_file(temporary, ec)) {
        remove_quietly(temporary);
        logger()->error("FFmpeg metadata write failed: {}", ffmpeg_error_text(result.std_err));
        return false;
    }
    fs::rename(temporary, filepath, ec);
    if (ec) {
        remove_quietly(temporary);
        logger()->error("Failed to write metadata: {}", platform::error_text(ec.value()));
        return false;
    }
    return true;
}

// The language guarantees that the static is built once even when threads race here. Every caller
// shares it, so set_ffmpeg on it affects them all.
MetadataEditor& metadata_editor() {
    static MetadataEditor instance;
    return instance;
}

}  // namespace tavisk
