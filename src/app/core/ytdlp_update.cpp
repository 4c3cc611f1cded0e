#include "app/core/ytdlp_update.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <openssl/evp.h>
#include <sstream>
#include <system_error>

#include "app/core/https_transfer.h"
#include "app/core/release_keys.h"
#include "app/utils/file_utils.h"
#include "app/utils/platform.h"
#include "app/utils/process_runner.h"
#include "app/utils/unicode.h"

namespace tavisk::ytdlp_update {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view USER_AGENT = "Tavisk-Media-Downloader";
constexpr auto TOOL_TIMEOUT = std::chrono::seconds(60);

std::string fetch_small(const std::string& url, std::size_t limit, const std::string& what,
                        const Options& options) {
    net::Transfer transfer;
    std::string body;
    transfer.on_body = [&](std::string_view bytes) {
        if (body.size() + bytes.size() > limit) {
            transfer.failure = "The " + what + " is too large.";
            return false;
        }
        body.append(bytes);
        return true;
    };
    try {
        net::perform(url, options.timeout, options.ca_file, transfer, USER_AGENT);
    } catch (const net::TransferError& error) {
        throw YtdlpUpdateError("The " + what + " could not be downloaded: " + error.what());
    }
    return body;
}

// Fetches url into target and gives the SHA-256 of what arrived.
std::string fetch_file(const std::string& url, const fs::path& target, const Options& options,
                       const ProgressFn& progress, const CancelledFn& cancelled) {
    std::ofstream file(target, std::ios::binary | std::ios::trunc);
    if (!file) {
        throw YtdlpUpdateError("The new yt-dlp could not be written to " + path_to_utf8(target) +
                               ".");
    }
    net::Sha256 digest;
    if (!digest.ok()) {
        throw YtdlpUpdateError("The checksum could not be computed.");
    }
    net::Transfer transfer;
    std::uint64_t done = 0;
    std::uint64_t total = 0;
    const auto stop = [&] {
        if (cancelled && cancelled()) {
            transfer.failure = "Cancelled.";
            return true;
        }
        return false;
    };
    transfer.should_stop = stop;
    transfer.on_headers = [&] {
        if (transfer.content_length && !transfer.content_length->empty()) {
            std::uint64_t length = 0;
            const std::string& text = *transfer.content_length;
            const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), length);
            if (ec != std::errc() || end != text.data() + text.size()) {
                transfer.failure = net::BAD_CONTENT_LENGTH;
                return false;
            }
            if (length > MAX_ASSET_BYTES) {
                transfer.failure = "The new yt-dlp is larger than any release should be.";
                return false;
            }
            total = length;
        }
        return true;
    };
    transfer.on_body = [&](std::string_view bytes) {
        if (stop()) {
            return false;
        }
        if (done + bytes.size() > MAX_ASSET_BYTES) {
            transfer.failure = "The new yt-dlp is larger than any release should be.";
            return false;
        }
        if (!file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()))) {
            transfer.failure = "The new yt-dlp could not be written to " + path_to_utf8(target) +
                               " (is the disk full?).";
            return false;
        }
        digest.update(bytes);
        done += bytes.size();
        if (progress) {
            progress(done, total);
        }
        return true;
    };
    try {
        net::perform(url, options.timeout, options.ca_file, transfer, USER_AGENT);
    } catch (const net::TransferError& error) {
        throw YtdlpUpdateError(transfer.failure == "Cancelled."
                                   ? std::string("Cancelled.")
                                   : std::string("The new yt-dlp could not be downloaded: ") +
                                         error.what());
    }
    file.close();
    if (!file) {
        throw YtdlpUpdateError("The new yt-dlp could not be written to " + path_to_utf8(target) +
                               " (is the disk full?).");
    }
    if (total != 0 && done != total) {
        throw YtdlpUpdateError("The download of the new yt-dlp was cut short.");
    }
    return digest.hex();
}

bool write_bytes(const fs::path& path, std::string_view bytes) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    file.close();
    return static_cast<bool>(file);
}

// Removes the working folder however the update ends.
struct FolderGuard {
    fs::path folder;
    ~FolderGuard() {
        std::error_code ec;
        fs::remove_all(folder, ec);
    }
};

