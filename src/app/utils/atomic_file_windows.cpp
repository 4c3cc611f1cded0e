/*
 * The Windows counterpart of the same replacement: create a temporary sibling, write, flush,
 * close, then move it over the target. The flush comes before the move, so that the final name
 * does not stand for data still in the cache. Failures up to closing go through abandon, which
 * deletes the sibling; a failed move cleans up for itself. No permissions are copied.
 */
#include <windows.h>

#include <algorithm>

#include "app/utils/atomic_file.h"
#include "app/utils/file_utils.h"
#include "app/utils/platform.h"
#include "app/utils/windows_text.h"

namespace tavisk {

namespace fs = std::filesystem;

namespace {

bool fail(std::string* error, std::string message) {
    if (error != nullptr) {
        *error = std::move(message);
    }
    return false;
}

// A text of 2.5 GiB goes out in three calls of 1, 1 and 0.5 GiB. The loop advances by what was
// written, not by what was asked, so a short write is continued.
bool write_all(HANDLE file, std::string_view bytes) {
    // WriteFile counts in DWORD; a gibibyte at a time stays well inside it.
    constexpr std::size_t MAX_CHUNK = std::size_t{1} << 30;
    while (!bytes.empty()) {
        const auto chunk = static_cast<DWORD>(std::min(bytes.size(), MAX_CHUNK));
        DWORD written = 0;
        if (!::WriteFile(file, bytes.data(), chunk, &written, nullptr)) {
            return false;
        }
        bytes.remove_prefix(written);
    }
    return true;
}

}  // namespace

bool write_file_atomically(const fs::path& path, std::string_view bytes, std::string* error) {
    try {
        if (path.empty() || !path.has_filename()) {
            return fail(error, "not a file path: '" + path_to_utf8(path) + "'");
        }
        // For a bare file name the parent is empty and "." takes its place, which keeps the
        // sibling in the folder of the target.
        const fs::path folder = path.parent_path().empty() ? fs::path(".") : path.parent_path();
        const std::wstring stem = L"." + path.filename().native() + L".tmp-";

        // CREATE_NEW, so that a name another writer holds is never reused; no sharing, so that
        // nobody reads the file half written.
        fs::path temp;
        HANDLE file = INVALID_HANDLE_VALUE;
        for (int attempt = 0; attempt < 100 && file == INVALID_HANDLE_VALUE; ++attempt) {
            // Native paths hold wide characters here, so the suffix is widened before it is joined
            // to the stem.
            temp = folder / (stem + platform::widen(platform::random_suffix()));
            file = ::CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
            // Read straight after the call, before building a message can overwrite the thread's
            // last error.
            const DWORD err = ::GetLastError();
            // A name in use leads to another attempt with a fresh suffix, up to 100 in all; other
            // errors end the search at once.
            if (file == INVALID_HANDLE_VALUE && err != ERROR_FILE_EXISTS &&
                err != ERROR_ALREADY_EXISTS) {
                return fail(error, "cannot create a temporary file in '" + path_to_utf8(folder) +
                                       "': " + platform::windows_error_text(err));
            }
        }
        if (file == INVALID_HANDLE_VALUE) {
            return fail(error, "no free temporary file name in '" + path_to_utf8(folder) + "'");
        }

        // The handle is closed before the deletion, because a file opened without sharing cannot
        // be deleted while it is open. file is captured by reference, so a handle already given up
        // is skipped.
        auto abandon = [&](const std::string& what, DWORD err) {
            if (file != INVALID_HANDLE_VALUE) {
                ::CloseHandle(file);
            }
            ::DeleteFileW(temp.c_str());
            return fail(error, what + " '" + path_to_utf8(temp) +
                                   "': " + platform::windows_error_text(err));
        };

        if (!write_all(file, bytes)) {
            return abandon("cannot write", ::GetLastError());
        }
        if (!::FlushFileBuffers(file)) {
            return abandon("cannot sync", ::GetLastError());
        }
        const BOOL closed = ::CloseHandle(file);
        // The file has to be closed before the move, which an open handle without sharing would
        // block. Resetting the variable keeps abandon from closing it twice.
        file = INVALID_HANDLE_VALUE;
        if (!closed) {
            return abandon("cannot close", ::GetLastError());
        }
        // MOVEFILE_WRITE_THROUGH returns only once the new name is on disk, which is what
        // syncing the folder does on POSIX.
        if (!::MoveFileExW(temp.c_str(), path.c_str(),
                           MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
            // Saved first, as DeleteFileW may set a new last error.
            const DWORD err = ::GetLastError();
            ::DeleteFileW(temp.c_str());
            return fail(error, "cannot replace '" + path_to_utf8(path) +
                                   "': " + platform::windows_error_text(err));
        }
        return true;
    } catch (const std::exception& e) {
        return fail(error, std::string("cannot write '") + path_to_utf8(path) + "': " + e.what());
    }
}

}  // namespace tavisk
