#include "app/core/update_install.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <set>
#include <zip.h>

#include "app/core/translation.h"
#include "app/core/updater.h"
#include "app/utils/file_utils.h"
#include "app/utils/platform.h"
#include "app/utils/process_runner.h"

namespace tavisk::update {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail_unsafe(const std::string& member) {
    throw ZipRefusal(
        ZipProblem::unsafe_member, member,
        tr_format("The update zip contains an unsafe path: {path}", fmt::arg("path", member)));
}

[[noreturn]] void fail_too_large() {
    throw ZipRefusal(ZipProblem::too_large, "", tr("The update is too large to unpack."));
}

[[noreturn]] void fail_unreadable(const std::string& reason) {
    throw ZipRefusal(ZipProblem::unreadable, reason, reason);
}

// ---------------------------------------------------------------- script texts

std::string sh_quote(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) {
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
}

// Text for the cmd script, to stand between double quotes. cmd expands %NAME% even there, and
// a user's or a folder's name may hold "%": it is doubled, which a script reads as one. ("!"
// would be expanded too with delayed expansion on, which the script turns off first.) A double
// quote or a line break would end the quoting or the line, and no Windows name holds one: such
// text is refused rather than written.
std::string cmd_text(const std::string& text) {
    std::string escaped;
    for (const char c : text) {
        if (c == '"' || c == '\r' || c == '\n' || c == '\0') {
            throw UpdateError(
                // TRANSLATORS: {name} is a file or folder name of the installation.
                tr_format("The update cannot be installed: \"{name}\" holds a "
                          "character no Windows file name has.",
                          fmt::arg("name", text)));
        }
        escaped += c;
        if (c == '%') {
            escaped += '%';
        }
    }
    return escaped;
}

// A path as one quoted argument of a program (robocopy) that splits its command line by the C
// runtime's rules, where backslashes before a quote escape it: "D:\" would swallow the quote and
// every argument after it. Doubled there, they stay backslashes.
std::string quoted_argument(const std::string& path) {
    std::string text = cmd_text(path);
    const std::size_t last = text.find_last_not_of('\\');
    const std::size_t trailing = text.size() - (last == std::string::npos ? 0 : last + 1);
    text.append(trailing, '\\');
    return "\"" + text + "\"";
}

std::string windows_exclusions(const std::vector<std::string>& keep) {
    if (keep.empty()) {
        return "\"-\"";
    }
    std::string joined;
    for (const auto& name : keep) {
        joined += (joined.empty() ? "\"" : " \"") + cmd_text(name) + "\"";
    }
    return joined;
}

std::string windows_join(const std::string& folder, const std::string& name) {
    const bool has_separator = !folder.empty() && (folder.back() == '\\' || folder.back() == '/');
    return has_separator ? folder + name : folder + "\\" + name;
}

std::string sh_keep_function(const std::vector<std::string>& keep) {
    if (keep.empty()) {
        return "kept() {\n    return 1\n}\n";
    }
    std::string patterns;
    for (const auto& name : keep) {
        if (!patterns.empty()) {
            patterns += '|';
        }
        patterns += sh_quote(name);
    }
    return "kept() {\n    case $1 in\n        " + patterns +
           ") return 0 ;;\n    esac\n    return 1\n}\n";
}

// The shell's lookalikes of robocopy's retries and of tasklist's image-name filter: a pid the
// system has handed to another program (a desktop shell that started us, say) ends the wait.
constexpr const char* SH_FUNCTIONS = R"sh(running() {
    kill -0 "$1" 2>/dev/null || return 1
    image=$(readlink "/proc/$1/exe" 2>/dev/null) || return 0
    image=${image##*/}
    [ "$image" = "$exe" ] || [ "$image" = "$exe (deleted)" ]
}

# A new file goes in under a temporary name and is renamed over the old one, so a program file
# still mapped by a lingering process is replaced rather than rewritten in place.
copy_file() {
    tries=0
    until cp -p -- "$1" "$2.tavisk-new" && mv -f -- "$2.tavisk-new" "$2"; do
        tries=$((tries + 1))
        if [ "$tries" -gt 5 ]; then
            rm -f -- "$2.tavisk-new"
            return 1
        fi
        sleep 1
    done
}

copy_tree() {
    mkdir -p -- "$2" || return 1
    for entry in "$1"/* "$1"/.[!.]* "$1"/..?*; do
        [ -e "$entry" ] || [ -L "$entry" ] || continue
        name=${entry##*/}
        if kept "$name"; then
            continue
        fi
        if [ -d "$entry" ] && [ ! -L "$entry" ]; then
            copy_tree "$entry" "$2/$name"
        else
            copy_file "$entry" "$2/$name"
        fi
    done
}
)sh";

