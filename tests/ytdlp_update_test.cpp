#include "app/core/ytdlp_update.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <openssl/evp.h>
#include <sstream>

#include "app/core/engine.h"
#include "app/utils/process_runner.h"

#include "fixture_site.h"
#include "https_test_server.h"
#include "test_support.h"

namespace tavisk::ytdlp_update {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::TempDir;
using test::UpdateServer;
using test::write_file;

RunResult run(const std::vector<std::string>& argv) {
    ProcessOptions options;
    options.max_captured_bytes = 1024 * 1024;
    const RunResult result = run_process(argv, std::chrono::seconds(120), options);
    if (!result.started || result.exit_code != 0) {
        throw std::runtime_error(argv.front() + " failed: " + result.error + result.std_err);
    }
    return result;
}

std::string sha256_hex(const std::string& bytes) {
    unsigned char sum[EVP_MAX_MD_SIZE];
    unsigned length = 0;
    EVP_Digest(bytes.data(), bytes.size(), sum, &length, EVP_sha256(), nullptr);
    std::string out;
    for (unsigned i = 0; i < length; ++i) {
        out += fmt::format("{:02x}", sum[i]);
    }
    return out;
}

// A signing key made with GnuPG for this run, in a home of its own.
struct TestKey {
    TempDir home;
    ReleaseKey key;

    explicit TestKey(const std::string& name) {
        run({"gpg", "--homedir", home.path().string(), "--batch", "--passphrase", "",
             "--quick-gen-key", name + " <release@example.invalid>", "rsa2048", "sign", "never"});
        const std::string listing =
            run({"gpg", "--homedir", home.path().string(), "--with-colons", "--list-keys"}).std_out;
        // "fpr:::::::::<fingerprint>:", the primary key's first.
        std::istringstream lines(listing);
        for (std::string line; std::getline(lines, line) && key.fingerprint.empty();) {
            if (line.starts_with("fpr:")) {
                std::vector<std::string> fields;
                std::istringstream parts(line);
                for (std::string field; std::getline(parts, field, ':');) {
                    fields.push_back(field);
                }
                key.fingerprint = fields.at(9);
            }
        }
        key.armored =
            run({"gpg", "--homedir", home.path().string(), "--armor", "--export"}).std_out;
    }

    std::string sign(const std::string& data) const {
        const TempDir work;
        write_file(work / "data", data);
        run({"gpg", "--homedir", home.path().string(), "--batch", "--yes", "--detach-sign",
             "--output", (work / "data.sig").string(), (work / "data").string()});
        return read_file(work / "data.sig");
    }
};

// A genuine zip application of the installed yt_dlp package, reporting version.
std::string zip_application(const std::string& version) {
    static const char* SCRIPT = R"(
import os, pathlib, shutil, sys, tempfile, zipapp
import yt_dlp
source = pathlib.Path(yt_dlp.__file__).parent
version, target = sys.argv[1], sys.argv[2]
with tempfile.TemporaryDirectory() as work:
    package = pathlib.Path(work, "app", "yt_dlp")
    shutil.copytree(source, package, ignore=shutil.ignore_patterns("__pycache__"))
    text = (package / "version.py").read_text()
    lines = [f"__version__ = {version!r}" if l.startswith("__version__") else l
             for l in text.splitlines()]
    (package / "version.py").write_text("\n".join(lines) + "\n")
    (package.parent / "__main__.py").write_text("import yt_dlp\nyt_dlp.main()\n")
    zipapp.create_archive(package.parent, target, interpreter="/usr/bin/env python3")
)";
    const TempDir work;
    run({"/usr/bin/python3", "-c", SCRIPT, version, (work / "yt-dlp").string()});
    return read_file(work / "yt-dlp");
}

class YtdlpUpdateTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        server_ = new UpdateServer();
        publisher_ = new TestKey("Publisher");
        stranger_ = new TestKey("Stranger");
        current_ = new std::string(zip_application("2099.01.02"));
    }
    static void TearDownTestSuite() {
        delete server_;
        delete publisher_;
        delete stranger_;
        delete current_;
    }

    Options options() const {
        Options o;
        o.service_url = server_->url("/files/latest.json");
        o.ca_file = server_->ca_file();
        o.key = publisher_->key;
        return o;
    }

    // Serves a release: the answer, the asset, its checksum list and the list's signature.
    // Gives the checksum list.
    std::string publish(const std::string& tag, const std::string& asset,
                        const std::string& asset_path = "/files/yt-dlp") const {
        const std::string list =
            sha256_hex(asset) + "  yt-dlp\n" + std::string(64, 'a') + "  yt-dlp.exe\n";
        server_->serve("yt-dlp", asset);
        server_->serve("SHA2-256SUMS", list);
        server_->serve("SHA2-256SUMS.sig", publisher_->sign(list));
        server_->serve("latest.json", answer(tag, asset_path));
        return list;
    }
    std::string answer(const std::string& tag, const std::string& asset_path) const {
        nlohmann::json json = {{"tag_name", tag}, {"assets", nlohmann::json::array()}};
        for (const auto& [name, path] : std::vector<std::pair<std::string, std::string>>{
                 {"yt-dlp", asset_path},
                 {"SHA2-256SUMS", "/files/SHA2-256SUMS"},
                 {"SHA2-256SUMS.sig", "/files/SHA2-256SUMS.sig"}}) {
            json["assets"].push_back(
                {{"name", name}, {"browser_download_url", server_->url(path)}});
        }
        return json.dump();
    }

    static std::string version_of(const fs::path& program) {
        return unicode_strip(run({program.string(), "--version"}).std_out);
    }
    static std::string unicode_strip(std::string text) {
        while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) {
            text.pop_back();
        }
        return text;
    }

    static UpdateServer* server_;
    static TestKey* publisher_;
    static TestKey* stranger_;
    static std::string* current_;
    TempDir program_dir_;
};

UpdateServer* YtdlpUpdateTest::server_ = nullptr;
TestKey* YtdlpUpdateTest::publisher_ = nullptr;
TestKey* YtdlpUpdateTest::stranger_ = nullptr;
std::string* YtdlpUpdateTest::current_ = nullptr;

TEST(YtdlpUpdateParsing, VersionsAndChecksumLists) {
    EXPECT_EQ(version_numbers("2026.12.01"), (std::vector<std::uint64_t>{2026, 12, 1}));
    EXPECT_EQ(version_numbers("2023.03.04.1"), (std::vector<std::uint64_t>{2023, 3, 4, 1}));
    for (const char* bad : {"", "nightly", "v2026.12.01", "2026.12", "2026..01", "2026.12.01.1.2",
                            "2026.12.01-rc1", "99999999999.1.1", "2026.12.01 "}) {
        EXPECT_FALSE(version_numbers(bad)) << bad;
    }
    const std::string hash(64, 'C');
    const std::string list =
        "x  yt-dlp\n" + std::string(64, 'b') + "  yt-dlp.exe\n" + hash + " *yt-dlp\r\n";
    EXPECT_EQ(expected_sha256(list, "yt-dlp"), std::string(64, 'c'));
    EXPECT_THROW(expected_sha256(list, "yt-dlp_macos"), YtdlpUpdateError);
}

TEST(YtdlpUpdateParsing, TheCarriedKeyIsThePublishers) {
    const ReleaseKey key = built_in_release_key();
    EXPECT_EQ(key.fingerprint, "AC0CBBE6848D6A873464AF4E57CF65933B5A7581");
    const std::string packets = dearmor(key.armored);
    // An OpenPGP public-key packet (old or new format) of a version-4 RSA key.
    ASSERT_GT(packets.size(), 512u);
    EXPECT_TRUE(static_cast<unsigned char>(packets[0]) == 0x99 ||
                static_cast<unsigned char>(packets[0]) == 0xC6);
    EXPECT_THROW(dearmor("-----BEGIN PGP PUBLIC KEY BLOCK-----\n\n@@@@\n"), YtdlpUpdateError);
}

TEST_F(YtdlpUpdateTest, InstallsThenKnowsItIsCurrentThenUpdatesAndNeverGoesBack) {
    publish("2099.01.02", *current_);
    const Result first = update(program_dir_.path(), "2023.03.04", options());
    EXPECT_EQ(first.outcome, Outcome::Installed);
    EXPECT_EQ(first.path, fs::absolute(managed_copy(program_dir_.path())));
    EXPECT_EQ(version_of(first.path), "2099.01.02");

    EXPECT_EQ(update(program_dir_.path(), "2099.01.02", options()).outcome, Outcome::UpToDate);
    // An older release than the copy in use is never installed.
    EXPECT_EQ(update(program_dir_.path(), "2100.01.01", options()).outcome, Outcome::UpToDate);
    EXPECT_EQ(version_of(first.path), "2099.01.02");

    publish("2099.02.03", zip_application("2099.02.03"));
    std::uint64_t last_done = 0;
    const Result second = update(program_dir_.path(), "2099.01.02", options(),
                                 [&](std::uint64_t done, std::uint64_t) { last_done = done; });
    EXPECT_EQ(second.outcome, Outcome::Installed);
    EXPECT_EQ(version_of(second.path), "2099.02.03");
    EXPECT_GT(last_done, 0u);
    // Nothing of the work is left behind.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(program_dir_ / "tools")) {
        names.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(names, std::vector<std::string>{"yt-dlp"});
}