bool is_newer(const std::vector<std::uint64_t>& candidate,
              const std::vector<std::uint64_t>& current) {
    std::vector<std::uint64_t> a = candidate;
    std::vector<std::uint64_t> b = current;
    const std::size_t length = std::max(a.size(), b.size());
    a.resize(length, 0);
    b.resize(length, 0);
    return a > b;
}

std::string gpgv_program() {
    std::error_code ec;
    const fs::path beside =
        platform::executable_dir() / path_from_utf8(platform::executable_name("gpgv"));
    return fs::is_regular_file(beside, ec) ? path_to_utf8(beside) : std::string("gpgv");
}

// Asks the new copy for its version; empty when it does not answer.
std::string answered_version(const fs::path& program) {
    ProcessOptions run;
    run.environment = {{"PYTHONIOENCODING", "utf-8"}, {"PYTHONUTF8", "1"}};
    run.max_captured_bytes = 64 * 1024;
    const RunResult result = run_process({path_to_utf8(program), "--version"}, TOOL_TIMEOUT, run);
    if (!result.started || result.timed_out || result.exit_code != 0) {
        return {};
    }
    return unicode::strip_space(result.std_out);
}

}  // namespace

bool check_due(double last_check, double now) {
    return last_check > now || now - last_check >= CHECK_INTERVAL_SECONDS;
}

ReleaseKey built_in_release_key() {
    return {std::string(RELEASE_KEY_ARMORED), std::string(RELEASE_KEY_FINGERPRINT)};
}

std::string asset_name() {
    return platform::executable_name("yt-dlp");
}

fs::path managed_copy(const fs::path& program_dir) {
    return program_dir / "tools" / path_from_utf8(asset_name());
}

Release parse_release(std::string_view answer, std::string_view asset) {
    nlohmann::json json;
    try {
        json = nlohmann::json::parse(answer);
    } catch (const nlohmann::json::exception&) {
        throw YtdlpUpdateError("The release information is not valid JSON.");
    }
    if (!json.is_object() || !json.contains("tag_name") || !json["tag_name"].is_string() ||
        json["tag_name"].get<std::string>().empty()) {
        throw YtdlpUpdateError("The release information names no release.");
    }
    Release release;
    release.tag = json["tag_name"].get<std::string>();
    const auto address_of = [&](std::string_view name) -> std::string {
        if (!json.contains("assets") || !json["assets"].is_array()) {
            return {};
        }
        for (const auto& entry : json["assets"]) {
            if (entry.is_object() && entry.value("name", std::string()) == name &&
                entry.contains("browser_download_url") &&
                entry["browser_download_url"].is_string()) {
                return entry["browser_download_url"].get<std::string>();
            }
        }
        return {};
    };
    release.asset_url = address_of(asset);
    release.sums_url = address_of(SUMS_NAME);
    release.signature_url = address_of(SIGNATURE_NAME);
    if (release.asset_url.empty()) {
        throw YtdlpUpdateError("The latest release has no " + std::string(asset) +
                               " for this system.");
    }
    if (release.sums_url.empty()) {
        throw YtdlpUpdateError("The latest release has no checksum list.");
    }
    if (release.signature_url.empty()) {
        throw YtdlpUpdateError("The latest release's checksum list is not signed.");
    }
    return release;
}

std::optional<std::vector<std::uint64_t>> version_numbers(std::string_view text) {
    std::vector<std::uint64_t> numbers;
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = text.find('.', start);
        const std::string_view part = text.substr(
            start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        std::uint64_t value = 0;
        const auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
        if (part.empty() || part.size() > 10 || ec != std::errc() ||
            end != part.data() + part.size()) {
            return std::nullopt;
        }
        numbers.push_back(value);
        if (dot == std::string_view::npos) {
            break;
        }
        start = dot + 1;
    }
    if (numbers.size() < 3 || numbers.size() > 4) {
        return std::nullopt;
    }
    return numbers;
}

