#pragma once

// Small pieces the benchmarks share.

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <vector>

namespace tavisk::bench {

inline double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// folder, emptied of what an earlier run left in it.
inline std::filesystem::path fresh_folder(const std::filesystem::path& folder) {
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    return folder;
}

}  // namespace tavisk::bench