// ---------------------------------------------------------------- unpacking

struct ZipCloser {
    void operator()(zip_t* archive) const { zip_discard(archive); }
};
using ZipPtr = std::unique_ptr<zip_t, ZipCloser>;

struct ZipFileCloser {
    void operator()(zip_file_t* file) const { zip_fclose(file); }
};
using ZipFilePtr = std::unique_ptr<zip_file_t, ZipFileCloser>;

// The Unix modes an archive made there records, whatever system reads it.
constexpr zip_uint32_t UNIX_TYPE_MASK = 0170000;
constexpr zip_uint32_t UNIX_REGULAR = 0100000;
constexpr zip_uint32_t UNIX_DIRECTORY = 0040000;
constexpr zip_uint32_t UNIX_ANY_EXECUTE = 0111;

struct Member {
    zip_uint64_t index = 0;
    std::vector<std::string> parts;  // below the work folder; empty for the folder itself
    bool directory = false;
    bool executable = false;
    zip_uint64_t size = 0;
};

ZipPtr open_archive(const fs::path& zip_path) {
    int code = 0;
    // Not ZIP_CHECKCONS: it refuses duplicate names without saying which member, and the
    // member checks below refuse them by name; damage still shows as a CRC error on reading.
    zip_t* archive = zip_open(path_to_utf8(zip_path).c_str(), ZIP_RDONLY, &code);
    if (archive == nullptr) {
        zip_error_t error;
        zip_error_init_with_code(&error, code);
        std::string text = zip_error_strerror(&error);
        zip_error_fini(&error);
        throw ZipRefusal(ZipProblem::not_a_zip, text, text);
    }
    return ZipPtr(archive);
}

bool is_separator(char c) {
    return c == '/' || c == '\\';
}

// The member's place below the work folder, with "." and ".." resolved by components; nothing
// when it is absolute, names a drive or climbs out. Archives made on Windows may separate with
// backslashes, so both count, which also catches a "..\\" climb.
std::optional<std::vector<std::string>> member_parts(const std::string& name) {
    if (name.empty() || is_separator(name.front())) {
        return std::nullopt;
    }
    const bool drive = name.size() >= 2 && name[1] == ':' &&
                       ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'));
    if (drive) {
        return std::nullopt;
    }
    std::vector<std::string> parts;
    std::string part;
    auto take = [&]() -> bool {
        if (part == "..") {
            if (parts.empty()) {
                return false;
            }
            parts.pop_back();
        } else if (path_from_utf8(part).has_root_path()) {
            // "D:x" in the middle of a name: on Windows it names a drive, and appending it
            // would replace the whole path before it.
            return false;
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        part.clear();
        return true;
    };
    for (char c : name) {
        if (!is_separator(c)) {
            part += c;
        } else if (!take()) {
            return std::nullopt;
        }
    }
    if (!take()) {
        return std::nullopt;
    }
    return parts;
}

std::string joined(const std::vector<std::string>& parts, std::size_t count) {
    std::string key;
    for (std::size_t i = 0; i < count; ++i) {
        key += parts[i] + '/';
    }
    return key;
}

Member inspect_member(zip_t* archive, zip_uint64_t index, std::uint64_t& total) {
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(archive, index, 0, &stat) != 0 || stat.name == nullptr) {
        fail_unreadable(zip_strerror(archive));
    }
    const std::string name = stat.name;
    const auto parts = member_parts(name);
    if (!parts) {
        fail_unsafe(name);
    }
    Member member;
    member.index = index;
    member.parts = *parts;
    member.directory = is_separator(name.back());
    zip_uint8_t opsys = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(archive, index, 0, &opsys, &attributes) == 0 &&
        opsys == ZIP_OPSYS_UNIX) {
        const zip_uint32_t mode = attributes >> 16;
        const zip_uint32_t type = mode & UNIX_TYPE_MASK;
        // Links could point the extraction, or the copy after it, anywhere; devices and pipes
        // have no place in a program folder.
        if (type != 0 && type != UNIX_REGULAR && type != UNIX_DIRECTORY) {
            fail_unsafe(name);
        }
        member.directory = member.directory || type == UNIX_DIRECTORY;
        member.executable = (mode & UNIX_ANY_EXECUTE) != 0;
    }
    if ((stat.valid & ZIP_STAT_SIZE) == 0) {
        fail_unreadable(zip_strerror(archive));
    }
    member.size = member.directory ? 0 : stat.size;
    if (member.size > MAX_UNPACKED_BYTES - total) {
        fail_too_large();
    }
    total += member.size;
    return member;
}

