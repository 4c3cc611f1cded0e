/*
 * Replaces a file by way of a temporary sibling: create it, copy the permission bits, write, sync,
 * close, rename, then sync the folder. The data is synced before the rename, so that the final
 * name does not reach the disk ahead of its content. Failures between creation and closing go
 * through abandon, which removes the sibling, and a std::exception becomes an ordinary false
 * return.
 */
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/utils/atomic_file.h"
#include "app/utils/file_utils.h"
#include "app/utils/platform.h"

namespace tavisk {

namespace fs = std::filesystem;

namespace {

bool fail(std::string* error, std::string message) {
    if (error != nullptr) {
        *error = std::move(message);
    }
    return false;
}

// write may take fewer bytes than offered: if 6 of 10 are taken, the next round offers the last 4.
// A call interrupted by a signal before writing anything is repeated.
bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

// The rename itself is only durable once the folder's entry is on disk too.
void sync_folder(const fs::path& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // Failure here is not reported: the new file is already in place, and a false return would
    // claim the old one was left.
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

}  // namespace

bool write_file_atomically(const fs::path& path, std::string_view bytes, std::string* error) {
    try {
        if (path.empty() || !path.has_filename()) {
            return fail(error, "not a file path: '" + path_to_utf8(path) + "'");
        }
        // The sibling shares the target's folder because rename cannot cross file systems. A bare
        // file name has an empty parent, which becomes ".".
        const fs::path folder = path.parent_path().empty() ? fs::path(".") : path.parent_path();
        std::string stem = ".";
        stem += path.filename().native();
        stem += ".tmp-";

        // Created like an ordinary new file (0644 less the umask), with O_EXCL so that a name
        // another writer holds is never reused.
        fs::path temp;
        int fd = -1;
        for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
            temp = folder / (stem + platform::random_suffix());
            fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            // Only a name already in use is worth another attempt.
            if (fd < 0 && errno != EEXIST) {
                return fail(error, "cannot create a temporary file in '" + path_to_utf8(folder) +
                                       "': " + platform::error_text(errno));
            }
        }
        if (fd < 0) {
            return fail(error, "no free temporary file name in '" + path_to_utf8(folder) + "'");
        }

        // err comes by value, so close and unlink cannot disturb the errno being reported. fd is
        // captured by reference, so a descriptor already closed and set to -1 is not closed again.
        auto abandon = [&](const std::string& what, int err) {
            if (fd >= 0) {
                ::close(fd);
            }
            ::unlink(temp.c_str());
            return fail(error,
                        what + " '" + path_to_utf8(temp) + "': " + platform::error_text(err));
        };

        // The mode is copied before the first byte is written, so the content of a 0600 file does
        // not sit in a 0644 one meanwhile.
        struct stat target {};
        if (::stat(path.c_str(), &target) == 0 && S_ISREG(target.st_mode) &&
            ::fchmod(fd, target.st_mode & 07777) != 0) {
            return abandon("cannot set the permissions of", errno);
        }
        if (!write_all(fd, bytes)) {
            return abandon("cannot write", errno);
        }
        if (::fsync(fd) != 0) {
            return abandon("cannot sync", errno);
        }
        const int closed = ::close(fd);
        // Cleared before the result is checked: the number may already belong to another open
        // file, which a second close would hit.
        fd = -1;
        if (closed != 0) {
            return abandon("cannot close", errno);
        }
        if (::rename(temp.c_str(), path.c_str()) != 0) {
            const int err = errno;
            ::unlink(temp.c_str());
            return fail(
                error, "cannot replace '" + path_to_utf8(path) + "': " + platform::error_text(err));
        }
        sync_folder(folder);
        return true;
    } catch (const std::exception& e) {
        return fail(error, std::string("cannot write '") + path_to_utf8(path) + "': " + e.what());
    }
}

}  // namespace tavisk
