#pragma once

#include <filesystem>
#include <string>

#include "app/utils/platform.h"

// Where the program keeps what it makes. A copy in a folder of its own keeps everything in that
// folder (the portable layout), so the whole of it can be moved. An installed copy cannot write
// beside itself, or must not: it keeps its files in the user's own folders instead.
namespace tavisk {

enum class FolderLayout { Portable, Installed };

struct AppFolders {
    FolderLayout layout = FolderLayout::Portable;
    std::filesystem::path program;  // the folder of the executable
    std::filesystem::path config;   // settings.json, history.json, queue.json
    std::filesystem::path temp;     // the default temp_directory
    std::filesystem::path log;      // the folder of tavisk.log
    std::filesystem::path media;    // the default download folder
    std::filesystem::path data;     // the folder that holds "tools", the program's own yt-dlp
    // The installed program's files are its user's own (the Windows setup's per-user install),
    // so it updates itself; a copy a package manager owns, or one that cannot write its folder,
    // never does.
    bool updates_itself = false;

    AppFolders() = default;
    // The portable layout in folder: config (and config/temp), media and the log below it. A
    // path stands for it wherever folders are asked for, so a test names only a folder.
    AppFolders(const std::filesystem::path& folder);  // NOLINT(google-explicit-constructor)

    // The installed layout for a program in program: a folder named for the package in each of
    // the user's base folders, and a "Tavisk Media Downloader" folder in the download folder.
    static AppFolders installed(const std::filesystem::path& program,
                                const platform::UserFolders& user);
};

// Whether program is the bin folder of an installed tree: the tree's metainfo file is where the
// install rules put it, at ../share/metainfo beside the program.
bool is_installed_tree(const std::filesystem::path& program);

// The file the Windows setup leaves beside the program it installed for one user. A one-folder
// install has no ../share/metainfo, and its user may write the folder, which would otherwise make
// the copy portable.
inline constexpr const char* SETUP_MARKER = "Tavisk-Media-Downloader.installed";

// Whether program holds the setup's marker, as a file of its own (a link to one does not count).
bool is_setup_install(const std::filesystem::path& program);

// The layout for a program in program: installed, updating itself, when the setup installed it;
// installed when the folder cannot be written or is an installed tree (a tree below a user's own
// prefix can be written, but "media" and "config" beside the binaries of ~/.local/bin would be no
// place for them); portable otherwise.
AppFolders choose_app_folders(const std::filesystem::path& program,
                              const platform::UserFolders& user);

// The folders of the running program, chosen once from its own folder and the user's folders.
const AppFolders& app_folders();

// One sentence on the layout in use and where its files are, for the log's first line of each
// run and the Engines tab.
std::string layout_sentence(const AppFolders& folders);

}  // namespace tavisk
