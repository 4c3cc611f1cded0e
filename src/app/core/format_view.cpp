#include "app/core/format_view.h"

#include <array>
#include <charconv>
#include <cmath>
#include <string_view>
#include <utf8proc.h>

#include "app/core/filename_templates.h"
#include "app/core/translation.h"
#include "app/utils/unicode.h"

namespace tavisk {

namespace {

// A value of a format that the site did not give.
std::string unknown() {
    // TRANSLATORS: a property of a media format (its codec, size, resolution) not known.
    return trc("Format", "Unknown");
}

std::string or_unknown(const std::string& value) {
    return value.empty() ? unknown() : value;
}

std::string size_text(long long filesize) {
    return filesize != 0 ? format_filesize(filesize) : unknown();
}

std::string kbps_text(double rate) {
    // TRANSLATORS: a bitrate in kilobits a second.
    return tr_format("{rate} kbps", fmt::arg("rate", round_half_even(rate)));
}

}  // namespace

std::string upper_case(std::string_view text) {
    std::u32string code_points = unicode::decode_utf8(text);
    // The mapping needs whole code points, so the text is decoded first; changing single bytes
    // would break multi-byte characters.
    for (char32_t& cp : code_points) {
        cp = static_cast<char32_t>(utf8proc_toupper(static_cast<utf8proc_int32_t>(cp)));
    }
    return unicode::encode_utf8(code_points);
}

bool has_video(const FormatInfo& format) {
    return format.vcodec != "none";
}

FormatLists split_formats(const std::vector<FormatInfo>& formats) {
    FormatLists lists;
    for (const FormatInfo& format : formats) {
        (has_video(format) ? lists.video : lists.audio).push_back(format);
    }
    return lists;
}

long long round_half_even(double value) {
    const double nearest = std::round(value);  // ties away from zero
    // A fraction of exactly one half is a tie. Halving it leaves .25 or .75, which std::round
    // cannot tie on, and doubling gives an even number: 2.5 becomes 1.25, 1, then 2, and 3.5
    // becomes 1.75, 2, then 4.
    if (std::fabs(value - std::trunc(value)) == 0.5) {
        return static_cast<long long>(2.0 * std::round(value / 2.0));
    }
    return static_cast<long long>(nearest);
}

std::string decimal_text(double value) {
    std::array<char, 400> buffer{};  // room for the longest fixed form of a double
    const auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                         std::chars_format::fixed);
    // std::to_chars writes no terminating zero, so the string must be cut at the end pointer it
    // returns.
    return ec == std::errc() ? std::string(buffer.data(), end) : std::string();
}

std::vector<std::string> video_row_cells(const FormatInfo& format) {
    return {format.format_id, upper_case(format.ext), or_unknown(format.resolution),
            or_unknown(format.vcodec),
            // TRANSLATORS: a video format that carries no sound.
            format.acodec.empty() ? trc("Audio codec", "None") : format.acodec,
            format.fps != 0 ? std::to_string(round_half_even(format.fps)) : "-",
            size_text(format.filesize)};
}

std::vector<std::string> audio_row_cells(const FormatInfo& format) {
    return {format.format_id, upper_case(format.ext), or_unknown(format.acodec),
            format.abr != 0 ? kbps_text(format.abr) : unknown(), size_text(format.filesize)};
}

std::string format_details(const FormatInfo& format, FormatListKind list) {
    // The lines of the details box, each a label and its value.
    const auto value = [](const std::string& text) { return fmt::arg("value", text); };
    std::vector<std::string> lines = {
        tr_format("Format ID: {value}", value(format.format_id)),
        tr_format("Extension: {value}", value(upper_case(format.ext)))};
    if (list == FormatListKind::video) {
        lines.push_back(tr_format("Resolution: {value}", value(or_unknown(format.resolution))));
        if (format.width != 0 && format.height != 0) {
            // TRANSLATORS: the width and height of a video in pixels.
            lines.push_back(tr_format("Dimensions: {width}x{height}",
                                      fmt::arg("width", format.width),
                                      fmt::arg("height", format.height)));
        }
        if (format.fps != 0) {
            // TRANSLATORS: frames per second.
            lines.push_back(tr_format("FPS: {value}", value(decimal_text(format.fps))));
        }
        lines.push_back(tr_format("Video Codec: {value}", value(or_unknown(format.vcodec))));
        lines.push_back(tr_format("Audio Codec: {value}", value(or_unknown(format.acodec))));
        if (format.vbr != 0) {
            lines.push_back(tr_format("Video Bitrate: {value}", value(kbps_text(format.vbr))));
        }
    } else {
        lines.push_back(tr_format("Audio Codec: {value}", value(or_unknown(format.acodec))));
        if (format.abr != 0) {
            lines.push_back(tr_format("Audio Bitrate: {value}", value(kbps_text(format.abr))));
        }
    }
    if (format.filesize != 0) {
        lines.push_back(tr_format("File Size: {value}", value(format_filesize(format.filesize))));
    }
    if (!format.note.empty()) {
        // TRANSLATORS: {value} is the site's own note on the format, in its language.
        lines.push_back(tr_format("Note: {value}", value(format.note)));
    }
    std::string text;
    for (const std::string& line : lines) {
        text += text.empty() ? line : "\n" + line;
    }
    return text;
}

}  // namespace tavisk
