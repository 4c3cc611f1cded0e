/*
 * Drives the updater end to end against a local HTTPS release service, and checks its parsing,
 * schedule, signature and key helpers directly. The direct checks are plain tests without a
 * server, while the rest share one service, one foreign key and one zip application built once for
 * the suite. Such a test publishes a release, may then overwrite some of the served files to spoil
 * it, runs update on a folder of its own, and inspects the result and the tools folder. What is
 * served carries over from test to test, so publishing has to come before update.
 */
#include "app/core/ytdlp_update.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/core/engine.h"
#include "app/utils/file_utils.h"
#include "app/utils/process_runner.h"

#include "engine_download_recorder.h"
#include "fixture_site.h"
#include "https_test_server.h"
#include "test_support.h"
#include "ytdlp_release_fixture.h"

namespace tavisk::ytdlp_update {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::TempDir;
using test::UpdateServer;
using test::write_file;

// The static members live for the whole suite, but program_dir_ belongs to the single test object,
// so a copy installed by one test is not found by the next.
class YtdlpUpdateTest : public ::testing::Test {
  protected:
    // Runs once before the first test on this fixture. The pointers are null until then, so the
    // static helpers below must not be used from the plain YtdlpUpdateParsing tests.
    static void SetUpTestSuite() {
        service_ = new test::ReleaseService();
        stranger_ = new test::TestKey("Stranger");
        current_ = new std::string(test::zip_application("2099.01.02"));
    }
    static void TearDownTestSuite() {
        delete service_;
        delete stranger_;
        delete current_;
    }

    static Options options() { return service_->options(); }
    static std::string publish(const std::string& tag, const std::string& asset,
                               const std::string& asset_path = "/files/yt-dlp") {
        return service_->publish(tag, asset, asset_path);
    }
    static std::string answer(const std::string& tag, const std::string& asset_path) {
        return service_->answer(tag, asset_path);
    }
    // Gives direct access to the served files, so that a test can replace one after publish has
    // written a consistent set.
    static const UpdateServer* server() { return &service_->server(); }

    // Runs the program itself, so it also proves that the file starts: run_checked throws if it
    // fails.
    static std::string version_of(const fs::path& program) {
        std::string text = test::run_checked({program.string(), "--version"}).std_out;
        // The line ending after the version is stripped so that the text compares equal. The cast
        // matters because isspace is undefined for a negative char.
        while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) {
            text.pop_back();
        }
        return text;
    }

    static test::ReleaseService* service_;
    static test::TestKey* stranger_;
    static std::string* current_;
    TempDir program_dir_;
};

test::ReleaseService* YtdlpUpdateTest::service_ = nullptr;
test::TestKey* YtdlpUpdateTest::stranger_ = nullptr;
std::string* YtdlpUpdateTest::current_ = nullptr;

TEST(YtdlpUpdateParsing, VersionsAndChecksumLists) {
    // Parts are compared as numbers, so the leading zero goes: "01" gives 1. A fourth part is
    // accepted and kept.
    EXPECT_EQ(version_numbers("2026.12.01"), (std::vector<std::uint64_t>{2026, 12, 1}));
    EXPECT_EQ(version_numbers("2023.03.04.1"), (std::vector<std::uint64_t>{2023, 3, 4, 1}));
    // Three or four dot-separated groups of digits are required: two, five or an empty group are
    // refused, as are a prefix, a suffix and a trailing blank. The eleven-digit part is refused
    // although it would fit in 64 bits.
    for (const char* bad : {"", "nightly", "v2026.12.01", "2026.12", "2026..01", "2026.12.01.1.2",
                            "2026.12.01-rc1", "99999999999.1.1", "2026.12.01 "}) {
        EXPECT_FALSE(version_numbers(bad)) << bad;
    }
    // The list holds three traps. The first line names the right file but its hash is "x", so it
    // has to be passed over; the second name merely begins with yt-dlp, so names must match whole.
    // The third is the wanted one, with the binary-mode star, a CRLF ending and an upper-case hash
    // that comes back in lower case.
    const std::string hash(64, 'C');
    const std::string list =
        "x  yt-dlp\n" + std::string(64, 'b') + "  yt-dlp.exe\n" + hash + " *yt-dlp\r\n";
    EXPECT_EQ(expected_sha256(list, "yt-dlp"), std::string(64, 'c'));
    // A name without an entry is an error, not an empty hash that a caller might compare against.
    EXPECT_THROW(expected_sha256(list, "yt-dlp_macos"), YtdlpUpdateError);
}

