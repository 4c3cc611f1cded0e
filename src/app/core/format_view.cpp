/*
 * Turns analysed formats into the text the format explorer shows: split_formats sorts them into
 * two lists, the row functions fill table cells, and format_details builds the text for one chosen
 * row. In these functions a zero number or an empty string stands for an unknown value. Rows
 * always have the same number of cells and so print a placeholder, while the details leave out
 * several of the unknown lines.
 */
#include "app/core/format_view.h"

#include <array>
#include <charconv>
#include <cmath>
#include <string_view>
#include <utf8proc.h>

#include "app/core/filename_templates.h"
#include "app/utils/unicode.h"

namespace tavisk {

namespace {

std::string or_text(const std::string& value, const char* fallback) {
    return value.empty() ? fallback : value;
}

std::string size_text(long long filesize) {
    return filesize != 0 ? format_filesize(filesize) : "Unknown";
}

std::string kbps_text(double rate) {
    // Ties follow round_half_even, so 128.5 prints as "128 kbps".
    return std::to_string(round_half_even(rate)) + " kbps";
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
    // The cell order has to match the column order given in the header. The frame rate is rounded
    // here, so 29.97 shows as 30, while format_details prints 29.97.
    return {format.format_id,
            upper_case(format.ext),
            or_text(format.resolution, "Unknown"),
            or_text(format.vcodec, "Unknown"),
            or_text(format.acodec, "None"),
            format.fps != 0 ? std::to_string(round_half_even(format.fps)) : "-",
            size_text(format.filesize)};
}

std::vector<std::string> audio_row_cells(const FormatInfo& format) {
    return {format.format_id, upper_case(format.ext), or_text(format.acodec, "Unknown"),
            format.abr != 0 ? kbps_text(format.abr) : "Unknown", size_text(format.filesize)};
}

std::string format_details(const FormatInfo& format, FormatListKind list) {
    std::vector<std::string> lines = {"Format ID: " + format.format_id,
                                      "Extension: " + upper_case(format.ext)};
    if (list == FormatListKind::video) {
        lines.push_back("Resolution: " + or_text(format.resolution, "Unknown"));
        // Both sides must be known, so a lone width or height prints no line.
        if (format.width != 0 && format.height != 0) {
            lines.push_back("Dimensions: " + std::to_string(format.width) + "x" +
                            std::to_string(format.height));
        }
        if (format.fps != 0) {
            lines.push_back("FPS: " + decimal_text(format.fps));
        }
        lines.push_back("Video Codec: " + or_text(format.vcodec, "Unknown"));
        lines.push_back("Audio Codec: " + or_text(format.acodec, "Unknown"));
        if (format.vbr != 0) {
            lines.push_back("Video Bitrate: " + kbps_text(format.vbr));
        }
    } else {
        lines.push_back("Audio Codec: " + or_text(format.acodec, "Unknown"));
        if (format.abr != 0) {
            lines.push_back("Audio Bitrate: " + kbps_text(format.abr));
        }
    }
    if (format.filesize != 0) {
        lines.push_back("File Size: " + format_filesize(format.filesize));
    }
    if (!format.note.empty()) {
        lines.push_back("Note: " + format.note);
    }
    std::string text;
    for (const std::string& line : lines) {
        // The newline goes before each line except the first, so the text has no trailing line
        // break. The first line is never empty, which makes text.empty() a reliable test for it.
        text += text.empty() ? line : "\n" + line;
    }
    return text;
}

}  // namespace tavisk
