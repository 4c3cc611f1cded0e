/*
 * Brings the program's own copy of yt-dlp up to the latest release, and holds the steps that takes
 * as free functions without lasting state. update drives them: the release answer gives a tag and
 * three addresses, the tag is compared with the version in use, and then the checksum list and its
 * signature are fetched into a work folder. The order after that matters: verify_signature must
 * accept the list before expected_sha256 reads a hash from it, and the program's download must
 * match that hash before it replaces the old copy. A step that fails throws YtdlpUpdateError with
 * a translated text, which ends the update.
 */
#include "app/core/ytdlp_update.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <fstream>
#include <memory>
#include <openssl/evp.h>
#include <sstream>
#include <system_error>

#include "app/core/release_download.h"
#include "app/core/release_keys.h"
#include "app/core/translation.h"
#include "app/utils/file_utils.h"
#include "app/utils/platform.h"
#include "app/utils/process_runner.h"
#include "app/utils/unicode.h"

namespace tavisk::ytdlp_update {

namespace fs = std::filesystem;

namespace {

// Limits each run of gpgv and of the new copy's version query. Running into it counts as a failure
// in both: the signature is refused, or the new copy is taken as not starting.
constexpr auto TOOL_TIMEOUT = std::chrono::seconds(60);

// Built on the first call and kept until the program ends, so the reference handed to the
// release_download helpers stays valid.
const release_download::Subject& subject() {
    static const release_download::Subject ytdlp{"yt-dlp", MAX_ASSET_BYTES,
                                                 &release_download::error_of<YtdlpUpdateError>};
    return ytdlp;
}

release_download::Connection connection(const Options& options) {
    return {options.timeout, options.ca_file};
}

std::string fetch_small(const std::string& url, std::size_t limit, const std::string& what,
                        const Options& options) {
    return release_download::fetch_small(url, limit, what, connection(options), subject());
}

// Binary mode keeps the bytes exactly as fetched; a newline translated on the way to disk would
// make the signature check fail. The stream is closed before its state is read, so an error that
// shows only when the last buffer is flushed still gives false, as does a file that did not open.
bool write_bytes(const fs::path& path, std::string_view bytes) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    file.close();
    return static_cast<bool>(file);
}

std::string gpgv_program() {
    std::error_code ec;
    // A gpgv beside our executable comes first. Without one the bare name is returned, which
    // leaves finding it to the start of the process. The error code keeps a failed lookup from
    // throwing; it then counts as no file.
    const fs::path beside =
        platform::executable_dir() / path_from_utf8(platform::executable_name("gpgv"));
    return fs::is_regular_file(beside, ec) ? path_to_utf8(beside) : std::string("gpgv");
}

// Asks the new copy for its version; empty when it does not answer.
std::string answered_version(const fs::path& program) {
    ProcessOptions run;
    // The tool is a Python program, and these make it write UTF-8 whatever the locale is.
    run.environment = {{"PYTHONIOENCODING", "utf-8"}, {"PYTHONUTF8", "1"}};
    run.max_captured_bytes = 64 * 1024;
    const RunResult result = run_process({path_to_utf8(program), "--version"}, TOOL_TIMEOUT, run);
    // Text printed by a run that failed or ran out of time is not taken for a version.
    if (!result.started || result.timed_out || result.exit_code != 0) {
        return {};
    }
    return unicode::strip_space(result.std_out);
}

}  // namespace

// A last check that lies in the future, as after the clock was set back, counts as due. With
// last_check 5000 and now 4000 the difference is -1000, and without the first test no check would
// come until the clock had caught up.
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

// Refuses a release that lacks the program, the checksum list or the list's signature, so update
// stops before downloading anything it would have no means to check.
Release parse_release(std::string_view answer, std::string_view asset) {
    const release_download::ReleaseAnswer found =
        release_download::read_release_answer(answer, subject());
    // Gives an empty text for a name the release does not have; the tests below turn that into an
    // error naming what is missing.
    const auto address_of = [&](std::string_view name) -> std::string {
        const auto it = found.assets.find(std::string(name));
        return it == found.assets.end() ? std::string() : it->second;
    };
    Release release;
    release.tag = found.tag;
    release.asset_url = address_of(asset);
    release.sums_url = address_of(SUMS_NAME);
    release.signature_url = address_of(SIGNATURE_NAME);
    if (release.asset_url.empty()) {
        // TRANSLATORS: {file} is the name of a file of the release.
        throw YtdlpUpdateError(tr_format("The latest release has no {file} for this system.",
                                         fmt::arg("file", asset)));
    }
    if (release.sums_url.empty()) {
        throw YtdlpUpdateError(tr("The latest release has no checksum list."));
    }
    if (release.signature_url.empty()) {
        throw YtdlpUpdateError(tr("The latest release's checksum list is not signed."));
    }
    return release;
}

