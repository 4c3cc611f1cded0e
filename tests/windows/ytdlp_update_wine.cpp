// The managed yt-dlp update of the Windows program, under Wine, against a local release service:
// the transfers go through Schannel with the service's own CA, the signature is checked by the
// gpgv.exe beside this program (the zip's), and the copy in use is a Windows program that is
// renamed aside and back as on a user's machine.
//
// ytdlp_update_test.py makes everything Linux has to make (the CA and the certificates, the
// OpenPGP keys and signatures, the servers) and describes it in the JSON file that
// TAVISK_UPDATE_FIXTURE names: "service" and "elsewhere" (the addresses of the release service
// and of a server whose certificate the same CA made for another address), "ca" and "other_ca"
// (the service's CA and a CA of the same name with a key of its own), "key" and "fingerprint"
// (the publisher's key), "old_copy" (the copy in use, which answers "2000.01.01") and "version"
// (the good release's). Each release it publishes is answered at /files/<name>.json.
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/core/ytdlp_update.h"
#include "app/utils/file_utils.h"
#include "app/utils/platform.h"
#include "app/utils/process_runner.h"
#include "app/utils/unicode.h"

#include "test_support.h"

namespace tavisk::ytdlp_update {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::TempDir;
using test::write_file;

constexpr const char* OLD_VERSION = "2000.01.01";

struct Service {
    std::string url;
    std::string elsewhere;
    fs::path ca;
    fs::path other_ca;
    fs::path old_copy;
    ReleaseKey key;
    std::string version;

    // Trusts the service's CA and the publisher's key, and asks for the named release.
    Options options(const std::string& release) const {
        Options options;
        options.service_url = url + "/files/" + release + ".json";
        options.ca_file = ca;
        options.key = key;
        return options;
    }
};

const Service& service() {
    static const Service loaded = [] {
        const wchar_t* file = ::_wgetenv(L"TAVISK_UPDATE_FIXTURE");
        if (file == nullptr) {
            throw std::runtime_error(
                "TAVISK_UPDATE_FIXTURE is not set: run this through ytdlp_update_test.py");
        }
        const auto json = nlohmann::json::parse(read_file(fs::path(file)));
        const auto path = [&](const char* name) {
            return path_from_utf8(json.at(name).get<std::string>());
        };
        return Service{
            json.at("service").get<std::string>(),
            json.at("elsewhere").get<std::string>(),
            path("ca"),
            path("other_ca"),
            path("old_copy"),
            {json.at("key").get<std::string>(), json.at("fingerprint").get<std::string>()},
            json.at("version").get<std::string>()};
    }();
    return loaded;
}

std::string version_of(const fs::path& program) {
    const RunResult result =
        run_process({path_to_utf8(program), "--version"}, std::chrono::seconds(60));
    EXPECT_TRUE(result.started && result.exit_code == 0)
        << path_to_utf8(program) << " did not answer: " << result.error;
    return unicode::strip_space(result.std_out);
}

std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.push_back(path_to_utf8(entry.path().filename()));
    }
    return names;
}

// A program folder whose name has letters beyond ASCII, as under many a user's profile, with
// the old copy in use in its tools folder.
class ProgramFolder {
  public:
    ProgramFolder() : dir_(temp_ / path_from_utf8("Tavisk Ünïcödé")) {
        fs::create_directories(dir_ / "tools");
        fs::copy_file(service().old_copy, copy());
    }
    const fs::path& path() const { return dir_; }
    fs::path copy() const { return dir_ / "tools" / "yt-dlp.exe"; }

  private:
    TempDir temp_;
    fs::path dir_;
};

TEST(YtdlpUpdateUnderWine, AGoodReleaseReplacesTheCopyInUseAndIsThenCurrent) {
    // The checker that runs is the one beside us, as the program's own would be in its folder.
    ASSERT_TRUE(fs::is_regular_file(platform::executable_dir() / "gpgv.exe"))
        << path_to_utf8(platform::executable_dir());
    const ProgramFolder program;
    ASSERT_EQ(version_of(program.copy()), OLD_VERSION);

    const Result installed = update(program.path(), OLD_VERSION, service().options("good"));
    EXPECT_EQ(installed.outcome, Outcome::Installed);
    EXPECT_EQ(installed.version, service().version);
    EXPECT_EQ(installed.path, fs::absolute(managed_copy(program.path())));
    EXPECT_EQ(version_of(program.copy()), service().version);
    // The old copy and the work folder are gone.
    EXPECT_EQ(names_in(program.path() / "tools"), std::vector<std::string>{"yt-dlp.exe"});

    const std::string bytes = read_file(program.copy());
    EXPECT_EQ(update(program.path(), service().version, service().options("good")).outcome,
              Outcome::UpToDate);
    EXPECT_TRUE(read_file(program.copy()) == bytes) << "a current copy was replaced";
}

