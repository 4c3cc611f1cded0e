#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "app/core/media_info.h"

// What the format explorer shows of an analysed item's formats, kept apart from the drawing so
// that it can be tested without a display.
namespace tavisk {

// The formats of one item split between the explorer's two lists, each in the tool's order.
struct FormatLists {
    std::vector<FormatInfo> video;
    // Audio-only formats, and any format that has neither video nor audio.
    std::vector<FormatInfo> audio;
};

// Simple (one-to-one) upper-case mapping of each code point, for extensions and format names.
std::string upper_case(std::string_view text);

enum class FormatListKind { video, audio };

// A format carries video unless its vcodec is exactly "none"; an empty vcodec counts as video.
bool has_video(const FormatInfo& format);
FormatLists split_formats(const std::vector<FormatInfo>& formats);

// value rounded to a whole number, a tie going to the even neighbour (2.5 -> 2, 3.5 -> 4).
long long round_half_even(double value);
// The shortest decimal text that reads back as value, never in exponent form: 29.97, 30, 23.976.
std::string decimal_text(double value);

// ID, Extension, Resolution, Video Codec, Audio Codec, FPS, Size.
std::vector<std::string> video_row_cells(const FormatInfo& format);
// ID, Extension, Audio Codec, Bitrate, Size.
std::vector<std::string> audio_row_cells(const FormatInfo& format);

// The detail box's text for a row of the given list, one line per known fact.
std::string format_details(const FormatInfo& format, FormatListKind list);

}  // namespace tavisk
