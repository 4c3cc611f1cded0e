#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace tavisk {

// Replaces path with bytes in one step: a reader sees the old file or the whole new one, never
// a part. The bytes go to a uniquely named temporary sibling, which is synced and then renamed
// over path; on any failure the temporary file is removed and path is left as it was. A new
// file gets the usual permissions of a new file; an existing one keeps its permission bits on
// POSIX, while on Windows it takes those the folder gives a new file.
// On failure returns false and, when error is given, says why there.
bool write_file_atomically(const std::filesystem::path& path, std::string_view bytes,
                           std::string* error = nullptr);

}  // namespace tavisk