TEST(YtdlpUpdateUnderWine, BadReleasesAndUntrustedServicesLeaveTheCopyInUseAsItWas) {
    const std::string no_signature =
        "The release's checksum list does not carry a good signature of the yt-dlp release key.";
    const std::string no_answer = "The release information could not be downloaded: ";
    struct Case {
        const char* name;
        std::string release;
        std::function<void(Options&)> change;
        std::string sentence;
        // When set, the sentence is the start of the message and this is in curl's reason after
        // it: the refusal must be for the certificate, not for a server that is not there.
        std::string reason;
    };
    const std::vector<Case> cases = {
        {"a list signed by another key", "stranger", {}, no_signature, ""},
        {"a list changed after signing", "altered", {}, no_signature, ""},
        {"a signature that is not one", "garbled", {}, no_signature, ""},
        {"an asset whose checksum is not the list's",
         "damaged",
         {},
         "The downloaded yt-dlp is damaged (its checksum is not the release's).",
         ""},
        {"a new copy that does not start",
         "silent",
         {},
         "The new yt-dlp does not start; the copy in use is kept.",
         ""},
        {"a service whose certificate a CA of the same name but another key signed", "good",
         [](Options& options) { options.ca_file = service().other_ca; }, no_answer,
         "CERT_TRUST_IS_PARTIAL_CHAIN"},
        {"a certificate of the trusted CA for another address", "good",
         [](Options& options) { options.service_url = service().elsewhere + "/files/good.json"; },
         no_answer, "failed to match connection hostname (127.0.0.1)"},
    };
    const std::string old_copy = read_file(service().old_copy);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ProgramFolder program;
        Options options = service().options(c.release);
        if (c.change) {
            c.change(options);
        }
        try {
            update(program.path(), OLD_VERSION, options);
            ADD_FAILURE() << "no error";
        } catch (const YtdlpUpdateError& error) {
            const std::string message = error.what();
            if (c.reason.empty()) {
                EXPECT_EQ(message, c.sentence);
            } else {
                EXPECT_TRUE(message.starts_with(c.sentence)) << message;
                EXPECT_NE(message.find(c.reason), std::string::npos) << message;
            }
        }
        EXPECT_TRUE(read_file(program.copy()) == old_copy) << "the copy in use was replaced";
        EXPECT_EQ(names_in(program.path() / "tools"), std::vector<std::string>{"yt-dlp.exe"});
    }
}

// The zip unpacked partly: the signature cannot be checked, and the sentence names the file and
// what to do, rather than calling the release badly signed.
TEST(YtdlpUpdateUnderWine, AMissingOrCutShortGpgvIsNamedAndTheCopyInUseKept) {
    const fs::path gpgv = platform::executable_dir() / "gpgv.exe";
    ASSERT_TRUE(fs::is_regular_file(gpgv));
    const std::string bytes = read_file(gpgv);
    // The tests after this one need it back, whatever happens here.
    struct Restore {
        const fs::path& path;
        const std::string& bytes;
        ~Restore() { write_file(path, bytes); }
    };
    const struct {
        const char* name;
        std::function<void()> damage;
    } cases[] = {
        {"missing", [&] { fs::remove(gpgv); }},
        {"cut short", [&] { write_file(gpgv, bytes.substr(0, bytes.size() / 8)); }},
    };
    const std::string old_copy = read_file(service().old_copy);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Restore restore{gpgv, bytes};
        c.damage();
        const ProgramFolder program;
        try {
            update(program.path(), OLD_VERSION, service().options("good"));
            ADD_FAILURE() << "no error";
        } catch (const YtdlpUpdateError& error) {
            EXPECT_EQ(std::string(error.what()),
                      "The signature of the release cannot be checked: gpgv.exe is missing or "
                      "does not start. Unpack the program's zip again to restore gpgv.exe.");
        }
        EXPECT_TRUE(read_file(program.copy()) == old_copy) << "the copy in use was replaced";
        EXPECT_EQ(names_in(program.path() / "tools"), std::vector<std::string>{"yt-dlp.exe"});
    }
}

}  // namespace
}  // namespace tavisk::ytdlp_update