std::string expected_sha256(std::string_view list, std::string_view asset) {
    std::istringstream lines{std::string(list)};
    std::string line;
    while (std::getline(lines, line)) {
        line = unicode::strip_space(line);
        const std::size_t gap = line.find_first_of(" \t");
        if (gap != 64) {
            continue;
        }
        std::string name = unicode::strip_space(std::string_view(line).substr(gap));
        if (!name.empty() && name.front() == '*') {
            name.erase(0, 1);  // the binary-mode marker of sha256sum
        }
        std::string hash = unicode::ascii_lower(std::string_view(line).substr(0, 64));
        if (name == asset && std::all_of(hash.begin(), hash.end(),
                                         [](unsigned char c) { return std::isxdigit(c) != 0; })) {
            return hash;
        }
    }
    throw YtdlpUpdateError("The release's checksum list has no entry for " + std::string(asset) +
                           ".");
}

std::string dearmor(std::string_view armored) {
    std::istringstream lines{std::string(armored)};
    std::string line;
    std::string base64;
    enum { Before, Headers, Body } where = Before;
    bool ended = false;
    while (std::getline(lines, line)) {
        line = unicode::strip_space(line);
        if (where == Before) {
            if (line == "-----BEGIN PGP PUBLIC KEY BLOCK-----") {
                where = Headers;
            }
        } else if (where == Headers) {
            if (line.empty()) {
                where = Body;
            } else if (line.find(':') == std::string::npos) {
                where = Body;  // no header lines and no blank line before the data
                base64 += line;
            }
        } else if (line.starts_with("-----END PGP PUBLIC KEY BLOCK-----")) {
            ended = true;
            break;
        } else if (!line.starts_with("=")) {  // "=XXXX" is the armor's own checksum
            base64 += line;
        }
    }
    if (!ended || base64.empty() || base64.size() % 4 != 0) {
        throw YtdlpUpdateError("The release key is damaged.");
    }
    std::string bytes(base64.size() / 4 * 3, '\0');
    const int length = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(bytes.data()),
                                       reinterpret_cast<const unsigned char*>(base64.data()),
                                       static_cast<int>(base64.size()));
    if (length < 0) {
        throw YtdlpUpdateError("The release key is damaged.");
    }
    // EVP_DecodeBlock counts the padding's zero bytes too.
    std::size_t padding = 0;
    for (auto it = base64.rbegin(); it != base64.rend() && *it == '=' && padding < 2; ++it) {
        ++padding;
    }
    bytes.resize(static_cast<std::size_t>(length) - padding);
    return bytes;
}

void verify_signature(const fs::path& data, const fs::path& signature, const ReleaseKey& key,
                      const fs::path& work) {
    const fs::path keyring = fs::absolute(work / "release-key.gpg");
    const fs::path home = fs::absolute(work / "gnupg");
    std::error_code ec;
    fs::create_directories(home, ec);
    fs::permissions(home, fs::perms::owner_all, fs::perm_options::replace, ec);
    if (!write_bytes(keyring, dearmor(key.armored))) {
        throw YtdlpUpdateError("The release key could not be written to " + path_to_utf8(keyring) +
                               ".");
    }
    ProcessOptions run;
    run.max_captured_bytes = 256 * 1024;
    const RunResult result =
        run_process({gpgv_program(), "--homedir", path_to_utf8(home), "--status-fd", "1",
                     "--keyring", path_to_utf8(keyring), path_to_utf8(fs::absolute(signature)),
                     path_to_utf8(fs::absolute(data))},
                    TOOL_TIMEOUT, run);
    // gpgv ends with 0 (good), 1 (bad signature) or 2 (anything else it could tell, a
    // signature it cannot read among them, sometimes without a status line). One that did not
    // start, or ended otherwise without a word (a crash), is missing or damaged: the user is
    // told which file and how to restore it rather than that the release is bad.
    const bool gpgv_answered = result.exit_code >= 0 && result.exit_code <= 2;
    if (!result.started ||
        (!result.timed_out && !gpgv_answered &&
         result.std_out.find("[GNUPG:]") == std::string::npos)) {
        const std::string name = platform::executable_name("gpgv");
        throw YtdlpUpdateError("The signature of the release cannot be checked: " + name +
                               " is missing or does not start. " +
                               platform::restore_tool_advice(name));
    }
    // VALIDSIG <signing key's fingerprint> <date> <time> <expiry> <version> <reserved>
    // <algorithm> <hash> <class> <primary key's fingerprint>
    bool valid = false;
    std::istringstream lines(result.std_out);
    std::string line;
    const std::string wanted = unicode::ascii_lower(key.fingerprint);
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::vector<std::string> fields;
        for (std::string word; words >> word;) {
            fields.push_back(unicode::ascii_lower(word));
        }
        if (fields.size() >= 3 && fields[0] == "[gnupg:]" && fields[1] == "validsig" &&
            (fields[2] == wanted || fields.back() == wanted)) {
            valid = true;
        }
    }
    if (result.timed_out || result.exit_code != 0 || !valid) {
        throw YtdlpUpdateError(
            "The release's checksum list does not carry a good signature of the yt-dlp release "
            "key.");
    }
}

