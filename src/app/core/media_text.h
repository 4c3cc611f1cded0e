#pragma once

#include <string>

#include "app/core/media_info.h"

namespace tavisk {

// Everything known about an analysed item as one plain text, for the media information dialog.
// A screen reader reads it line by line, so every fact sits on a line of its own. Lines are
// joined by "\n", with none after the last.
std::string media_info_text(const MediaInfo& info);

}  // namespace tavisk
