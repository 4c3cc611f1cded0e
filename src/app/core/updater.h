#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/https_transfer.h"
#include "app/utils/app_folders.h"
#include "app/utils/platform.h"

// The self-update without any user interface: read the maker's manifest, fetch and verify the
// archive, unpack it safely and hand over to a script that replaces the program once it has
// quit. Nothing here logs or shows anything; every failure is an UpdateError whose message the
// caller shows as it stands.
namespace tavisk::update {

using Json = nlohmann::ordered_json;

inline constexpr std::string_view USER_AGENT = "Tavisk-Updater/1.0";
inline constexpr int CHECK_TIMEOUT = 10;     // seconds, per blocking network step
inline constexpr int DOWNLOAD_TIMEOUT = 30;  // seconds, per blocking network step
using net::CHUNK_SIZE;                       // at most this much per progress step
// The most an update download may bring, whatever the manifest and the server say: far above the
// largest release (the Windows zip, which grows with the tools it carries), far below what would
// fill a disk.
inline constexpr std::uint64_t MAX_UPDATE_BYTES = std::uint64_t{512} << 20;

// Where the maker publishes the manifest: https://tavisk.org/updates/tavisk-media-downloader.json
// unless the build was aimed elsewhere (-DTAVISK_UPDATE_MANIFEST_URL, a staging server).
extern const std::string_view MANIFEST_URL;
inline const std::string EXE_NAME = platform::executable_name("Tavisk-Media-Downloader");
// Names in the program folder that hold the user's own data, and the setup's marker, which says
// how the folder came to be; an update never replaces them, nor brings a marker to a copy that
// had none.
inline const std::vector<std::string> KEEP = {"config", "media", "tavisk.log", SETUP_MARKER};

// The manifest signing key built in with -DTAVISK_UPDATE_PUBLIC_KEY=<base64>; empty in a build
// made without one, which can then verify no update.
std::string_view built_in_public_key();
// True in a build made for distribution (-DTAVISK_RELEASE=ON). A development build run from
// its build tree never replaces itself.
bool is_distributed_build();

class UpdateError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// How a request is made. The application always uses the system's certificate store and the
// public key built into it; tests give a CA file and a key of their own.
struct TransferOptions {
    std::optional<std::filesystem::path> ca_file;
    // Base64 of the raw 32-byte Ed25519 public key that signs manifests. Empty: the key built
    // into the application (which may itself be empty, and then nothing can be verified).
    std::string public_key;
    // The most an update download may bring; tests lower it.
    std::uint64_t max_download_bytes = MAX_UPDATE_BYTES;
};

// Every maximal run of decimal digits in the version's text form (a number in its shortest
// decimal form), in order.
std::vector<std::uint64_t> version_tuple(const Json& version);
// True when remote's numbers, padded with zeros to the longer length, come after local's.
bool is_newer(const Json& remote, const Json& local);

// The manifest when it offers a version newer than current_version, else nothing.
std::optional<Json> check(const std::string& manifest_url, const std::string& current_version,
                          int timeout = CHECK_TIMEOUT, const TransferOptions& options = {});

using ProgressFn = std::function<void(std::uint64_t done, std::uint64_t total)>;
using CancelledFn = std::function<bool()>;
// Fetches the archive the manifest names into a new "tavisk-update-" folder and verifies it;
// returns its path.
std::filesystem::path download(const Json& info, const ProgressFn& progress = {},
                               const CancelledFn& cancelled = {}, int timeout = DOWNLOAD_TIMEOUT,
                               const TransferOptions& options = {});

// The first folder under root (root itself first, then depth first in path order) that holds a
// regular file named exe_name.
std::filesystem::path _program_folder_in(const std::filesystem::path& root,
                                         const std::string& exe_name);

// Unpacks the archive into a new "tavisk-install-" folder and starts the install script, which
// waits for this process (and its parent) to end, copies the program over app_dir without
// touching the names in keep, starts the program again and deletes the archive. The caller
// quits after it returns. An empty app_dir means the running executable's folder.
void install(const std::filesystem::path& zip_path, const std::string& exe_name,
             const std::vector<std::string>& keep, const std::filesystem::path& app_dir = {});

}  // namespace tavisk::update
