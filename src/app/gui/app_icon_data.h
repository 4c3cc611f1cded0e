#pragma once

#include <cstddef>

namespace tavisk {

// The application icon's PNG renders, smallest first, carried in the program (made by the
// build from data/icons).
struct IconPng {
    const unsigned char* data;
    std::size_t size;
};
extern const IconPng APP_ICON_PNGS[];
extern const std::size_t APP_ICON_PNG_COUNT;

}  // namespace tavisk
