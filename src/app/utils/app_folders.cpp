#include "app/utils/app_folders.h"

#include <fmt/format.h>
#include <system_error>

#include "app/app_info.h"
#include "app/utils/file_utils.h"

namespace tavisk {

namespace fs = std::filesystem;

AppFolders::AppFolders(const fs::path& folder)
    : layout(FolderLayout::Portable),
      program(folder),
      config(folder / "config"),
      temp(folder / "config" / "temp"),
      log(folder),
      media(folder / "media"),
      data(folder) {}

AppFolders AppFolders::installed(const fs::path& program, const platform::UserFolders& user) {
    AppFolders folders;
    folders.layout = FolderLayout::Installed;
    folders.program = program;
    // An empty base stays empty: joined with the package name it would become a relative path,
    // resolved against whatever directory is current.
    const auto own = [](const fs::path& base) {
        return base.empty() ? fs::path() : base / APP_PACKAGE;
    };
    folders.config = own(user.config);
    folders.temp = own(user.cache);
    folders.log = own(user.state);
    folders.data = own(user.data);
    folders.media = user.downloads.empty() ? fs::path() : user.downloads / APP_NAME;
    return folders;
}

bool is_installed_tree(const fs::path& program) {
    // With an error_code, a path that cannot be examined counts as not installed instead of
    // throwing.
    std::error_code ec;
    return fs::is_regular_file(
        program / ".." / "share" / "metainfo" / (std::string(APP_ID) + ".metainfo.xml"), ec);
}

bool is_setup_install(const fs::path& program) {
    std::error_code ec;
    return fs::is_regular_file(fs::symlink_status(program / SETUP_MARKER, ec));
}

AppFolders choose_app_folders(const fs::path& program, const platform::UserFolders& user) {
    if (is_setup_install(program)) {
        AppFolders folders = AppFolders::installed(program, user);
        folders.updates_itself = true;
        return folders;
    }
    if (is_installed_tree(program) || !platform::folder_writable(program)) {
        return AppFolders::installed(program, user);
    }
    return AppFolders(program);
}

const AppFolders& app_folders() {
    // A local static is initialised once, even when several threads make the first call together.
    static const AppFolders folders =
        choose_app_folders(platform::executable_dir(), platform::user_folders());
    return folders;
}

std::string layout_sentence(const AppFolders& folders) {
    if (folders.layout == FolderLayout::Portable) {
        return fmt::format(
            "Portable layout: settings, history, the log and downloads are kept in the "
            "program's folder {}.",
            path_to_utf8(folders.program));
    }
    return fmt::format(
        "Installed layout: settings and history are kept in {}, temporary files in {}, the log "
        "in {} and downloads in {}.",
        path_to_utf8(folders.config), path_to_utf8(folders.temp), path_to_utf8(folders.log),
        path_to_utf8(folders.media));
}

}  // namespace tavisk