Result update(const fs::path& program_dir, const std::string& current_version,
              const Options& options, const ProgressFn& progress, const CancelledFn& cancelled) {
    const std::string answer =
        fetch_small(options.service_url, MAX_ANSWER_BYTES, "release information", options);
    const Release release = parse_release(answer, asset_name());
    const auto latest = version_numbers(release.tag);
    if (!latest) {
        throw YtdlpUpdateError("The latest release's name is not a version: " +
                               unicode::to_valid_utf8(release.tag) + ".");
    }
    if (const auto current = version_numbers(current_version);
        current && !is_newer(*latest, *current)) {
        return {Outcome::UpToDate, current_version, managed_copy(program_dir)};
    }

    const fs::path target = fs::absolute(managed_copy(program_dir));
    std::error_code ec;
    fs::create_directories(target.parent_path(), ec);
    // The download is written in the tools folder itself, so that putting it in place is a
    // rename on one file system.
    const fs::path work = platform::make_unique_dir(target.parent_path(), ".yt-dlp-update-", ec);
    if (ec) {
        throw YtdlpUpdateError("The folder " + path_to_utf8(target.parent_path()) +
                               " cannot be written: " + ec.message() + ".");
    }
    const FolderGuard guard{work};

    const std::string list =
        fetch_small(release.sums_url, MAX_LIST_BYTES, "checksum list", options);
    const std::string signature =
        fetch_small(release.signature_url, MAX_LIST_BYTES, "checksum list's signature", options);
    const fs::path list_file = work / path_from_utf8(SUMS_NAME);
    const fs::path signature_file = work / path_from_utf8(SIGNATURE_NAME);
    if (!write_bytes(list_file, list) || !write_bytes(signature_file, signature)) {
        throw YtdlpUpdateError("The folder " + path_to_utf8(work) + " cannot be written.");
    }
    verify_signature(list_file, signature_file, options.key, work);
    const std::string expected = expected_sha256(list, asset_name());

    const fs::path fresh = work / path_from_utf8(asset_name());
    if (fetch_file(release.asset_url, fresh, options, progress, cancelled) != expected) {
        throw YtdlpUpdateError(
            "The downloaded yt-dlp is damaged (its checksum is not the release's).");
    }
    fs::permissions(fresh,
                    fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                        fs::perms::others_read | fs::perms::others_exec,
                    fs::perm_options::replace, ec);

    // Beside the old copy, then over it; the old copy comes back if the new one does not run.
    const fs::path previous = work / "previous";
    const bool had_copy = fs::exists(target, ec);
    if (had_copy) {
        fs::rename(target, previous, ec);
        if (ec) {
            throw YtdlpUpdateError("The copy in use could not be moved aside: " + ec.message() +
                                   ".");
        }
    }
    fs::rename(fresh, target, ec);
    if (ec) {
        std::error_code ignored;
        if (had_copy) {
            fs::rename(previous, target, ignored);
        }
        throw YtdlpUpdateError("The new yt-dlp could not be put in place: " + ec.message() + ".");
    }
    if (answered_version(target).empty()) {
        std::error_code ignored;
        fs::remove(target, ignored);
        if (had_copy) {
            fs::rename(previous, target, ignored);
        }
        throw YtdlpUpdateError("The new yt-dlp does not start; the copy in use is kept.");
    }
    return {Outcome::Installed, release.tag, target};
}

}  // namespace tavisk::ytdlp_update