// Two members for one path, or a file standing where another member needs a folder, would
// make the extraction depend on member order; such an archive is refused as a whole.
void check_collisions(zip_t* archive, const std::vector<Member>& members) {
    std::set<std::string> seen;
    std::set<std::string> files;
    for (const auto& member : members) {
        if (member.parts.empty()) {
            continue;
        }
        if (!seen.insert(joined(member.parts, member.parts.size())).second) {
            fail_unsafe(zip_get_name(archive, member.index, 0));
        }
        if (!member.directory) {
            files.insert(joined(member.parts, member.parts.size()));
        }
    }
    for (const auto& member : members) {
        for (std::size_t count = 1; count < member.parts.size(); ++count) {
            if (files.count(joined(member.parts, count)) != 0) {
                fail_unsafe(zip_get_name(archive, member.index, 0));
            }
        }
    }
}

std::vector<Member> inspect_archive(zip_t* archive) {
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    if (count < 0) {
        fail_unreadable(zip_strerror(archive));
    }
    if (static_cast<std::uint64_t>(count) > MAX_MEMBERS) {
        fail_too_large();
    }
    std::vector<Member> members;
    std::uint64_t total = 0;
    for (zip_uint64_t index = 0; index < static_cast<zip_uint64_t>(count); ++index) {
        members.push_back(inspect_member(archive, index, total));
    }
    check_collisions(archive, members);
    return members;
}

fs::path path_below(const fs::path& root, const std::vector<std::string>& parts) {
    fs::path path = root;
    for (const auto& part : parts) {
        path /= path_from_utf8(part);
    }
    return path;
}

void extract_file(zip_t* archive, const Member& member, const fs::path& target, NewFileUse use) {
    ZipFilePtr file(zip_fopen_index(archive, member.index, 0));
    if (!file) {
        fail_unreadable(zip_strerror(archive));
    }
    std::uint64_t done = 0;
    write_new_file(target, use, [&](char* buffer, std::size_t size) {
        const zip_int64_t got = zip_fread(file.get(), buffer, size);
        if (got < 0) {
            fail_unreadable(zip_file_strerror(file.get()));
        }
        done += static_cast<std::uint64_t>(got);
        // The declared sizes were what the bound was checked against.
        if (done > member.size) {
            fail_too_large();
        }
        return static_cast<std::size_t>(got);
    });
}

void extract(zip_t* archive, const std::vector<Member>& members, const fs::path& work_dir) {
    for (const auto& member : members) {
        const fs::path target = path_below(work_dir, member.parts);
        std::error_code ec;
        fs::create_directories(member.directory ? target : target.parent_path(), ec);
        if (ec) {
            throw UpdateError(ec.message());
        }
        if (!member.directory && !member.parts.empty()) {
            extract_file(archive, member, target,
                         member.executable ? NewFileUse::program : NewFileUse::data);
        }
    }
}

fs::path make_work_dir(const fs::path& temp_root) {
    std::error_code ec;
    const fs::path made = platform::make_unique_dir(temp_root, "tavisk-install-", ec);
    if (ec) {
        throw UpdateError(ec.message());
    }
    // The script is handed resolved paths, as the installed folder's own is.
    fs::path resolved = fs::canonical(made, ec);
    return ec ? made : resolved;
}

void write_script(const fs::path& path, const std::string& text) {
    std::string_view rest = text;
    write_new_file(path, NewFileUse::script, [&](char* buffer, std::size_t size) {
        const std::size_t count = std::min(size, rest.size());
        std::copy_n(rest.data(), count, buffer);
        rest.remove_prefix(count);
        return count;
    });
}

}  // namespace

std::string windows_install_script(const InstallScriptInput& input) {
    const std::string end = "\r\n";
    // Delayed expansion, when the user's registry turns it on, would expand "!NAME!" in a path.
    std::string text =
        "@echo off" + end + "setlocal DisableDelayedExpansion" + end + "chcp 65001 >nul" + end;
    const std::string exe = cmd_text(input.exe_name);
    for (const long long pid : input.pids) {
        const std::string p = std::to_string(pid);
        text += ":wait" + p + end;
        text += "tasklist /FI \"PID eq " + p + "\" /FI \"IMAGENAME eq " + exe +
                "\" /NH 2>nul | find \" " + p +
                " \" >nul && (ping -n 2 127.0.0.1 >nul & goto wait" + p + ")" + end;
    }
    const std::string ex = windows_exclusions(input.keep);
    text += "robocopy " + quoted_argument(input.src) + " " + quoted_argument(input.dst) +
            " /E /R:5 /W:1 /XD " + ex + " /XF " + ex + " >nul" + end;
    text += "start \"\" \"" + cmd_text(windows_join(input.dst, input.exe_name)) + "\"" + end;
    text += "del \"" + cmd_text(input.zip) + "\" >nul 2>nul" + end;
    return text;
}

