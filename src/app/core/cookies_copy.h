#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace tavisk {

// A run's own copy of the user's cookies file. The tool writes the cookies it ends with back into
// the file it was given: runs side by side would write over each other and over the user's
// export. The copy is the user's alone to read, and goes when the object does.
class CookiesCopy {
  public:
    CookiesCopy() = default;
    CookiesCopy(const CookiesCopy&) = delete;
    CookiesCopy& operator=(const CookiesCopy&) = delete;
    ~CookiesCopy();

    // A download's copy, in the download's folder under a random name, so two downloads into one
    // folder never share a copy. Nothing when the copy is made; otherwise the sentence for the
    // user.
    std::optional<std::string> make(const std::filesystem::path& source,
                                    const std::filesystem::path& folder);
    // The copy of a run that downloads nothing (an analysis, a playlist's details): in a folder of
    // its own made in temp_root, which only the user can open, and which goes with the copy.
    std::optional<std::string> make_private(const std::filesystem::path& source,
                                            const std::filesystem::path& temp_root);

    const std::optional<std::filesystem::path>& path() const { return path_; }

  private:
    std::optional<std::string> copy_into(const std::filesystem::path& source,
                                         const std::filesystem::path& copy);

    std::optional<std::filesystem::path> path_;
    std::optional<std::filesystem::path> folder_;
};

}  // namespace tavisk
