/*
 * Fetches a tool's release over HTTPS and swaps it in for the copy in use, with a way back. The
 * release answer is read into memory and parsed into a tag and asset addresses, while the program
 * file is streamed to disk and hashed as it arrives. The swap is made of renames through a work
 * folder, which also holds the old copy until the folder is removed. Failures that are reported
 * pass through Subject::fail, so callers see just their own error type.
 */
#include "app/core/release_download.h"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <nlohmann/json.hpp>
#include <system_error>

#include "app/core/https_transfer.h"
#include "app/core/translation.h"
#include "app/utils/file_utils.h"
#include "app/utils/platform.h"

namespace tavisk::release_download {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view USER_AGENT = "Tavisk-Media-Downloader";
// Told from the transfer's other failures by the English text; translated where it is given.
constexpr std::string_view CANCELLED = N_("Cancelled.");

}  // namespace

// The error function builds the exception and hands it over as an exception_ptr, so the caller's
// own type is thrown without this code knowing it. The pointer starts as null and must be set
// before any function here is given the subject.
void Subject::fail(const std::string& sentence) const {
    std::rethrow_exception(error(sentence));
}

std::string fetch_small(const std::string& url, std::size_t limit, const std::string& what,
                        const Connection& connection, const Subject& subject) {
    net::Transfer transfer;
    std::string body;
    transfer.on_body = [&](std::string_view bytes) {
        // Tested before appending, so body never grows past limit: with a limit of 100 and 90
        // bytes held, a piece of 10 is taken and one of 11 is refused.
        if (body.size() + bytes.size() > limit) {
            // TRANSLATORS: {what} names what was fetched, such as "release information".
            transfer.failure = tr_format("The {what} is too large.", fmt::arg("what", what));
            return false;
        }
        body.append(bytes);
        return true;
    };
    try {
        net::perform(url, connection.timeout, connection.ca_file, transfer, USER_AGENT);
    } catch (const net::TransferError& error) {
        // TRANSLATORS: {what} names what was fetched, such as "release information".
        subject.fail(tr_format("The {what} could not be downloaded: {reason}",
                               fmt::arg("what", what), fmt::arg("reason", error.what())));
    }
    return body;
}

// Streams the body to target, with the limit, the write, the hash and the progress report handled
// piece by piece. The digest is returned without being compared with anything, so checking it is
// up to the caller. A failure part way leaves the partial file at target; a target inside a
// WorkFolder goes when that folder does.
std::string fetch_file(const std::string& url, const fs::path& target, const Connection& connection,
                       const Subject& subject, const ProgressFn& progress,
                       const CancelledFn& cancelled) {
    const std::string unwritable =
        // TRANSLATORS: {name} is a program's name, yt-dlp or Deno.
        tr_format("The new {name} could not be written to {path}.", fmt::arg("name", subject.name),
                  fmt::arg("path", path_to_utf8(target)));
    const std::string disk_full =
        // TRANSLATORS: {name} is a program's name, yt-dlp or Deno.
        tr_format("The new {name} could not be written to {path} (is the disk full?).",
                  fmt::arg("name", subject.name), fmt::arg("path", path_to_utf8(target)));
    // TRANSLATORS: {name} is a program's name, yt-dlp or Deno.
    const std::string too_large = tr_format("The new {name} is larger than any release should be.",
                                            fmt::arg("name", subject.name));
    std::ofstream file(target, std::ios::binary | std::ios::trunc);
    if (!file) {
        subject.fail(unwritable);
    }
    net::Sha256 digest;
    if (!digest.ok()) {
        subject.fail(tr("The checksum could not be computed."));
    }
    net::Transfer transfer;
    std::uint64_t done = 0;
    std::uint64_t total = 0;
    // Shared by should_stop and on_body, so a cancel is also noticed between pieces of the body.
    // An empty cancelled function means the download cannot be cancelled.
    const auto stop = [&] {
        if (cancelled && cancelled()) {
            transfer.failure = CANCELLED;
            return true;
        }
        return false;
    };
    transfer.should_stop = stop;
    transfer.on_headers = [&] {
        // Without a length, total stays 0: progress then reports a total of 0 and the cut-short
        // test at the end is skipped.
        if (transfer.content_length && !transfer.content_length->empty()) {
            std::uint64_t length = 0;
            const std::string& text = *transfer.content_length;
            const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), length);
            // The whole text has to be one number that fits 64 bits. "12a" stops before the end
            // and a negative or too large number gives an error, so each is refused.
            if (ec != std::errc() || end != text.data() + text.size()) {
                transfer.failure = tr(net::BAD_CONTENT_LENGTH);
                return false;
            }
            if (length > subject.max_bytes) {
                transfer.failure = too_large;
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
        // Counted again here because the header may be absent or may announce less than is sent.
        if (done + bytes.size() > subject.max_bytes) {
            transfer.failure = too_large;
            return false;
        }
        if (!file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()))) {
            transfer.failure = disk_full;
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
        net::perform(url, connection.timeout, connection.ca_file, transfer, USER_AGENT);
    } catch (const net::TransferError& error) {
        subject.fail(transfer.failure == CANCELLED
                         ? tr(CANCELLED)
                         // TRANSLATORS: {name} is a program's name, yt-dlp or Deno.
                         : tr_format("The new {name} could not be downloaded: {reason}",
                                     fmt::arg("name", subject.name),
                                     fmt::arg("reason", error.what())));
    }
    // The stream buffers its writes, so a full disk may show only when close flushes the last of
    // them. The state is therefore tested after closing and before the digest is given out.
    file.close();
    if (!file) {
        subject.fail(disk_full);
    }
    if (total != 0 && done != total) {
        // TRANSLATORS: {name} is a program's name, yt-dlp or Deno.
        subject.fail(tr_format("The download of the new {name} was cut short.",
                               fmt::arg("name", subject.name)));
    }
    return digest.hex();
}