// Reads three or four numbers separated by dots: "2025.01.15" gives 2025, 1, 15, so leading zeros
// do not matter in a comparison. "2025.01", "v1.2.3" and "1.2.3." give nothing, the last because
// an empty part follows its final dot.
std::optional<std::vector<std::uint64_t>> version_numbers(std::string_view text) {
    std::vector<std::uint64_t> numbers;
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = text.find('.', start);
        const std::string_view part = text.substr(
            start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        std::uint64_t value = 0;
        const auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
        // from_chars stops at the first character that is not a digit and still reports success,
        // so "15rc" is caught only by comparing the end. Ten digits at most always fit in 64 bits.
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

// Returns the hash in lower case, as update compares it as plain text with the one computed during
// the download. The first well-formed line whose name is exactly asset decides.
std::string expected_sha256(std::string_view list, std::string_view asset) {
    std::istringstream lines{std::string(list)};
    std::string line;
    while (std::getline(lines, line)) {
        line = unicode::strip_space(line);
        const std::size_t gap = line.find_first_of(" \t");
        // A SHA-256 is 64 hex digits, so the first blank must come at index 64. Empty lines, lines
        // without a blank and hashes of other lengths are passed over, not treated as errors.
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
    throw YtdlpUpdateError(
        // TRANSLATORS: {file} is the name of a file of the release.
        tr_format("The release's checksum list has no entry for {file}.", fmt::arg("file", asset)));
}

// Turns the armored key into the binary form that verify_signature writes as gpgv's keyring. Lines
// before the BEGIN line are skipped, then header lines up to a blank one, and the rest is joined
// into one base64 text.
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
                // This line is already data, so it must be kept here; the next round reads a new
                // one.
                base64 += line;
            }
        } else if (line.starts_with("-----END PGP PUBLIC KEY BLOCK-----")) {
            ended = true;
            break;
        } else if (!line.starts_with("=")) {  // "=XXXX" is the armor's own checksum
            base64 += line;
        }
    }
    // A missing END line means the text was cut off, even if what came before would decode. Base64
    // comes in groups of four characters, so any other length is damage too.
    if (!ended || base64.empty() || base64.size() % 4 != 0) {
        throw YtdlpUpdateError(tr("The release key is damaged."));
    }
    // Every four characters become three bytes. "QUI=" gives a buffer of 3 and a decoded length of
    // 3; its one "=" is then taken off, which leaves the 2 bytes "AB".
    std::string bytes(base64.size() / 4 * 3, '\0');
    const int length = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(bytes.data()),
                                       reinterpret_cast<const unsigned char*>(base64.data()),
                                       static_cast<int>(base64.size()));
    if (length < 0) {
        throw YtdlpUpdateError(tr("The release key is damaged."));
    }
    // EVP_DecodeBlock counts the padding's zero bytes too.
    std::size_t padding = 0;
    for (auto it = base64.rbegin(); it != base64.rend() && *it == '=' && padding < 2; ++it) {
        ++padding;
    }
    bytes.resize(static_cast<std::size_t>(length) - padding);
    return bytes;
}

// Returns only when signature is a good one over data made by key, and throws otherwise. work must
// exist and be writable, as the keyring and an empty home folder for gpgv are made in it.
void verify_signature(const fs::path& data, const fs::path& signature, const ReleaseKey& key,
                      const fs::path& work) {
    // Absolute, because gpgv looks for a keyring named without a slash in its home folder and not
    // in the current one.
    const fs::path keyring = fs::absolute(work / "release-key.gpg");
    const fs::path home = fs::absolute(work / "gnupg");
    std::error_code ec;
    // Errors of these two calls are not reported here; a work folder that cannot be written shows
    // when the keyring is written next.
    fs::create_directories(home, ec);
    fs::permissions(home, fs::perms::owner_all, fs::perm_options::replace, ec);
    if (!write_bytes(keyring, dearmor(key.armored))) {
        throw YtdlpUpdateError(tr_format("The release key could not be written to {path}.",
                                         fmt::arg("path", path_to_utf8(keyring))));
    }
    ProcessOptions run;
    run.max_captured_bytes = 256 * 1024;
    // "--status-fd 1" sends the machine-readable status lines to standard output, where they are
    // searched below. The detached signature goes before the data it covers.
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
    if (!result.started || (!result.timed_out && !gpgv_answered &&
                            result.std_out.find("[GNUPG:]") == std::string::npos)) {
        const std::string name = platform::executable_name("gpgv");
        // TRANSLATORS: {program} is the file name of gpgv, the signature checker.
        throw YtdlpUpdateError(tr_format("The signature of the release cannot be checked: "
                                         "{program} is missing or does not start.",
                                         fmt::arg("program", name)) +
                               " " + platform::restore_tool_advice(name));
    }
    // VALIDSIG <signing key's fingerprint> <date> <time> <expiry> <version> <reserved>
    // <algorithm> <hash> <class> <primary key's fingerprint>
    bool valid = false;
    std::istringstream lines(result.std_out);
    std::string line;
    // Both sides are put in lower case, so the case in which a fingerprint is written does not
    // matter. The keywords below are in lower case for the same reason.
    const std::string wanted = unicode::ascii_lower(key.fingerprint);
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::vector<std::string> fields;
        for (std::string word; words >> word;) {
            fields.push_back(unicode::ascii_lower(word));
        }
        // Either fingerprint may match: a release signed with a subkey names that subkey in the
        // third field and the primary key in the last. The size test comes first, as short lines
        // have no third field.
        if (fields.size() >= 3 && fields[0] == "[gnupg:]" && fields[1] == "validsig" &&
            (fields[2] == wanted || fields.back() == wanted)) {
            valid = true;
        }
    }
    // All three are needed. The exit code alone does not say which key signed, and a matching line
    // alone could come from a run that was stopped or that failed on something else.
    if (result.timed_out || result.exit_code != 0 || !valid) {
        throw YtdlpUpdateError(
            tr("The release's checksum list does not carry a good signature of the yt-dlp "
               "release key."));
    }
}

