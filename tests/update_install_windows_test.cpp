// The install script as cmd.exe runs it, in folders named the way a Windows user may name them.

#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <vector>
#include <zip.h>

#include "app/core/update_install.h"
#include "app/core/updater.h"
#include "app/utils/file_utils.h"

#include "test_paths.h"
#include "test_support.h"

namespace tavisk::update {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A zip of the given members, names to bytes.
void write_zip(const fs::path& path,
               const std::vector<std::pair<std::string, std::string>>& files) {
    int code = 0;
    zip_t* archive = zip_open(path_to_utf8(path).c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    ASSERT_NE(archive, nullptr) << code;
    for (const auto& [name, bytes] : files) {
        zip_source_t* source = zip_source_buffer(archive, bytes.data(), bytes.size(), 0);
        ASSERT_GE(zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8), 0)
            << name << ": " << zip_strerror(archive);
    }
    ASSERT_EQ(zip_close(archive), 0) << zip_strerror(archive);
}

std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.push_back(path_to_utf8(entry.path().filename()));
    }
    std::sort(names.begin(), names.end());
    return names;
}

// What robocopy was handed, one argument a line; empty when it never ran.
std::string robocopy_arguments(const fs::path& log) {
    std::error_code ec;
    return fs::exists(log, ec) ? test::read_file(log) : std::string();
}

bool same_file(const std::string& utf8, const fs::path& path) {
    std::error_code ec;
    return fs::equivalent(path_from_utf8(utf8), path, ec);
}

// cmd expands %NAME% even between quotes, and !NAME! when delayed expansion is on: a folder
// named with them must still be where the update lands, and no folder named after what they
// would expand to may appear. TAVISK_ELSEWHERE makes such a folder land beside the others,
// where the test sees it; PATH is what a real user's %PATH% would expand to. Wine's robocopy
// copies nothing, so the script finds a stand-in first on the search path; cmd's own start and
// del are the real ones.
TEST(InstallWindowsTest, TheScriptInstallsIntoAFolderNamedWithPercentAndExclamationSigns) {
    test::TempDir tools;
    fs::copy_file(test::paths::robocopy_stand_in, tools / "robocopy.exe");
    const char* search_path = std::getenv("PATH");
    const test::ScopedVariable path(
        "PATH", path_to_utf8(tools.path()) + ";" + (search_path ? search_path : ""));
    const test::ScopedVariable log("TAVISK_ROBOCOPY_LOG", path_to_utf8(tools / "robocopy.txt"));
    const test::ScopedVariable elsewhere("TAVISK_ELSEWHERE", "elsewhere");

    test::TempDir base;
    // ASCII only: Wine's cmd reads a script in the OEM code page whatever chcp says.
    const std::string odd = "%PATH% %TAVISK_ELSEWHERE% !TAVISK_ELSEWHERE! 100% & (x) ^";
    const std::string exe = "Tavisk-Media-Downloader.exe";

    const fs::path app = base / path_from_utf8("app " + odd);
    const fs::path temp_root = base / path_from_utf8("tmp " + odd);
    const fs::path zip = base / path_from_utf8("dl " + odd) / "update.zip";
    for (const auto& folder : {app / "config", app / "data", temp_root, zip.parent_path()}) {
        fs::create_directories(folder);
    }
    test::write_file(app / "config" / "settings.json", "old settings");
    test::write_file(app / "data" / "old.txt", "stays");
    // The setup's per-user install updates itself and stays one.
    test::write_file(app / SETUP_MARKER, "the setup's");
    // The new program is the helper, which notes how it was started.
    write_zip(zip, {{"Tavisk/" + exe, test::read_file(test::paths::child_helper)},
                    {"Tavisk/lib/new.txt", "new"},
                    {"Tavisk/config/settings.json", "update settings"},
                    {std::string("Tavisk/") + SETUP_MARKER, "the update's"}});
    const std::vector<std::string> before = names_in(base.path());
    test::ScriptedTool started_program;

    const auto started = install_with(zip, exe, KEEP, app, {}, temp_root);
    ASSERT_GT(started.pid, 0);
    // Deleting the archive is the script's last step.
    ASSERT_TRUE(test::wait_for([&] { return !fs::exists(zip); }, 60s))
        << "the script never deleted the archive; robocopy was given:\n"
        << robocopy_arguments(tools / "robocopy.txt");

    // robocopy was handed the folders by their names.
    std::vector<std::string> copied;
    std::istringstream lines(robocopy_arguments(tools / "robocopy.txt"));
    for (std::string line; std::getline(lines, line);) {
        copied.push_back(line);
    }
    ASSERT_GE(copied.size(), 2u);
    EXPECT_TRUE(same_file(copied[0], started.work_dir / "Tavisk")) << copied[0];
    EXPECT_TRUE(same_file(copied[1], app)) << copied[1];

    EXPECT_EQ(test::read_file(app / exe), test::read_file(test::paths::child_helper));
    EXPECT_EQ(test::read_file(app / "lib" / "new.txt"), "new");
    EXPECT_EQ(test::read_file(app / "config" / "settings.json"), "old settings");
    EXPECT_EQ(test::read_file(app / "data" / "old.txt"), "stays");
    EXPECT_EQ(test::read_file(app / SETUP_MARKER), "the setup's");
    EXPECT_EQ(names_in(base.path()), before);
    ASSERT_TRUE(test::wait_for([&] { return started_program.ran(); }, 30s))
        << "the new program was not started";
    const auto args = started_program.args();
    ASSERT_FALSE(args.empty());
    EXPECT_TRUE(same_file(args.front(), app / exe)) << args.front();
}

}  // namespace
}  // namespace tavisk::update
