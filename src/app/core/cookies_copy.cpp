#include "app/core/cookies_copy.h"

#include <fmt/format.h>
#include <random>

#include "app/core/translation.h"
#include "app/utils/file_utils.h"
#include "app/utils/logger.h"
#include "app/utils/platform.h"

namespace tavisk {

namespace fs = std::filesystem;

namespace {

std::string unreadable(const fs::path& source) {
    return tr_format(
        "The cookies file {path} cannot be read. Choose a cookies file that exists "
        "on the Network tab of Settings, or choose no cookies.",
        fmt::arg("path", path_to_utf8(source)));
}

}  // namespace

CookiesCopy::~CookiesCopy() {
    std::error_code ec;
    if (path_) {
        fs::remove(*path_, ec);
    }
    if (folder_) {
        // The tool may have left its own files beside the copy.
        fs::remove_all(*folder_, ec);
    }
}

std::optional<std::string> CookiesCopy::make(const fs::path& source, const fs::path& folder) {
    std::error_code ec;
    if (!fs::is_regular_file(source, ec)) {
        return unreadable(source);
    }
    std::random_device random;
    return copy_into(source,
                     folder / fmt::format(".tavisk-cookies-{:08x}{:08x}.txt", random(), random()));
}

std::optional<std::string> CookiesCopy::make_private(const fs::path& source,
                                                     const fs::path& temp_root) {
    std::error_code ec;
    if (!fs::is_regular_file(source, ec)) {
        return unreadable(source);
    }
    // Made by this call alone and open to its owner only (0700 on POSIX; under the user's own
    // temporary folder on Windows), so the copy is never readable by others, not even before
    // its own permissions are set.
    const fs::path folder = platform::make_unique_dir(temp_root, "tavisk-cookies-", ec);
    if (ec) {
        logger()->warn("Could not make a folder for a copy of the cookies file in {}: {}",
                       path_to_utf8(temp_root), ec.message());
        return unreadable(source);
    }
    folder_ = folder;
    return copy_into(source, folder / "cookies.txt");
}

std::optional<std::string> CookiesCopy::copy_into(const fs::path& source, const fs::path& copy) {
    std::error_code ec;
    if (!fs::copy_file(source, copy, fs::copy_options::overwrite_existing, ec)) {
        logger()->warn("Could not copy the cookies file {}: {}", path_to_utf8(source),
                       ec.message());
        return unreadable(source);
    }
    path_ = copy;
    fs::permissions(copy, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace,
                    ec);
    return std::nullopt;
}

}  // namespace tavisk