// Leaves the copy in use alone until the new one has passed the signature and checksum tests. The
// caller gets UpToDate with the version it passed in, or Installed with the release's tag;
// failures come as exceptions.
Result update(const fs::path& program_dir, const std::string& current_version,
              const Options& options, const ProgressFn& progress, const CancelledFn& cancelled) {
    const std::string answer =
        // TRANSLATORS: fills {what} in "The {what} is too large." and "The {what} could not be
        // downloaded: {reason}".
        fetch_small(options.service_url, MAX_ANSWER_BYTES, tr("release information"), options);
    const Release release = parse_release(answer, asset_name());
    const auto latest = version_numbers(release.tag);
    if (!latest) {
        throw YtdlpUpdateError(tr_format("The latest release's name is not a version: {name}.",
                                         fmt::arg("name", unicode::to_valid_utf8(release.tag))));
    }
    // A current version that cannot be read, an empty one among them, does not stop the update:
    // the latest release is then installed.
    if (const auto current = version_numbers(current_version);
        current && !release_download::is_newer(*latest, *current)) {
        return {Outcome::UpToDate, current_version, managed_copy(program_dir)};
    }

    const fs::path target = fs::absolute(managed_copy(program_dir));
    // Made in the target's own folder, so that moving the new program into place need not cross
    // from one file system to another.
    const release_download::WorkFolder work_folder(target.parent_path(), ".yt-dlp-update-",
                                                   subject());
    const fs::path& work = work_folder.path();

    const std::string list =
        // TRANSLATORS: fills {what} in "The {what} is too large." and "The {what} could not be
        // downloaded: {reason}".
        fetch_small(release.sums_url, MAX_LIST_BYTES, tr("checksum list"), options);
    const std::string signature =
        // TRANSLATORS: fills {what} in "The {what} is too large." and "The {what} could not be
        // downloaded: {reason}".
        fetch_small(release.signature_url, MAX_LIST_BYTES, tr("checksum list's signature"),
                    options);
    const fs::path list_file = work / path_from_utf8(SUMS_NAME);
    const fs::path signature_file = work / path_from_utf8(SIGNATURE_NAME);
    if (!write_bytes(list_file, list) || !write_bytes(signature_file, signature)) {
        throw YtdlpUpdateError(tr_format("The folder {folder} cannot be written.",
                                         fmt::arg("folder", path_to_utf8(work))));
    }
    // Must stay ahead of expected_sha256: until the signature is accepted, the list is just a
    // download and its hashes prove nothing. The text read next is the same one that was written
    // to list_file.
    verify_signature(list_file, signature_file, options.key, work);
    const std::string expected = expected_sha256(list, asset_name());

    const fs::path fresh = work / path_from_utf8(asset_name());
    // The program itself is fetched last, after the small files have been accepted. It goes into
    // the work folder, so a wrong checksum or a broken download leaves the target untouched.
    if (release_download::fetch_file(release.asset_url, fresh, connection(options), subject(),
                                     progress, cancelled) != expected) {
        throw YtdlpUpdateError(
            tr("The downloaded yt-dlp is damaged (its checksum is not the release's)."));
    }
    // Beside the old copy, then over it; the old copy comes back if the new one does not run.
    release_download::put_in_place(fresh, target, work, subject(), [](const fs::path& program) {
        // An empty text means the program runs; any other is the message for the user.
        return answered_version(program).empty()
                   ? tr("The new yt-dlp does not start; the copy in use is kept.")
                   : std::string();
    });
    return {Outcome::Installed, release.tag, target};
}

}  // namespace tavisk::ytdlp_update