std::string posix_install_script(const InstallScriptInput& input) {
    std::string text = "#!/bin/sh\n";
    text += "# Installs an update of Tavisk Media Downloader once the running program has quit.\n";
    text += "exe=" + sh_quote(input.exe_name) + "\n";
    text += "src=" + sh_quote(input.src) + "\n";
    text += "dst=" + sh_quote(input.dst) + "\n";
    text += "zip=" + sh_quote(input.zip) + "\n\n";
    text += sh_keep_function(input.keep) + "\n" + SH_FUNCTIONS + "\n";
    for (const long long pid : input.pids) {
        text += "while running " + std::to_string(pid) + "; do\n    sleep 1\ndone\n";
    }
    text += "copy_tree \"$src\" \"$dst\"\n";
    text += "nohup \"$dst/$exe\" </dev/null >/dev/null 2>&1 &\n";
    text += "rm -f -- \"$zip\"\n";
    return text;
}

fs::path _program_folder_in(const fs::path& root, const std::string& exe_name) {
    std::vector<fs::path> folders;
    std::error_code ec;
    // The default options leave links to folders unfollowed, so no candidate lies outside root.
    for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->is_directory(ec) && !it->is_symlink(ec)) {
            folders.push_back(it->path());
        }
    }
    if (ec) {
        throw UpdateError(ec.message());
    }
    // fs::path compares element by element: "A" < "A/bin" < "A-x" < "B".
    std::sort(folders.begin(), folders.end());
    folders.insert(folders.begin(), root);
    for (const auto& folder : folders) {
        if (fs::is_regular_file(fs::symlink_status(folder / path_from_utf8(exe_name), ec))) {
            return folder;
        }
    }
    // TRANSLATORS: {file} is the file name of a program.
    throw UpdateError(tr_format("The update does not contain {file}.", fmt::arg("file", exe_name)));
}

fs::path unpack_update(const fs::path& zip_path, const fs::path& temp_root) {
    const fs::path work_dir = make_work_dir(temp_root);
    const ZipPtr archive = open_archive(zip_path);
    const auto members = inspect_archive(archive.get());
    extract(archive.get(), members, work_dir);
    return work_dir;
}

void unpack_member(const fs::path& zip_path, const std::string& name, const fs::path& target,
                   std::uint64_t max_bytes) {
    const ZipPtr archive = open_archive(zip_path);
    const auto members = inspect_archive(archive.get());
    const auto found = std::find_if(members.begin(), members.end(), [&](const Member& member) {
        return !member.directory && member.parts == std::vector<std::string>{name};
    });
    if (found == members.end()) {
        throw ZipRefusal(ZipProblem::missing_member, name,
                         // TRANSLATORS: {file} is the file name of a program.
                         tr_format("The update does not contain {file}.", fmt::arg("file", name)));
    }
    if (found->size > max_bytes) {
        fail_too_large();
    }
    extract_file(archive.get(), *found, target, NewFileUse::program);
}

StartedInstall install_with(const fs::path& zip_path, const std::string& exe_name,
                            const std::vector<std::string>& keep, const fs::path& app_dir,
                            const std::vector<long long>& pids, const fs::path& temp_root) {
    StartedInstall started;
    started.work_dir = unpack_update(zip_path, temp_root);
    const fs::path source = _program_folder_in(started.work_dir, exe_name);
    make_runnable(source / path_from_utf8(exe_name));

    InstallScriptInput input;
    input.pids = pids;
    input.exe_name = exe_name;
    input.src = path_to_utf8(source);
    input.dst = path_to_utf8(fs::absolute(app_dir));
    input.zip = path_to_utf8(fs::absolute(zip_path));
    input.keep = keep;
    started.script = started.work_dir / path_from_utf8(install_script_name());
    write_script(started.script, install_script(input));
    const std::vector<std::string> argv = install_script_command(started.script);
    ProcessOptions options;
    // The script's own folder, where install_script_command may name it.
    options.working_dir = started.work_dir;
    std::string error;
    started.pid = start_detached(argv, options, &error);
    if (started.pid < 0) {
        throw UpdateError(error);
    }
    return started;
}

void install(const fs::path& zip_path, const std::string& exe_name,
             const std::vector<std::string>& keep, const fs::path& app_dir) {
    std::error_code ec;
    const fs::path target = app_dir.empty() ? platform::executable_dir() : app_dir;
    const fs::path resolved = fs::weakly_canonical(target, ec);
    install_with(zip_path, exe_name, keep, ec ? target : resolved, processes_to_wait_for(),
                 fs::temp_directory_path());
}

}  // namespace tavisk::update
