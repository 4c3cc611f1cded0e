#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

// A copy of yt-dlp of the program's own, in tools/ beside the executable: the publisher's
// latest release, installed only when its SHA-256 is in the release's checksum list and that
// list carries a good signature of the publisher's release key, which the program carries.
// Nothing here logs or shows anything; every failure is a YtdlpUpdateError whose message is one
// plain sentence, and the copy in use is then left as it was.
namespace tavisk::ytdlp_update {

// The publisher's "latest release" answer.
inline constexpr std::string_view RELEASE_SERVICE_URL =
    "https://api.github.com/repos/yt-dlp/yt-dlp/releases/latest";
inline constexpr std::string_view RELEASE_KEY_FINGERPRINT =
    "AC0CBBE6848D6A873464AF4E57CF65933B5A7581";
inline constexpr std::string_view SUMS_NAME = "SHA2-256SUMS";
inline constexpr std::string_view SIGNATURE_NAME = "SHA2-256SUMS.sig";

// Limits on what a server may make us hold or write. The release answer lists some twenty
// assets (a few tens of kilobytes); the largest asset, the Windows program, is under 20 MB.
inline constexpr std::size_t MAX_ANSWER_BYTES = 2 * 1024 * 1024;
inline constexpr std::size_t MAX_LIST_BYTES = 64 * 1024;
inline constexpr std::uint64_t MAX_ASSET_BYTES = 256ull * 1024 * 1024;

class YtdlpUpdateError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// An OpenPGP public key (armored) and the fingerprint of the primary key that must have made
// the signature.
struct ReleaseKey {
    std::string armored;
    std::string fingerprint;
};
ReleaseKey built_in_release_key();

// Where the release service is and whom to trust. The program always uses the defaults; tests
// give a local service, its CA and a key of their own.
struct Options {
    std::string service_url = std::string(RELEASE_SERVICE_URL);
    std::optional<std::filesystem::path> ca_file;
    ReleaseKey key = built_in_release_key();
    int timeout = 30;  // seconds, per blocking network step
};

struct Release {
    std::string tag;
    std::string asset_url;
    std::string sums_url;
    std::string signature_url;
};

// The asset of this platform: "yt-dlp" (the Python zip application) or "yt-dlp.exe".
std::string asset_name();
// tools/<asset name> in program_dir.
std::filesystem::path managed_copy(const std::filesystem::path& program_dir);

// The release answer's tag and the addresses of the asset, the checksum list and its
// signature; throws when the answer is not JSON or lacks one of them.
Release parse_release(std::string_view answer, std::string_view asset);
// "2026.12.01" -> {2026, 12, 1}; "2023.03.04.1" has four numbers. Nothing for any other text.
std::optional<std::vector<std::uint64_t>> version_numbers(std::string_view text);
// The hash the checksum list gives for asset (lines "<64 hex digits>  <name>"); throws when
// the list has no line for it.
std::string expected_sha256(std::string_view list, std::string_view asset);
// The key's binary packets, from its ASCII armor; throws on a damaged armor.
std::string dearmor(std::string_view armored);

// Checks signature over data with gpgv and a keyring holding only key, in work (an empty
// folder of ours); throws unless the signature is good and made by key.fingerprint.
void verify_signature(const std::filesystem::path& data, const std::filesystem::path& signature,
                      const ReleaseKey& key, const std::filesystem::path& work);

inline constexpr double CHECK_INTERVAL_SECONDS = 24 * 60 * 60;

// Whether the automatic check is due: a day after the last one, or at once when the last one
// lies in the future (the clock was set back). Times in seconds since 1970.
bool check_due(double last_check, double now);

enum class Outcome { Installed, UpToDate };
struct Result {
    Outcome outcome = Outcome::UpToDate;
    std::string version;  // the latest release's tag
    std::filesystem::path path;
};

using ProgressFn = std::function<void(std::uint64_t done, std::uint64_t total)>;
using CancelledFn = std::function<bool()>;

// Asks the release service for the latest release and, when it is newer than current_version
// (the copy in use; empty or not a version when there is none), installs it as
// managed_copy(program_dir): written beside the old copy, renamed over it, and kept only when
// it answers --version. An older or equal release is never installed.
Result update(const std::filesystem::path& program_dir, const std::string& current_version,
              const Options& options = {}, const ProgressFn& progress = {},
              const CancelledFn& cancelled = {});

}  // namespace tavisk::ytdlp_update
