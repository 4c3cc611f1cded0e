/*
 * Checks that an update into a write-protected tools folder fails with a sentence naming the
 * folder and the reason. A forked child attempts the update and sends its error text through a
 * pipe; the parent compares it and inspects the folder, since a failed expectation inside the
 * child would be lost to the parent's test result.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "app/core/deno_update.h"
#include "app/utils/file_utils.h"

#include "deno_release_fixture.h"
#include "test_support.h"

namespace tavisk::deno_update {
namespace {

namespace fs = std::filesystem;

// A tools folder the user may not write: the update says so and leaves it as it was. Root may
// write anywhere, so a test run as root makes the attempt as nobody, in a child.
TEST(DenoUpdatePosix, AToolsFolderThatCannotBeWrittenIsSaidSo) {
    const test::DenoReleaseService service;
    service.publish("v2.5.6",
                    test::release_zip(test::deno_stand_in(test::deno_version_line("2.5.6"))));
    const test::TempDir tree;
    const fs::path data = tree / "data";
    fs::create_directories(data / "tools");
    test::write_file(data / "tools" / "deno", "#!/bin/sh\necho 'deno 2.1.0'\n");
    // The child reads the service's CA as nobody.
    Options options = service.options();
    fs::copy_file(*options.ca_file, tree / "ca.pem");
    options.ca_file = tree / "ca.pem";
    // Others need search permission on each folder along the way, or the child could not reach the
    // tools folder as nobody.
    ASSERT_EQ(::chmod(tree.path().c_str(), 0755), 0);
    ASSERT_EQ(::chmod((tree / "ca.pem").c_str(), 0644), 0);
    ASSERT_EQ(::chmod(data.c_str(), 0755), 0);
    // 0555 takes write permission from the owner as well, which covers a run that is not root.
    ASSERT_EQ(::chmod((data / "tools").c_str(), 0555), 0);

    const std::string expected = "The folder " + path_to_utf8(fs::absolute(data / "tools")) +
                                 " cannot be written: Permission denied.";
    int pipe_ends[2];
    ASSERT_EQ(::pipe(pipe_ends), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(pipe_ends[0]);
        // The group has to change first: once setuid has given up root, setgid would be refused.
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) {
            ::_exit(3);
        }
        std::string message = "(no error)";
        try {
            update(data, "2.1.0", options);
        } catch (const std::exception& error) {
            message = error.what();
        }
        const ssize_t written = ::write(pipe_ends[1], message.data(), message.size());
        ::_exit(written == static_cast<ssize_t>(message.size()) ? 0 : 4);
    }
    ::close(pipe_ends[1]);
    std::string message;
    char buffer[512];
    // read reports the end only when every write end is closed, so the parent closes its own
    // before this loop.
    for (ssize_t got; (got = ::read(pipe_ends[0], buffer, sizeof buffer)) > 0;) {
        message.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(pipe_ends[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ::chmod((data / "tools").c_str(), 0755);
    // Write permission is back before these assertions, so a failing one does not leave a folder
    // that resists removal.
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0) << "3: could not become nobody";
    EXPECT_EQ(message, expected);
    EXPECT_EQ(test::read_file(data / "tools" / "deno"), "#!/bin/sh\necho 'deno 2.1.0'\n");
    EXPECT_EQ(std::distance(fs::directory_iterator(data / "tools"), fs::directory_iterator()), 1);
}

}  // namespace
}  // namespace tavisk::deno_update
