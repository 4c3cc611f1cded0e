#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "app/core/updater.h"

// The pieces of update::install that tests drive on their own: the safe unpacking, the two
// script texts and an install whose temporary folder and waited-for processes are given.
namespace tavisk::update {

// An archive past either bound is refused before anything is written: a program folder is far
// smaller, and a forged size must not fill the disk.
inline constexpr std::uint64_t MAX_UNPACKED_BYTES = std::uint64_t{2} << 30;
inline constexpr std::uint64_t MAX_MEMBERS = 65536;

// Everything an install script is made of; paths are absolute, all text UTF-8.
struct InstallScriptInput {
    std::vector<long long> pids;  // ascending, no duplicates
    std::string exe_name;
    std::string src;
    std::string dst;
    std::string zip;
    std::vector<std::string> keep;
};

// "install_update.cmd" for cmd.exe, CRLF line endings.
std::string windows_install_script(const InstallScriptInput& input);
// "install_update.sh" for /bin/sh: the same steps with POSIX tools.
std::string posix_install_script(const InstallScriptInput& input);

// The rest differs by platform: update_install_posix.cpp, update_install_windows.cpp.

// This platform's script: "install_update.sh" or "install_update.cmd", its text, and the command
// that runs it, to be started in the script's own folder.
std::string install_script_name();
std::string install_script(const InstallScriptInput& input);
std::vector<std::string> install_script_command(const std::filesystem::path& script);

// Our own process id and our parent's (when there is one), ascending.
std::vector<long long> processes_to_wait_for();

// What an unpacked file is for; on POSIX it decides the file's mode.
enum class NewFileUse {
    script,  // 0600
    data,    // 0644
    program  // 0755
};

// Creates path, which must not exist yet (a link there counts, and is not followed), and fills
// it with what read puts in its buffer, until read returns 0. When read throws, the file is
// closed and left as it is and the exception passes on; a failure of the system throws
// UpdateError.
void write_new_file(const std::filesystem::path& path, NewFileUse use,
                    const std::function<std::size_t(char* buffer, std::size_t size)>& read);

// Lets the unpacked program be run once it is installed. An archive made on Windows records no
// Unix modes; on Windows there is nothing to do.
void make_runnable(const std::filesystem::path& program);

// Checks every member of the archive, then unpacks it into a new "tavisk-install-" folder
// under temp_root; returns that folder.
std::filesystem::path unpack_update(const std::filesystem::path& zip_path,
                                    const std::filesystem::path& temp_root);

// Why an archive was refused, for a caller that says it in words of its own; what() is the
// program update's sentence.
enum class ZipProblem {
    not_a_zip,       // libzip cannot open it; detail() is libzip's reason
    unreadable,      // a member cannot be read (damage); detail() is libzip's reason
    unsafe_member,   // absolute, drive or climbing name, link, device, duplicate; detail() is it
    too_large,       // past a bound, declared or while unpacking
    missing_member,  // no such file at the archive's root; detail() is its name
};
class ZipRefusal : public UpdateError {
  public:
    ZipRefusal(ZipProblem problem, std::string detail, const std::string& sentence)
        : UpdateError(sentence), problem_(problem), detail_(std::move(detail)) {}
    ZipProblem problem() const { return problem_; }
    const std::string& detail() const { return detail_; }

  private:
    ZipProblem problem_;
    std::string detail_;
};

// Checks every member of the archive as unpack_update does, then writes the one file name at
// its root, and nothing else, to target (which must not exist yet) as a program; a member of
// more than max_bytes is refused. Throws ZipRefusal.
void unpack_member(const std::filesystem::path& zip_path, const std::string& name,
                   const std::filesystem::path& target, std::uint64_t max_bytes);

struct StartedInstall {
    std::filesystem::path work_dir;
    std::filesystem::path script;
    int pid = -1;
};

// install() with its temporary folder and the processes to wait for given.
StartedInstall install_with(const std::filesystem::path& zip_path, const std::string& exe_name,
                            const std::vector<std::string>& keep,
                            const std::filesystem::path& app_dir,
                            const std::vector<long long>& pids,
                            const std::filesystem::path& temp_root);

}  // namespace tavisk::update
