/*
 * Linear search over a list of texts, turning the iterator it finds into a position counted from
 * zero.
 */
#include "app/constants.h"

#include <algorithm>

namespace tavisk {

std::optional<std::size_t> index_of(std::span<const std::string_view> list, std::string_view text) {
    const auto it = std::find(list.begin(), list.end(), text);
    if (it == list.end()) {
        return std::nullopt;
    }
    return static_cast<std::size_t>(it - list.begin());
}

}  // namespace tavisk
