#include "app/core/deno_update.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <set>
#include <sstream>
#include <vector>

#include "app/core/js_runtime.h"
#include "app/core/release_download.h"
#include "app/core/translation.h"
#include "app/core/update_install.h"
#include "app/utils/file_utils.h"
#include "app/utils/platform.h"
#include "app/utils/process_runner.h"
#include "app/utils/unicode.h"

namespace tavisk::deno_update {

namespace fs = std::filesystem;

namespace {

// The release answer carries the release notes besides some thirty assets: tens of kilobytes.
// A ".sha256sum" is one line, or Get-FileHash's few.
constexpr std::size_t MAX_ANSWER_BYTES = 2 * 1024 * 1024;
constexpr std::size_t MAX_SUMS_BYTES = 64 * 1024;
// Deno answers --version before its engine starts: well under a second, but a first start of a
// 100 MB program on a busy machine or under a virus scanner takes longer.
constexpr auto VERSION_TIMEOUT = std::chrono::seconds(30);
constexpr std::string_view MINIMUM_TEXT = "2.0.0";

const release_download::Subject& subject() {
    static const release_download::Subject deno{"Deno", MAX_ASSET_BYTES,
                                                &release_download::error_of<DenoUpdateError>};
    return deno;
}

[[noreturn]] void fail(const std::string& sentence) {
    throw DenoUpdateError(sentence);
}

// "v2.5.6" as the tags are, "2.5.6" as the program says it.
std::optional<std::vector<std::uint64_t>> numbers_of(std::string_view text) {
    if (text.starts_with('v')) {
        text.remove_prefix(1);
    }
    return ytdlp_update::version_numbers(text);
}

bool is_hash(std::string_view word) {
    return word.size() == 64 && std::all_of(word.begin(), word.end(),
                                            [](unsigned char c) { return std::isxdigit(c) != 0; });
}

// The last part of a path written with either kind of separator, as Windows' tools write one.
std::string_view file_name_of(std::string_view path) {
    const std::size_t slash = path.find_last_of("/\\");
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// Windows PowerShell's ">" writes UTF-16 with a byte-order mark; the hash and the names are
// ASCII, so the other byte of each pair is dropped. UTF-8's mark is dropped too.
std::string as_ascii_text(std::string_view text) {
    if (text.starts_with("\xEF\xBB\xBF")) {
        return std::string(text.substr(3));
    }
    if (!text.starts_with("\xFF\xFE")) {
        return std::string(text);
    }
    std::string ascii;
    for (std::size_t i = 2; i + 1 < text.size(); i += 2) {
        ascii += text[i + 1] == '\0' ? text[i] : '?';
    }
    return ascii;
}

std::vector<std::string> words_of(const std::string& line) {
    std::istringstream stream(line);
    std::vector<std::string> words;
    for (std::string word; stream >> word;) {
        words.push_back(word);
    }
    return words;
}

// The hash a line gives for asset, or nothing: sha256sum's "<hash>  [*][folder/]<asset>",
// Get-FileHash's list line "Hash : <HASH>", or its table row "SHA256 <HASH> <path>\<asset>".
std::optional<std::string> hash_in_line(const std::string& line, std::string_view asset) {
    const std::vector<std::string> words = words_of(line);
    if (words.size() == 3 && words[0] == "Hash" && words[1] == ":" && is_hash(words[2])) {
        return words[2];
    }
    if (words.size() == 2 && words[0].size() == 5 && words[0].starts_with("Hash") &&
        words[0].back() == ':' && is_hash(words[1])) {
        return words[1];  // "Hash: <HASH>"
    }
    // A path may hold spaces: the name is everything after the hash.
    const auto named = [&](std::size_t hash_word) -> std::optional<std::string> {
        const std::size_t at = line.find(words[hash_word]);
        std::string name = unicode::strip_space(std::string_view(line).substr(at + 64));
        if (!name.empty() && name.front() == '*') {
            name.erase(0, 1);  // sha256sum's binary-mode marker
        }
        if (file_name_of(name) == asset) {
            return words[hash_word];
        }
        return std::nullopt;
    };
    if (words.size() >= 2 && is_hash(words[0])) {
        return named(0);
    }
    if (words.size() >= 3 && unicode::ascii_lower(words[0]) == "sha256" && is_hash(words[1])) {
        return named(1);
    }
    return std::nullopt;
}

// What the program answers to --version, read as the runtime's probe reads it; nothing when it
// does not answer so. (Not the probe itself: a version below the minimum is named to the user.)
std::optional<js_runtime::Version> answered_version(const fs::path& program) {
    ProcessOptions run;
    run.max_captured_bytes = 64 * 1024;
    run.stderr_mode = StderrMode::Discard;
    const RunResult result =
        run_process({path_to_utf8(program), "--version"}, VERSION_TIMEOUT, run);
    if (!result.started || result.timed_out || result.exit_code != 0) {
        return std::nullopt;
    }
    return js_runtime::parse_version(js_runtime::Kind::Deno, result.std_out);
}

void unpack_program(const fs::path& zip, const fs::path& program) {
    const std::string name = path_to_utf8(program.filename());
    try {
        update::unpack_member(zip, name, program, MAX_PROGRAM_BYTES);
    } catch (const update::ZipRefusal& refusal) {
        switch (refusal.problem()) {
            case update::ZipProblem::not_a_zip:
                fail(tr("The downloaded Deno is not a zip file."));
            case update::ZipProblem::unreadable:
                // TRANSLATORS: {reason} is the zip library's own words, in English.
                fail(tr_format("The downloaded Deno zip cannot be read ({reason}).",
                               fmt::arg("reason", unicode::to_valid_utf8(refusal.detail()))));
            case update::ZipProblem::unsafe_member:
                // TRANSLATORS: {member} is the name of a file in the zip.
                fail(tr_format("The downloaded Deno zip holds an unsafe member: {member}.",
                               fmt::arg("member", unicode::to_valid_utf8(refusal.detail()))));
            case update::ZipProblem::too_large:
                fail(tr("The downloaded Deno is too large to unpack."));
            case update::ZipProblem::missing_member:
                // TRANSLATORS: {file} is the file name of Deno's program.
                fail(tr_format("The downloaded Deno zip holds no {file}.", fmt::arg("file", name)));
        }
        fail(tr("The downloaded Deno could not be unpacked."));
    } catch (const update::UpdateError& error) {
        fail(tr_format("The new Deno could not be unpacked: {reason}",
                       fmt::arg("reason", error.what())));
    }
}

}  // namespace

Release parse_release(std::string_view answer, std::string_view asset) {
    const release_download::ReleaseAnswer found =
        release_download::read_release_answer(answer, subject());
    const auto address_of = [&](const std::string& name) {
        const auto it = found.assets.find(name);
        return it == found.assets.end() ? std::string() : it->second;
    };
    Release release{found.tag, address_of(std::string(asset)),
                    address_of(std::string(asset) + ".sha256sum")};
    if (release.asset_url.empty()) {
        // TRANSLATORS: {file} is the name of a file of the release.
        fail(tr_format("The latest Deno release has no {file} for this system.",
                       fmt::arg("file", unicode::to_valid_utf8(asset))));
    }
    if (release.sums_url.empty()) {
        // TRANSLATORS: {file} is the name of a file of the release.
        fail(tr_format("The latest Deno release has no checksum for {file}.",
                       fmt::arg("file", unicode::to_valid_utf8(asset))));
    }
    return release;
}

std::string expected_sha256(std::string_view text, std::string_view asset) {
    std::istringstream lines(as_ascii_text(text));
    std::set<std::string> hashes;
    for (std::string line; std::getline(lines, line);) {
        if (const auto hash = hash_in_line(line, asset)) {
            hashes.insert(unicode::ascii_lower(*hash));
        }
    }
    const std::string name = unicode::to_valid_utf8(asset);
    if (hashes.empty()) {
        // TRANSLATORS: {file} is the name of a file of the release.
        fail(tr_format("The checksum of the latest Deno release names no SHA-256 for {file}.",
                       fmt::arg("file", name)));
    }
    if (hashes.size() > 1) {
        fail(tr_format(
            // TRANSLATORS: {file} is the name of a file of the release.
            "The checksum of the latest Deno release gives two different SHA-256s for {file}.",
            fmt::arg("file", name)));
    }
    return *hashes.begin();
}

Result update(const fs::path& data_dir, const std::string& current_version, const Options& options,
              const ytdlp_update::ProgressFn& progress,
              const ytdlp_update::CancelledFn& cancelled) {
    const release_download::Connection connection{options.timeout, options.ca_file};
    const std::string asset = asset_name();
    const Release release = parse_release(
        release_download::fetch_small(options.service_url, MAX_ANSWER_BYTES,
                                      // TRANSLATORS: fills {what} in "The {what}
                                      // is too large."
                                      tr("release information"), connection, subject()),
        asset);
    const auto latest = numbers_of(release.tag);
    if (!latest) {
        fail(tr_format("The latest Deno release's name is not a version: {name}.",
                       fmt::arg("name", unicode::to_valid_utf8(release.tag))));
    }
    const fs::path target = fs::absolute(js_runtime::managed_copy(data_dir));
    if (const auto current = numbers_of(current_version);
        current && !release_download::is_newer(*latest, *current)) {
        return {Outcome::UpToDate, current_version, target};
    }

    const release_download::WorkFolder work(target.parent_path(), ".deno-update-", subject());
    const std::string expected =
        expected_sha256(release_download::fetch_small(release.sums_url, MAX_SUMS_BYTES,
                                                      // TRANSLATORS: fills {what} in "The {what} is
                                                      // too large."
                                                      tr("checksum of the latest Deno release"),
                                                      connection, subject()),
                        asset);
    const fs::path zip = work.path() / path_from_utf8(asset);
    if (release_download::fetch_file(release.asset_url, zip, connection, subject(), progress,
                                     cancelled) != expected) {
        fail(tr("The downloaded Deno is damaged (its checksum is not the release's)."));
    }
    // Only now, with the zip known to be the release's, is anything taken out of it.
    const fs::path fresh = work.path() / target.filename();
    unpack_program(zip, fresh);

    std::string version;
    release_download::put_in_place(
        fresh, target, work.path(), subject(), [&](const fs::path& program) {
            const auto answer = answered_version(program);
            if (!answer) {
                return tr("The new Deno does not start; the copy in use is kept.");
            }
            if (release_download::is_newer(js_runtime::minimum_version(js_runtime::Kind::Deno),
                                           answer->numbers)) {
                return tr_format(
                    "The new Deno answers version {version}, older than {minimum}, "
                    "which yt-dlp needs; the copy in use is kept.",
                    fmt::arg("version", answer->text), fmt::arg("minimum", MINIMUM_TEXT));
            }
            version = answer->text;
            return std::string();
        });
    return {Outcome::Installed, version, target};
}

}  // namespace tavisk::deno_update
