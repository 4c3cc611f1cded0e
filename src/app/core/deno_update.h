#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "app/core/ytdlp_update.h"

// The program's own Deno, in tools/ beside its yt-dlp: the publisher's latest release, taken
// only when its SHA-256 is the one the release publishes beside the asset (".sha256sum"). The
// publisher signs nothing, so this proves only that the file is the one the release lists,
// fetched over HTTPS from the release host. Every failure is a DenoUpdateError whose message is
// one plain sentence, and the copy in use is then left as it was.
namespace tavisk::deno_update {

inline constexpr std::string_view RELEASE_SERVICE_URL =
    "https://api.github.com/repos/denoland/deno/releases/latest";

// The zipped program is some 45 MB and unpacked some 120 MB today.
inline constexpr std::uint64_t MAX_ASSET_BYTES = 256ull * 1024 * 1024;
inline constexpr std::uint64_t MAX_PROGRAM_BYTES = 512ull * 1024 * 1024;

class DenoUpdateError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The program always uses the defaults; tests give a local service and its CA.
struct Options {
    std::string service_url = std::string(RELEASE_SERVICE_URL);
    std::optional<std::filesystem::path> ca_file;
    int timeout = 30;  // seconds, per blocking network step
};

// This platform's asset: "deno-x86_64-unknown-linux-gnu.zip", "deno-x86_64-pc-windows-msvc.zip"
// (never the "denort-" ones, which run only compiled programs).
std::string asset_name();

struct Release {
    std::string tag;  // "v2.5.6"
    std::string asset_url;
    std::string sums_url;  // the asset's ".sha256sum"
};
// Throws when the answer is not JSON, names no release or lacks the asset or its checksum.
Release parse_release(std::string_view answer, std::string_view asset);
// The hash in an asset's ".sha256sum": sha256sum's "<hash>  <name>" line (whose name must be
// the asset's) or the "Hash : <HASH>" form that Windows' Get-FileHash writes; throws when the
// text holds none, or more than one.
std::string expected_sha256(std::string_view text, std::string_view asset);

using Outcome = ytdlp_update::Outcome;
struct Result {
    Outcome outcome = Outcome::UpToDate;
    std::string version;  // "2.5.6"
    std::filesystem::path path;
};

// Asks the release service for the latest release and, when it is newer than current_version
// (the managed copy's, empty when there is none), installs it as js_runtime::managed_copy(
// data_dir): unpacked beside the old copy, renamed over it, and kept only when it answers
// --version at or above Deno's minimum; otherwise the old copy comes back.
Result update(const std::filesystem::path& data_dir, const std::string& current_version,
              const Options& options = {}, const ytdlp_update::ProgressFn& progress = {},
              const ytdlp_update::CancelledFn& cancelled = {});

}  // namespace tavisk::deno_update