ReleaseAnswer read_release_answer(std::string_view answer, const Subject& subject) {
    nlohmann::json json;
    try {
        json = nlohmann::json::parse(answer);
    } catch (const nlohmann::json::exception&) {
        subject.fail(tr("The release information is not valid JSON."));
    }
    // The order matters: each test guards the next, and the text is read only once it is known to
    // be a string. Reading another type would throw the JSON library's own exception, outside the
    // try above.
    if (!json.is_object() || !json.contains("tag_name") || !json["tag_name"].is_string() ||
        json["tag_name"].get<std::string>().empty()) {
        subject.fail(tr("The release information names no release."));
    }
    ReleaseAnswer release;
    release.tag = json["tag_name"].get<std::string>();
    if (json.contains("assets") && json["assets"].is_array()) {
        for (const auto& entry : json["assets"]) {
            if (entry.is_object() && entry.contains("name") && entry["name"].is_string() &&
                entry.contains("browser_download_url") &&
                entry["browser_download_url"].is_string()) {
                // The first of two assets of one name, as a lookup in the list would find it.
                release.assets.emplace(entry["name"].get<std::string>(),
                                       entry["browser_download_url"].get<std::string>());
            }
        }
    }
    return release;
}

// Vectors compare number by number from the left, so {2, 10} is newer than {2, 9}. Without the
// padding a longer vector would win over its own prefix, and {2, 5, 0} would count as newer than
// {2, 5}.
bool is_newer(const std::vector<std::uint64_t>& candidate,
              const std::vector<std::uint64_t>& current) {
    std::vector<std::uint64_t> a = candidate;
    std::vector<std::uint64_t> b = current;
    const std::size_t length = std::max(a.size(), b.size());
    a.resize(length, 0);
    b.resize(length, 0);
    return a > b;
}

WorkFolder::WorkFolder(const fs::path& folder, const std::string& prefix, const Subject& subject) {
    std::error_code ec;
    // create_directories returns true only when it made the folder, so made_folder_ stays empty
    // for one that was already there and the destructor leaves that one alone.
    made_folder_ = fs::create_directories(folder, ec) ? folder : fs::path();
    path_ = platform::make_unique_dir(folder, prefix, ec);
    if (ec) {
        subject.fail(tr_format("The folder {folder} cannot be written: {reason}.",
                               fmt::arg("folder", path_to_utf8(folder)),
                               fmt::arg("reason", ec.message())));
    }
}

WorkFolder::~WorkFolder() {
    std::error_code ec;
    // The work folder lies inside made_folder_, so it has to go first or the emptiness test below
    // would fail. The error_code forms keep file system errors from being thrown out of the
    // destructor.
    fs::remove_all(path_, ec);
    // A folder made for an update that failed goes too; once it holds the new copy it stays.
    if (!made_folder_.empty() && fs::is_empty(made_folder_, ec)) {
        fs::remove(made_folder_, ec);
    }
}

// After a successful swap the old copy stays in work as "previous" and is removed along with that
// folder. The judge runs on the file at its final path and has to refuse by returning a sentence,
// since that is what sets off the rollback.
void put_in_place(const fs::path& fresh, const fs::path& target, const fs::path& work,
                  const Subject& subject, const Judge& judge) {
    std::error_code ec;
    fs::permissions(fresh,
                    fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                        fs::perms::others_read | fs::perms::others_exec,
                    fs::perm_options::replace, ec);
    const fs::path previous = work / "previous";
    // symlink_status looks at the link itself, so a symbolic link at target, even a dangling one,
    // counts as a copy and is moved aside as a link.
    const bool had_copy = fs::exists(fs::symlink_status(target, ec));
    if (had_copy) {
        fs::rename(target, previous, ec);
        if (ec) {
            subject.fail(tr_format("The copy in use could not be moved aside: {reason}.",
                                   fmt::arg("reason", ec.message())));
        }
    }
    // Does nothing on a first install, where there is no old copy. Its own error is dropped so
    // that the sentence thrown afterwards tells the first cause.
    const auto restore = [&] {
        std::error_code ignored;
        if (had_copy) {
            fs::rename(previous, target, ignored);
        }
    };
    fs::rename(fresh, target, ec);
    if (ec) {
        restore();
        // TRANSLATORS: {name} is a program's name, yt-dlp or Deno.
        subject.fail(tr_format("The new {name} could not be put in place: {reason}.",
                               fmt::arg("name", subject.name), fmt::arg("reason", ec.message())));
    }
    if (const std::string refusal = judge(target); !refusal.empty()) {
        std::error_code ignored;
        // On a first install restore has nothing to put back, so this removal is what keeps the
        // refused program from staying at target.
        fs::remove(target, ignored);
        restore();
        subject.fail(refusal);
    }
}

}  // namespace tavisk::release_download