TEST_F(YtdlpUpdateTest, BadReleasesLeaveTheCopyInUseAsItWas) {
    const std::string old_copy = "#!/bin/sh\necho 2000.01.01\n";
    const std::string good = *current_;
    const auto tampered = [&] {
        std::string bytes = good;
        bytes[bytes.size() / 2] ^= 0x01;
        return bytes;
    };
    struct Case {
        const char* name;
        std::function<void()> serve;
        const char* message;  // a part of the sentence
    };
    const std::vector<Case> cases = {
        {"an answer that is not JSON",
         [&] { server_->serve("latest.json", "<html>rate limited</html>"); }, "not valid JSON"},
        {"a huge answer",
         [&] { server_->serve("latest.json", std::string(MAX_ANSWER_BYTES + 10, ' ')); },
         "too large"},
        {"no asset",
         [&] {
             publish("2099.01.02", good);
             nlohmann::json json = nlohmann::json::parse(answer("2099.01.02", "/files/yt-dlp"));
             json["assets"].erase(0);
             server_->serve("latest.json", json.dump());
         },
         "has no yt-dlp"},
        {"no checksum list",
         [&] {
             publish("2099.01.02", good);
             nlohmann::json json = nlohmann::json::parse(answer("2099.01.02", "/files/yt-dlp"));
             json["assets"].erase(1);
             server_->serve("latest.json", json.dump());
         },
         "no checksum list"},
        {"no signature",
         [&] {
             publish("2099.01.02", good);
             nlohmann::json json = nlohmann::json::parse(answer("2099.01.02", "/files/yt-dlp"));
             json["assets"].erase(2);
             server_->serve("latest.json", json.dump());
         },
         "not signed"},
        {"a tag that is not a version", [&] { publish("nightly", good); }, "not a version"},
        {"an asset whose hash differs",
         [&] {
             publish("2099.01.02", good);
             server_->serve("yt-dlp", tampered());
         },
         "damaged"},
        {"a list signed by another key",
         [&] { server_->serve("SHA2-256SUMS.sig", stranger_->sign(publish("2099.01.02", good))); },
         "good signature"},
        {"a signature that is not one",
         [&] {
             publish("2099.01.02", good);
             server_->serve("SHA2-256SUMS.sig", "not a signature");
         },
         "good signature"},
        {"a list changed after signing",
         [&] {
             publish("2099.01.02", good);
             server_->serve("SHA2-256SUMS", sha256_hex(tampered()) + "  yt-dlp\n");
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
        const TempDir dir;
        fs::create_directories(dir / "tools");
        write_file(dir / "tools" / "yt-dlp", old_copy);
        c.serve();
        try {
            update(dir.path(), "2000.01.01", options());
            ADD_FAILURE() << "no error";
        } catch (const YtdlpUpdateError& error) {
            EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << error.what();
        }
        EXPECT_TRUE(read_file(dir / "tools" / "yt-dlp") == old_copy)
            << "the copy in use was replaced";
        EXPECT_EQ(std::distance(fs::directory_iterator(dir / "tools"), fs::directory_iterator()),
                  1);
    }
}

TEST_F(YtdlpUpdateTest, AToolsFolderThatCannotBeWrittenIsSaidSo) {
    publish("2099.01.02", *current_);
    write_file(program_dir_ / "tools", "a file where the folder should be");
    try {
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
    const YtdlpEngine engine(program_dir_.path());
    EXPECT_EQ(engine.location().program, fs::absolute(managed_copy(program_dir_.path())).string());
    EXPECT_EQ(engine.version(), "2099.01.02");
    const auto info = engine.extract_info(test::FixtureSite::shared().url("/page/ascii.html"));
    ASSERT_TRUE(info);
    EXPECT_EQ(info->title, "Morning Walk in the Park");
}

}  // namespace
}  // namespace tavisk::ytdlp_update