TEST(YtdlpUpdateParsing, TheAutomaticCheckComesOnceADay) {
    // The limit is inclusive: one second short of the interval is not due, the exact interval is.
    // With the clock set back by an hour the difference is -3600, which a bare comparison with the
    // interval would call not due until the clock had caught up.
    const double day = CHECK_INTERVAL_SECONDS;
    const struct {
        double last;
        double now;
        bool due;
    } cases[] = {
        {0, 1.8e9, true},                 // never checked
        {1.8e9, 1.8e9 + day - 1, false},  // within the day
        {1.8e9, 1.8e9 + day, true},       // a day later
        {1.8e9 + 3600, 1.8e9, true},      // the clock was set back
    };
    for (const auto& c : cases) {
        EXPECT_EQ(check_due(c.last, c.now), c.due) << c.last << " " << c.now;
    }
}

// The Windows zip carries gpgv.exe; unpacked partly, it is missing or cut short. That is said
// as a tool to restore, never as a release with a bad signature; a gpgv that ran and said the
// signature is bad is believed.
TEST(YtdlpUpdateParsing, AMissingOrDamagedGpgvIsNamedAndABadSignatureIsNot) {
    const std::string name = platform::executable_name("gpgv");
    const std::string missing = "The signature of the release cannot be checked: " + name +
                                " is missing or does not start. " +
                                platform::restore_tool_advice(name);
    const std::string bad =
        "The release's checksum list does not carry a good signature of the yt-dlp release key.";
    // The expected message depends on how gpgv ended: absent or crashed gives the tool advice,
    // while an ordinary exit with code 1 or 2 counts as a verdict on the signature.
    const struct {
        const char* name;
        std::optional<std::vector<std::string>> steps;  // nothing: no gpgv on the search path
        std::string message;
    } cases[] = {
        {"missing", std::nullopt, missing},
        {"crashes", std::vector<std::string>{"crash"}, missing},
        // What gpgv does with a signature it cannot read at all.
        {"ends with 2 without a word", std::vector<std::string>{"exit 2"}, bad},
        {"says the signature is bad",
         std::vector<std::string>{"out [GNUPG:] BADSIG 57CF65933B5A7581 Someone\\n", "exit 1"},
         bad},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir search_path;
        // PATH is reduced to this one folder, so a gpgv installed on the machine cannot be found
        // and the missing case is really missing.
        const test::ScopedVariable path("PATH", path_to_utf8(search_path.path()));
        // Declared outside the branch so that the scripted tool still exists when verify_signature
        // runs its copy.
        std::optional<test::ScriptedTool> gpgv;
        if (c.steps) {
            gpgv.emplace(*c.steps);
            fs::copy_file(path_from_utf8(test::ScriptedTool::program()), search_path / name);
            // Adds the owner's permissions, execute among them, and leaves the other bits as they
            // were.
            fs::permissions(search_path / name, fs::perms::owner_all, fs::perm_options::add);
        }
        TempDir work;
        // Neither file holds real content; the outcome is decided by the scripted gpgv or by its
        // absence.
        write_file(work / "SHA2-256SUMS", "sums");
        write_file(work / "SHA2-256SUMS.sig", "signature");
        try {
            verify_signature(work / "SHA2-256SUMS", work / "SHA2-256SUMS.sig",
                             built_in_release_key(), work.path());
            // Reached when nothing was thrown. An exception of another type is not caught here and
            // fails the test as well.
            ADD_FAILURE() << "no error";
        } catch (const YtdlpUpdateError& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }
}

TEST(YtdlpUpdateParsing, TheCarriedKeyIsThePublishers) {
    const ReleaseKey key = built_in_release_key();
    EXPECT_EQ(key.fingerprint, "AC0CBBE6848D6A873464AF4E57CF65933B5A7581");
    const std::string packets = dearmor(key.armored);
    // An OpenPGP public-key packet (old or new format) of a version-4 RSA key.
    ASSERT_GT(packets.size(), 512u);
    // Both bytes carry packet tag 6, a public key. 0x99 is 10 0110 01 in bits: old format, tag 6,
    // two-byte length; 0xC6 is 11 000110: new format, tag 6. The size assertion before this ends
    // the test early, so packets[0] exists.
    EXPECT_TRUE(static_cast<unsigned char>(packets[0]) == 0x99 ||
                static_cast<unsigned char>(packets[0]) == 0xC6);
    // The body is not base64 and the block has no end line, so dearmor must throw instead of
    // returning whatever it could decode.
    EXPECT_THROW(dearmor("-----BEGIN PGP PUBLIC KEY BLOCK-----\n\n@@@@\n"), YtdlpUpdateError);
}

TEST_F(YtdlpUpdateTest, InstallsThenKnowsItIsCurrentThenUpdatesAndNeverGoesBack) {
    publish("2099.01.02", *current_);
    // The second argument is the version in use. 2023.03.04 is older than the published
    // 2099.01.02, so the release is installed, at the managed path inside the program folder.
    const Result first = update(program_dir_.path(), "2023.03.04", options());
    EXPECT_EQ(first.outcome, Outcome::Installed);
    EXPECT_EQ(first.path, fs::absolute(managed_copy(program_dir_.path())));
    EXPECT_EQ(version_of(first.path), "2099.01.02");

    EXPECT_EQ(update(program_dir_.path(), "2099.01.02", options()).outcome, Outcome::UpToDate);
    // An older release than the copy in use is never installed.
    EXPECT_EQ(update(program_dir_.path(), "2100.01.01", options()).outcome, Outcome::UpToDate);
    // Reads the version from the file again, since an UpToDate outcome alone would not show that
    // the copy was left alone.
    EXPECT_EQ(version_of(first.path), "2099.01.02");

    // Replaces the release on the same service, so the next update sees a newer one than the copy
    // just installed.
    publish("2099.02.03", test::zip_application("2099.02.03"));
    std::uint64_t last_done = 0;
    const Result second = update(program_dir_.path(), "2099.01.02", options(),
                                 [&](std::uint64_t done, std::uint64_t) { last_done = done; });
    EXPECT_EQ(second.outcome, Outcome::Installed);
    EXPECT_EQ(version_of(second.path), "2099.02.03");
    EXPECT_GT(last_done, 0u);
    // Nothing of the work is left behind.
    std::vector<std::string> names;
    // The comparison below demands exactly one entry, so a leftover download, list, signature or
    // key file in the tools folder would fail it.
    for (const auto& entry : fs::directory_iterator(program_dir_ / "tools")) {
        names.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(names, std::vector<std::string>{"yt-dlp"});
}

TEST_F(YtdlpUpdateTest, BadReleasesLeaveTheCopyInUseAsItWas) {
    // The script prints the same version that is passed to update below, and 2000.01.01 is older
    // than the 2099.01.02 releases, so no case ends early as up to date.
    const std::string old_copy = "#!/bin/sh\necho 2000.01.01\n";
    const std::string good = *current_;
    const auto tampered = [&] {
        std::string bytes = good;
        // Flips the lowest bit of the middle byte. The length stays the same, so a size check
        // would not notice; the hash does.
        bytes[bytes.size() / 2] ^= 0x01;
        return bytes;
    };
    struct Case {
        const char* name;
        std::function<void()> serve;
        const char* message;  // a part of the sentence
    };
    // The cases share one server, so each lambda sets up what it needs: the first two overwrite
    // the answer alone, and the later ones publish a full set before spoiling it. The huge answer
    // is all blanks, which is not JSON either, so its expected message requires the size limit to
    // be reported first.
    const std::vector<Case> cases = {
        {"an answer that is not JSON",
         [&] { server()->serve("latest.json", "<html>rate limited</html>"); }, "not valid JSON"},
        {"a huge answer",
         [&] { server()->serve("latest.json", std::string(MAX_ANSWER_BYTES + 10, ' ')); },
         "too large"},
        {"no asset",
         [&] {
             publish("2099.01.02", good);
             nlohmann::json json = nlohmann::json::parse(answer("2099.01.02", "/files/yt-dlp"));
             // The answer lists the program, the checksum list and the signature in that order;
             // index 0 takes out the program, and the next two cases take out index 1 and index 2.
             json["assets"].erase(0);
             server()->serve("latest.json", json.dump());
         },
         "has no yt-dlp"},
        {"no checksum list",
         [&] {
             publish("2099.01.02", good);
             nlohmann::json json = nlohmann::json::parse(answer("2099.01.02", "/files/yt-dlp"));
             json["assets"].erase(1);
             server()->serve("latest.json", json.dump());
         },
         "no checksum list"},
        {"no signature",
         [&] {
             publish("2099.01.02", good);
             nlohmann::json json = nlohmann::json::parse(answer("2099.01.02", "/files/yt-dlp"));
             // The list and its hash are still right here, so this shows that an unsigned release
             // is refused and not installed on its hash alone.
             json["assets"].erase(2);
             server()->serve("latest.json", json.dump());
         },
         "not signed"},
        {"a tag that is not a version", [&] { publish("nightly", good); }, "not a version"},
        {"an asset whose hash differs",
         [&] {
             publish("2099.01.02", good);
             // The signed list keeps the hash of the good bytes, so the signature passes and the
             // hash comparison has to catch the change.
             server()->serve("yt-dlp", tampered());
         },
         "damaged"},
        {"a list signed by another key",
         [&] { server()->serve("SHA2-256SUMS.sig", stranger_->sign(publish("2099.01.02", good))); },
         "good signature"},
        {"a signature that is not one",
         [&] {
             // As in the case before, publish has to run first, because it serves its own valid
             // signature and would otherwise overwrite the bad one.
             publish("2099.01.02", good);
             server()->serve("SHA2-256SUMS.sig", "not a signature");
         },
         "good signature"},
        {"a list changed after signing",
         [&] {
             publish("2099.01.02", good);
             // The asset is still the good one, so its hash differs from this list too. Expecting
             // the signature message and not "damaged" fixes the order: the list's signature is
             // checked before its hashes are used.
             server()->serve("SHA2-256SUMS", test::sha256_hex(tampered()) + "  yt-dlp\n");
         },
         "good signature"},
        {"a truncated download", [&] { publish("2099.01.02", good, "/truncated/yt-dlp"); },
         "could not be downloaded"},
        {"a redirect to http", [&] { publish("2099.01.02", good, "/redirect-http/files/yt-dlp"); },
         "could not be downloaded"},
        {"a new copy that does not start", [&] { publish("2099.01.02", "#!/bin/sh\nexit 3\n"); },
         "does not start"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new folder for each case keeps a leftover of one from being counted against another.
        const TempDir dir;
        fs::create_directories(dir / "tools");
        write_file(dir / "tools" / "yt-dlp", old_copy);
        // Serves the case's release just before update. The last one is consistent and correctly
        // signed, but its program exits with 3, so it passes the hash and signature checks and is
        // stopped by the trial start.
        c.serve();
        try {
            update(dir.path(), "2000.01.01", options());
            ADD_FAILURE() << "no error";
        } catch (const YtdlpUpdateError& error) {
            EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << error.what();
        }
        // Compared inside EXPECT_TRUE so that a failure prints the short sentence and not the
        // bytes of a whole zip application.
        EXPECT_TRUE(read_file(dir / "tools" / "yt-dlp") == old_copy)
            << "the copy in use was replaced";
        // One entry means that the failed attempt left no partial file beside the old copy.
        EXPECT_EQ(std::distance(fs::directory_iterator(dir / "tools"), fs::directory_iterator()),
                  1);
    }
}

TEST_F(YtdlpUpdateTest, AToolsFolderThatCannotBeWrittenIsSaidSo) {
    publish("2099.01.02", *current_);
    // A plain file under the folder's name blocks the write even for root, whom permission bits
    // would not stop.
    write_file(program_dir_ / "tools", "a file where the folder should be");
    try {
        // The empty version stands for no copy in use, so the release is wanted and the attempt
        // gets as far as the folder.
        update(program_dir_.path(), "", options());
        ADD_FAILURE() << "no error";
    } catch (const YtdlpUpdateError& error) {
        EXPECT_NE(std::string(error.what()).find("cannot be written"), std::string::npos)
            << error.what();
    }
}

TEST_F(YtdlpUpdateTest, TheEngineUsesTheManagedCopyFirst) {
    publish("2099.01.02", *current_);
    update(program_dir_.path(), "", options());
    // The engine is given the same program folder that update installed into, and has to pick the
    // copy there by itself.
    const YtdlpEngine engine(program_dir_.path());
    EXPECT_EQ(engine.location().program, fs::absolute(managed_copy(program_dir_.path())).string());
    EXPECT_EQ(engine.version(), "2099.01.02");
    const auto info = engine.extract_info(test::FixtureSite::shared().url("/page/ascii.html"));
    // Ends the test when there is no info, because the next line dereferences it.
    ASSERT_TRUE(info);
    EXPECT_EQ(info->title, "Morning Walk in the Park");

    // And downloads with it.
    const TempDir out;
    test::DownloadOutcome outcome;
    test::download(engine, outcome, test::FixtureSite::shared().url("/page/ascii.html"), out.path(),
                   "video", "mp4");
    // The error list may be empty even on failure, so it is checked before front() is called.
    EXPECT_TRUE(outcome.result) << (outcome.errors.empty() ? "" : outcome.errors.front());
    // The file is named after the page's title, and being the one name in the folder it shows that
    // no partial or intermediate file remains.
    EXPECT_EQ(test::names_in(out.path()), std::vector<std::string>{"Morning Walk in the Park.mp4"});
}

}  // namespace
}  // namespace tavisk::ytdlp_update
