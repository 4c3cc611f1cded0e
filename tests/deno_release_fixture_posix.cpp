/*
 * Makes the fixture's programs for Linux as shell scripts, which run through /bin/sh once their
 * file is executable.
 */
#include "app/utils/file_utils.h"

#include "deno_release_fixture.h"
#include "test_paths.h"

namespace tavisk::test {

std::string deno_version_line(const std::string& version) {
    return "deno " + version + " (stable, release, x86_64-unknown-linux-gnu)";
}

std::string deno_stand_in(const std::string& first_line) {
    // first_line lands between single quotes, so it must not contain one itself.
    return "#!/bin/sh\necho '" + first_line +
           "'\necho 'v8 14.2.231.17-rusty'\necho 'typescript 5.9.2'\n";
}

std::string failing_program() {
    return "#!/bin/sh\nexit 3\n";
}

std::filesystem::path real_deno() {
    const std::string folder = paths::test_deno_dir;
    return folder.empty() ? std::filesystem::path() : path_from_utf8(folder) / "linux-x64" / "deno";
}

}  // namespace tavisk::test
