#pragma once

#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// What the updates of the program's own tools (yt-dlp, Deno) share: fetching a publisher's
// release files over HTTPS within a size, a work folder beside the copy in use, and putting a
// checked file in its place with the old copy back when the new one is refused. Every failure
// is thrown as the calling update's own error, one plain sentence naming the tool.
namespace tavisk::release_download {

// The tool being fetched, as it is named in the sentences ("The new yt-dlp could not ..."), the
// largest download that any release of it should be, and how its update's error is made.
struct Subject {
    std::string name;
    std::uint64_t max_bytes = 0;
    std::exception_ptr (*error)(const std::string& sentence) = nullptr;

    [[noreturn]] void fail(const std::string& sentence) const;
};

// The error type E of an update, for Subject::error.
template <class E>
std::exception_ptr error_of(const std::string& sentence) {
    return std::make_exception_ptr(E(sentence));
}

// Where to connect and whom to trust: the update's own options.
struct Connection {
    int timeout = 30;  // seconds, per blocking network step
    const std::optional<std::filesystem::path>& ca_file;
};

using ProgressFn = std::function<void(std::uint64_t done, std::uint64_t total)>;
using CancelledFn = std::function<bool()>;

// A small file (the release answer, a checksum list) held in memory, at most limit bytes;
// what ("release information") names it in the sentences.
std::string fetch_small(const std::string& url, std::size_t limit, const std::string& what,
                        const Connection& connection, const Subject& subject);

// Fetches url into target (a new file), at most subject.max_bytes, and gives the SHA-256 of
// what arrived. Cancelling throws "Cancelled.".
std::string fetch_file(const std::string& url, const std::filesystem::path& target,
                       const Connection& connection, const Subject& subject,
                       const ProgressFn& progress, const CancelledFn& cancelled);

// A publisher's "latest release" answer: its tag and the address of each asset by name.
struct ReleaseAnswer {
    std::string tag;
    std::map<std::string, std::string> assets;
};
// Throws when the answer is not JSON or names no release; assets without a name or an address
// are left out.
ReleaseAnswer read_release_answer(std::string_view answer, const Subject& subject);

// Whether the candidate version comes after the current one; missing trailing numbers count as
// zero ({2, 5} is {2, 5, 0}).
bool is_newer(const std::vector<std::uint64_t>& candidate,
              const std::vector<std::uint64_t>& current);

// A new work folder named prefix... inside folder (made when missing), on the same file system
// as the copy in use so that putting the new one in place is a rename. Removed with everything
// in it when the object goes, however the update ends, and folder with it when this made it and
// nothing was put there.
class WorkFolder {
  public:
    WorkFolder(const std::filesystem::path& folder, const std::string& prefix,
               const Subject& subject);
    ~WorkFolder();
    WorkFolder(const WorkFolder&) = delete;
    WorkFolder& operator=(const WorkFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path made_folder_;
    std::filesystem::path path_;
};

// Gives the answer of a new copy: empty when it is accepted, else the sentence that refuses it.
using Judge = std::function<std::string(const std::filesystem::path& program)>;

// Makes fresh (in work) runnable and renames it to target, the old copy moved aside into work
// first; then asks judge about target, and when it refuses, removes target, puts the old copy
// back and throws judge's sentence.
void put_in_place(const std::filesystem::path& fresh, const std::filesystem::path& target,
                  const std::filesystem::path& work, const Subject& subject, const Judge& judge);

}  // namespace tavisk::release_download
