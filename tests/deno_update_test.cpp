/*
 * Tests the Deno update from reading the publisher's answer to running the installed program. The
 * parsing tests hand text straight to the functions; the others publish a release on a local
 * service, run update on a temporary data folder, and then check the outcome or error sentence and
 * what is left on disk. One service is shared by the whole suite and keeps what it was last given,
 * so a test must publish its own release before it calls update.
 */
#include "app/core/deno_update.h"

#include <atomic>
#include <functional>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/core/js_runtime.h"
#include "app/utils/file_utils.h"
#include "app/utils/platform.h"
#include "app/utils/process_runner.h"

#include "deno_release_fixture.h"
#include "test_support.h"
#include "test_zips.h"
#include "ytdlp_release_fixture.h"

namespace tavisk::deno_update {
namespace {

namespace fs = std::filesystem;
using test::names_in;
using test::read_file;
using test::TempDir;
using test::write_file;

// Both constants have the 64 digits of a SHA-256 in hexadecimal. HASH_B also serves as the
// checksum that a published zip does not match.
const std::string HASH_A = std::string(32, 'a') + std::string(32, 'b');
const std::string HASH_B = std::string(64, 'c');

// Runs the program with --version and cuts its output at the first line break of either kind, so
// CRLF and LF output compare alike. A program that fails is recorded as a test failure, but the
// function still returns what was printed, because a fatal assertion cannot be used in a function
// that returns a value.
std::string first_line_of(const fs::path& program) {
    const RunResult result =
        run_process({path_to_utf8(program), "--version"}, std::chrono::seconds(60));
    EXPECT_TRUE(result.started && result.exit_code == 0)
        << path_to_utf8(program) << " did not answer: " << result.error;
    return result.std_out.substr(0, result.std_out.find_first_of("\r\n"));
}

// sha256sum's line. (Built by appending: GCC 12 sees a false overlap in a chain of operator+ on
// temporaries, its bug 105329.)
std::string sum_line(const std::string& hash, const std::string& name) {
    std::string line = hash;
    line.append("  ").append(name).append("\n");
    return line;
}

// Turns a refusal into its sentence, so that tests compare plain strings. A call that throws
// nothing gives "(no error)", which then fails to match the expected sentence. Other exception
// types pass through and fail the test.
std::string error_of(const std::function<void()>& call) {
    try {
        call();
    } catch (const DenoUpdateError& error) {
        return error.what();
    }
    return "(no error)";
}

TEST(DenoUpdateParsing, TheAssetIsThisPlatformsProgramNotItsCompiledRuntime) {
    const bool windows = platform::executable_name("deno") == "deno.exe";
    EXPECT_EQ(asset_name(),
              windows ? "deno-x86_64-pc-windows-msvc.zip" : "deno-x86_64-unknown-linux-gnu.zip");
    EXPECT_EQ(js_runtime::managed_copy("data"),
              fs::path("data") / "tools" / (windows ? "deno.exe" : "deno"));
}

TEST(DenoUpdateParsing, TheReleaseAnswerNamesTheAssetAndItsChecksum) {
    const std::string asset = "deno-x86_64-unknown-linux-gnu.zip";
    const auto entry = [](const std::string& name, const nlohmann::json& url) {
        return nlohmann::json{{"name", name}, {"browser_download_url", url}};
    };
    const nlohmann::json good = {
        {"tag_name", "v2.5.6"},
        {"assets",
         {entry("denort-x86_64-unknown-linux-gnu.zip", "https://h/denort.zip"),
          entry(asset, "https://h/deno.zip"), entry(asset + ".sha256sum", "https://h/deno.sum"),
          entry("deno-x86_64-pc-windows-msvc.zip", "https://h/win.zip")}}};
    const Release release = parse_release(good.dump(), asset);
    EXPECT_EQ(release.tag, "v2.5.6");
    EXPECT_EQ(release.asset_url, "https://h/deno.zip");
    EXPECT_EQ(release.sums_url, "https://h/deno.sum");

    // Removes one entry by its whole name from a copy of the good answer. Dropping the asset
    // therefore keeps its .sha256sum entry, and each case lacks exactly one thing.
    const auto without = [&](const std::string& name) {
        nlohmann::json json = good;
        auto& assets = json["assets"];
        assets.erase(std::remove_if(assets.begin(), assets.end(),
                                    [&](const nlohmann::json& a) { return a["name"] == name; }),
                     assets.end());
        return json.dump();
    };
    nlohmann::json address_not_text = good;
    // Entry 1 is the asset itself, so the order of the list in good matters here.
    address_not_text["assets"][1]["browser_download_url"] = 7;
    const struct {
        const char* name;
        std::string answer;
        std::string sentence;
    } cases[] = {
        {"not JSON", "<html>rate limited</html>", "The release information is not valid JSON."},
        {"no tag", R"({"assets": []})", "The release information names no release."},
        {"only other platforms' programs", without(asset),
         "The latest Deno release has no " + asset + " for this system."},
        {"an address that is not text", address_not_text.dump(),
         "The latest Deno release has no " + asset + " for this system."},
        {"no checksum", without(asset + ".sha256sum"),
         "The latest Deno release has no checksum for " + asset + "."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(error_of([&] { parse_release(c.answer, asset); }), c.sentence) << c.name;
    }
}

TEST(DenoUpdateParsing, TheChecksumIsReadInEachFormThePublisherWrites) {
    const std::string asset = "deno-x86_64-pc-windows-msvc.zip";
    // Results are compared with the lower-case HASH_A, so an upper-case hash must come back in
    // lower case.
    std::string upper = HASH_A;
    for (char& c : upper) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    // Windows PowerShell writes "Get-FileHash ... > file" as UTF-16 with a byte-order mark.
    const auto utf16 = [](const std::string& text) {
        // FF FE marks little-endian UTF-16: each ASCII character is followed by a zero byte, so
        // "H" becomes 48 00. This works for ASCII text only. The zero is appended as a char
        // because a string literal would end at it.
        std::string wide = "\xFF\xFE";
        for (const char c : text) {
            wide += c;
            wide += '\0';
        }
        return wide;
    };
    // In this form the file name stands on a later line than the hash, so the two cannot be
    // matched within one line.
    const std::string list_form = "\r\nAlgorithm : SHA256\r\nHash      : " + upper +
                                  "\r\nPath      : D:\\a\\deno\\deno\\target\\release\\" + asset +
                                  "\r\n\r\n";
    // A "Hash:" line is accepted without a file name, while a bare hash among the refused texts is
    // not. The same hash given twice, once in capitals, counts as one; two different hashes are an
    // error.
    const struct {
        const char* name;
        std::string text;
    } readable[] = {
        {"sha256sum", HASH_A + "  " + asset + "\n"},
        {"binary mode", HASH_A + " *" + asset + "\n"},
        {"a folder before the name", HASH_A + "  target/release/" + asset + "\n"},
        {"upper case, CRLF", upper + "  " + asset + "\r\n"},
        {"other assets around it",
         HASH_B + "  deno-x86_64-unknown-linux-gnu.zip\n" + HASH_A + "  " + asset + "\n"},
        {"Get-FileHash's list", list_form},
        {"Get-FileHash's list in UTF-16", utf16(list_form)},
        {"the list's line alone", "Hash: " + upper + "\n"},
        {"Get-FileHash's table",
         "\nAlgorithm       Hash                                                              "
         "Path\n---------       ----                                                          "
         "    ----\nSHA256          " +
             upper + "       D:\\a\\deno dir\\" + asset + "\n"},
        {"one hash twice", HASH_A + "  " + asset + "\nHash : " + upper + "\n"},
        {"UTF-8's mark", "\xEF\xBB\xBF" + HASH_A + "  " + asset + "\n"},
    };
    for (const auto& c : readable) {
        // The comparison runs inside error_of, so a text that is wrongly refused shows up with its
        // sentence and the loop goes on to the next form.
        EXPECT_EQ(error_of([&] { EXPECT_EQ(expected_sha256(c.text, asset), HASH_A) << c.name; }),
                  "(no error)")
            << c.name;
    }

    const std::string none =
        "The checksum of the latest Deno release names no SHA-256 for " + asset + ".";
    // The damaged hashes are close to good ones: substr(1) leaves 63 digits, and "g" plus the last
    // 63 digits makes 64 characters of which one is not hexadecimal.
    const struct {
        const char* name;
        std::string text;
        std::string sentence;
    } refused[] = {
        {"empty", "", none},
        {"another asset's line", HASH_A + "  deno-x86_64-unknown-linux-gnu.zip\n", none},
        {"the compiled runtime's line", HASH_A + "  denort-x86_64-pc-windows-msvc.zip\n", none},
        {"a longer name", HASH_A + "  " + asset + ".sig\n", none},
        {"a bare hash", HASH_A + "\n", none},
        {"a hash one digit short", sum_line(HASH_A.substr(1), asset), none},
        {"a hash with a letter past f", sum_line(std::string("g").append(HASH_A, 1), asset), none},
        {"a table row for another file", "SHA256 " + HASH_A + " D:\\other.zip\n", none},
        {"two different hashes", HASH_A + "  " + asset + "\nHash : " + HASH_B + "\n",
         "The checksum of the latest Deno release gives two different SHA-256s for " + asset + "."},
    };
    for (const auto& c : refused) {
        EXPECT_EQ(error_of([&] { expected_sha256(c.text, asset); }), c.sentence) << c.name;
    }
}

// Against a local release service. The copy in use, where there is one, answers 2.1.0.
class DenoUpdateTest : public ::testing::Test {
  protected:
    // The service is static because GoogleTest makes a new fixture object for each test, while
    // this runs once before the first of them.
    static void SetUpTestSuite() { service_ = new test::DenoReleaseService(); }
    static void TearDownTestSuite() {
        delete service_;
        service_ = nullptr;
    }

    static const test::DenoReleaseService& service() { return *service_; }
    static std::string stand_in(const std::string& version) {
        return test::deno_stand_in(test::deno_version_line(version));
    }
    fs::path copy() const { return copy_in(data_.path()); }
    // Spells out the place where update puts the program. The static forms take the data folder as
    // an argument, for the test that uses a folder other than data_.
    static fs::path copy_in(const fs::path& data) {
        return data / "tools" / platform::executable_name("deno");
    }
    void plant_old_copy() const { plant_old_copy_in(data_.path()); }
    static void plant_old_copy_in(const fs::path& data) {
        fs::create_directories(data / "tools");
        write_file(copy_in(data), stand_in("2.1.0"));
        // first_line_of runs this copy later, so the owner needs the execute bit; add keeps the
        // permissions already there.
        fs::permissions(copy_in(data), fs::perms::owner_all, fs::perm_options::add);
    }

    static test::DenoReleaseService* service_;
    TempDir data_;
};

test::DenoReleaseService* DenoUpdateTest::service_ = nullptr;

TEST_F(DenoUpdateTest, InstallsThenKnowsItIsCurrentThenReplacesTheOlderCopy) {
    service().publish("v2.5.6", test::release_zip(stand_in("2.5.6")));
    // An empty version stands for having no copy in use, so there is nothing to compare the
    // release with.
    const Result first = update(data_.path(), "", service().options());
    EXPECT_EQ(first.outcome, Outcome::Installed);
    EXPECT_EQ(first.version, "2.5.6");
    EXPECT_EQ(first.path, fs::absolute(js_runtime::managed_copy(data_.path())));
    EXPECT_EQ(first_line_of(first.path), test::deno_version_line("2.5.6"));
    // The program must be the folder's only entry, which shows that no zip or work folder stays
    // behind.
    EXPECT_EQ(names_in(data_ / "tools"),
              std::vector<std::string>{platform::executable_name("deno")});

    // Up to date: neither the checksum nor the zip is asked for (both would fail).
    const std::string installed = read_file(first.path);
    service().server().serve("latest.json",
                             service().answer("v2.5.6", "/status/500", "/status/500"));
    // Versions compare by number: 2.10.0 is newer than 2.5.6 because 10 > 5, though as text it
    // would sort lower. A leading v makes no difference to the comparison, and the version comes
    // back as it was passed in.
    for (const char* current : {"2.5.6", "v2.5.6", "2.10.0"}) {
        const Result again = update(data_.path(), current, service().options());
        EXPECT_EQ(again.outcome, Outcome::UpToDate) << current;
        EXPECT_EQ(again.version, current);
    }
    // The bytes are compared inside EXPECT_TRUE, since EXPECT_EQ would print both programs in full
    // on a failure.
    EXPECT_TRUE(read_file(first.path) == installed) << "a current copy was replaced";

    service().publish("v2.6.0", test::release_zip(stand_in("2.6.0")));
    std::uint64_t last_done = 0;
    const Result second = update(data_.path(), "2.5.6", service().options(),
                                 [&](std::uint64_t done, std::uint64_t) { last_done = done; });
    EXPECT_EQ(second.outcome, Outcome::Installed);
    EXPECT_EQ(second.version, "2.6.0");
    EXPECT_EQ(first_line_of(second.path), test::deno_version_line("2.6.0"));
    // A count above zero shows that the progress callback was called with received bytes.
    EXPECT_GT(last_done, 0u);
    EXPECT_EQ(names_in(data_ / "tools"),
              std::vector<std::string>{platform::executable_name("deno")});
}

TEST_F(DenoUpdateTest, AnUnreadableVersionOfTheCopyInUseIsReplaced) {
    plant_old_copy();
    service().publish("v2.5.6", test::release_zip(stand_in("2.5.6")));
    // A version that cannot be parsed counts as out of date, not as an error, so the release is
    // installed over the old copy.
    EXPECT_EQ(update(data_.path(), "not a version", service().options()).outcome,
              Outcome::Installed);
    EXPECT_EQ(first_line_of(copy()), test::deno_version_line("2.5.6"));
}

// Each bad release is refused with its sentence, and leaves the copy in use, the tools folder
// and the files beside it as they were.
TEST_F(DenoUpdateTest, BadReleasesLeaveTheCopyInUseAsItWas) {
    const std::string asset = asset_name();
    const std::string program = platform::executable_name("deno");
    const std::string good = test::release_zip(stand_in("2.5.6"));
    // Returns the zip as bytes, because publish takes the content and the work folder lasts only
    // for this call.
    const auto zip_of = [](const std::vector<test::ZipEntry>& entries) {
        const TempDir work;
        test::write_zip(work / "z.zip", entries);
        return read_file(work / "z.zip");
    };
    // Writes members with a declared size of the test's choosing, so an oversized program needs no
    // data of that size.
    const auto raw_zip_of = [](const std::vector<test::RawZipMember>& members) {
        const TempDir work;
        test::write_raw_zip(work / "z.zip", members);
        return read_file(work / "z.zip");
    };
    const std::string deno_line = stand_in("2.5.6");
    using test::ZipEntry;
    struct Case {
        std::string name;
        // Runs inside the loop, just before the update. Publishing while the table is being built
        // would leave only the last release on the service.
        std::function<void()> serve;
        std::string sentence;  // the whole sentence, or its start when it ends in ": "
    };
    const auto publish = [&](const std::string& zip) { service().publish("v2.5.6", zip); };
    const std::vector<Case> cases = {
        {"an answer that is not JSON",
         [&] { service().server().serve("latest.json", "<html>rate limited</html>"); },
         "The release information is not valid JSON."},
        {"no program for this platform",
         [&] {
             // A complete release goes up first, then only the answer is replaced, so the missing
             // entry is the sole defect.
             publish(good);
             nlohmann::json json = nlohmann::json::parse(
                 service().answer("v2.5.6", "/files/" + asset, "/files/" + asset + ".sha256sum"));
             auto& assets = json["assets"];
             assets.erase(std::remove_if(assets.begin(), assets.end(),
                                         [&](const auto& a) { return a["name"] == asset; }),
                          assets.end());
             service().server().serve("latest.json", json.dump());
         },
         "The latest Deno release has no " + asset + " for this system."},
        {"a tag that is not a version", [&] { service().publish("canary", good); },
         "The latest Deno release's name is not a version: canary."},
        {"a checksum that differs",
         [&] { service().publish("v2.5.6", good, HASH_B + "  " + asset + "\n"); },
         "The downloaded Deno is damaged (its checksum is not the release's)."},
        {"a checksum file without the asset's",
         [&] { service().publish("v2.5.6", good, HASH_B + "  deno.zip\n"); },
         "The checksum of the latest Deno release names no SHA-256 for " + asset + "."},
        {"a missing checksum file",
         [&] {
             // Replaces the answer after a good release, so the zip can still be fetched and only
             // the checksum's address leads to a 404.
             publish(good);
             service().server().serve("latest.json",
                                      service().answer("v2.5.6", "/files/" + asset, "/status/404"));
         },
         "The checksum of the latest Deno release could not be downloaded: "},
        {"an asset that is not a zip", [&] { publish("MZ\x90 not a zip at all"); },
         "The downloaded Deno is not a zip file."},
        {"a zip holding no " + program,
         [&] {
             // The name appears as a folder's member only. The program must lie at the zip's root,
             // so bin/ does not count.
             publish(zip_of({{"README.md", "Deno"},
                             {"bin/", "", ZipEntry::Folder, 0755},
                             {"bin/" + program, deno_line, ZipEntry::File, 0755}}));
         },
         "The downloaded Deno zip holds no " + program + "."},
        {"a zip with a member that climbs out",
         [&] {
             // From the work folder in tools/: onto data/victim.txt, and beside data/.
             publish(zip_of({{program, deno_line, ZipEntry::File, 0755},
                             {"../../victim.txt", "overwritten"},
                             {"../../../created.txt", "planted"}}));
         },
         "The downloaded Deno zip holds an unsafe member: ../../victim.txt."},
        {"a zip with an absolute member",
         [&] {
             // The program in front is a good one; a single bad member is enough to refuse the
             // whole zip.
             publish(zip_of({{program, deno_line}, {"/tmp/created.txt", "planted"}}));
         },
         "The downloaded Deno zip holds an unsafe member: /tmp/created.txt."},
        {"a zip with a drive member",
         [&] {
             // Refused on each platform the test runs on, including Linux, where "C:" would be an
             // ordinary folder name.
             publish(zip_of({{program, deno_line}, {"C:/created.txt", "planted"}}));
         },
         "The downloaded Deno zip holds an unsafe member: C:/created.txt."},
        {"a zip whose program is a link",
         [&] {
             // The link's target, seen from a work folder in tools/, is the user's victim.txt,
             // which the loop checks afterwards.
             publish(zip_of({{program, "../../victim.txt", ZipEntry::Link, 0777}}));
         },
         "The downloaded Deno zip holds an unsafe member: " + program + "."},
        {"a zip with a link beside the program",
         [&] {
             // A link is refused even when it is not the program and the program beside it is
             // good.
             publish(zip_of(
                 {{program, deno_line, ZipEntry::File, 0755}, {"lib", "/", ZipEntry::Link, 0777}}));
         },
         "The downloaded Deno zip holds an unsafe member: lib."},
        {"a program whose declared size is past the bound",
         [&] {
             // One byte past the limit is the smallest size that must be refused. The cast keeps
             // the value only while MAX_PROGRAM_BYTES + 1 fits in 32 bits.
             publish(raw_zip_of({{program, static_cast<std::uint32_t>(MAX_PROGRAM_BYTES + 1)}}));
         },
         "The downloaded Deno is too large to unpack."},
        {"a redirect to http",
         [&] { service().publish("v2.5.6", good, "", "/redirect-http/files/"); },
         "The new Deno could not be downloaded: "},
        {"a download cut short", [&] { service().publish("v2.5.6", good, "", "/truncated/"); },
         "The new Deno could not be downloaded: "},
        {"a program that does not start",
         [&] { publish(test::release_zip(test::failing_program())); },
         "The new Deno does not start; the copy in use is kept."},
        {"a program that answers something else",
         [&] { publish(test::release_zip(test::deno_stand_in("node v20.20.2"))); },
         "The new Deno does not start; the copy in use is kept."},
        {"a program older than yt-dlp needs",
         [&] { publish(test::release_zip(stand_in("1.46.3"))); },
         "The new Deno answers version 1.46.3, older than 2.0.0, which yt-dlp needs; the copy in "
         "use is kept."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The data folder one down, so that a climbing member has somewhere of ours to land.
        const TempDir outside;
        const fs::path data = outside / "data";
        plant_old_copy_in(data);
        const std::string old_copy = read_file(copy_in(data));
        write_file(data / "victim.txt", "the user's own");
        c.serve();
        // 2.1.0 is older than the published 2.5.6, so the update is not cut short as up to date
        // before it meets the defect.
        const std::string message = error_of([&] { update(data, "2.1.0", service().options()); });
        // A trailing ": " means that details of the failed transfer follow, and the table does not
        // fix their wording.
        if (c.sentence.ends_with(": ")) {
            EXPECT_TRUE(message.starts_with(c.sentence)) << message;
        } else {
            EXPECT_EQ(message, c.sentence);
        }
        EXPECT_TRUE(read_file(copy_in(data)) == old_copy) << "the copy in use was replaced";
        // Running the copy shows more than equal bytes do: it must still be executable too.
        EXPECT_EQ(first_line_of(copy_in(data)), test::deno_version_line("2.1.0"));
        EXPECT_EQ(names_in(data / "tools"), std::vector<std::string>{program});
        EXPECT_EQ(names_in(data), (std::vector<std::string>{"tools", "victim.txt"}));
        EXPECT_EQ(read_file(data / "victim.txt"), "the user's own");
        // Three steps up from a work folder in data/tools lead to outside, so a created.txt that
        // escaped would appear in this list.
        EXPECT_EQ(names_in(outside.path()), std::vector<std::string>{"data"});
    }
}

// Without a copy in use there was no tools folder either, and a failure leaves none.
TEST_F(DenoUpdateTest, AFailedFirstFetchLeavesTheDataFolderAsItWas) {
    // The checksum can be compared only after the zip has arrived, so the update fails late and
    // has to clear away what it made by then.
    service().publish("v2.5.6", test::release_zip(stand_in("2.5.6")),
                      sum_line(HASH_B, asset_name()));
    EXPECT_EQ(error_of([&] { update(data_.path(), "", service().options()); }),
              "The downloaded Deno is damaged (its checksum is not the release's).");
    EXPECT_EQ(names_in(data_.path()), std::vector<std::string>{});
}

TEST_F(DenoUpdateTest, CancellingMidDownloadStopsAndKeepsTheCopyInUse) {
    plant_old_copy();
    const std::string old_copy = read_file(copy());
    // A megabyte of noise beside the program, served 64 KiB at a time: some ten pieces.
    std::string noise;
    // A fixed seed gives the same bytes on each run: x = 1 becomes 0x41C67EA6, and the shift by 16
    // leaves C6 as the first byte. The low bits of such a generator repeat after short cycles, so
    // higher ones are used. Noise hardly compresses, which keeps the zip large enough to be
    // interrupted.
    for (std::uint32_t x = 1; noise.size() < 1024 * 1024;) {
        x = x * 1103515245 + 12345;
        noise += static_cast<char>(x >> 16);
    }
    const TempDir work;
    test::write_zip(work / "big.zip", {{platform::executable_name("deno"), stand_in("2.5.6"),
                                        test::ZipEntry::File, 0755},
                                       {"noise.bin", noise}});
    // The empty sums argument gives the zip its correct checksum, so cancelling is the only reason
    // for this update to stop.
    service().publish("v2.5.6", read_file(work / "big.zip"), "", "/throttled/");
    // Atomic, so the test holds whether or not the two callbacks run on the same thread.
    std::atomic<std::uint64_t> received{0};
    // Cancelling is requested only once some bytes have been reported, so the stop falls within
    // the download and not before it.
    const std::string message = error_of([&] {
        update(
            data_.path(), "2.1.0", service().options(),
            [&](std::uint64_t done, std::uint64_t) { received = done; },
            [&] { return received > 0; });
    });
    EXPECT_EQ(message, "Cancelled.");
    EXPECT_GT(received.load(), 0u);
    // Fewer bytes than the zip holds proves that the download ended early, not that a finished one
    // was thrown away.
    EXPECT_LT(received.load(), fs::file_size(work / "big.zip"));
    EXPECT_TRUE(read_file(copy()) == old_copy);
    EXPECT_EQ(names_in(data_ / "tools"),
              std::vector<std::string>{platform::executable_name("deno")});
}

TEST_F(DenoUpdateTest, AToolsFolderThatIsAFileIsSaidSo) {
    service().publish("v2.5.6", test::release_zip(stand_in("2.5.6")));
    // A regular file in the folder's place stops even root, so this case needs no change of
    // permissions or user.
    write_file(data_ / "tools", "a file where the folder should be");
    const std::string message = error_of([&] { update(data_.path(), "", service().options()); });
    // Only the start is compared, because the reason after the colon is the system's own text and
    // differs between platforms.
    EXPECT_TRUE(message.starts_with("The folder " + path_to_utf8(fs::absolute(data_ / "tools")) +
                                    " cannot be written: "))
        << message;
    EXPECT_EQ(read_file(data_ / "tools"), "a file where the folder should be");
}

// The publisher's own program, as scripts/fetch-test-deno fetched it, packed as the release
// packs it: installed, it must really answer. make passes its folder; a build configured
// without one skips this, and one whose folder is empty fails.
TEST_F(DenoUpdateTest, TheRealDenoIsInstalledAndAnswers) {
    const fs::path real = test::real_deno();
    if (real.empty()) {
        GTEST_SKIP() << "this build was configured without TAVISK_TEST_DENO_DIR";
    }
    ASSERT_TRUE(fs::is_regular_file(real))
        << path_to_utf8(real) << " is missing: run scripts/fetch-test-deno";
    const std::string version = test::real_deno_version();
    plant_old_copy();
    // The program is packed from its path on disk, straight into the server's folder under the
    // asset's name. This must come before publish_served, which hashes that file.
    test::write_zip(service().server().file(asset_name()),
                    {{platform::executable_name("deno"), "", test::ZipEntry::File, 0755, real}});
    service().publish_served("v" + version);

    const Result result = update(data_.path(), "2.1.0", service().options());
    EXPECT_EQ(result.outcome, Outcome::Installed);
    EXPECT_EQ(result.version, version);
    EXPECT_EQ(first_line_of(result.path), test::deno_version_line(version));
    // Equal sizes show that the large program was unpacked in full.
    EXPECT_EQ(fs::file_size(result.path), fs::file_size(real));
    EXPECT_EQ(names_in(data_ / "tools"),
              std::vector<std::string>{platform::executable_name("deno")});
}

}  // namespace
}  // namespace tavisk::deno_update
