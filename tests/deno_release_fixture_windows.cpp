/*
 * Makes the fixture's programs for Windows from one prebuilt executable, whose answer is text
 * appended after its bytes.
 */
#include "app/utils/file_utils.h"

#include "deno_release_fixture.h"
#include "test_paths.h"
#include "test_support.h"

namespace tavisk::test {

std::string deno_version_line(const std::string& version) {
    return "deno " + version + " (stable, release, x86_64-pc-windows-msvc)";
}

// The version stand-in answers the last line appended to it (tests/windows/version_stand_in.cpp).
std::string deno_stand_in(const std::string& first_line) {
    // The newline in front separates first_line from the executable's last bytes, so that it forms
    // a line of its own.
    return read_file(path_from_utf8(paths::version_stand_in)) + "\n" + first_line + "\n";
}

std::string failing_program() {
    return read_file(path_from_utf8(paths::version_stand_in));
}

std::filesystem::path real_deno() {
    const std::string folder = paths::test_deno_dir;
    return folder.empty() ? std::filesystem::path()
                          : path_from_utf8(folder) / "win32-x64" / "deno.exe";
}

}  // namespace tavisk::test
