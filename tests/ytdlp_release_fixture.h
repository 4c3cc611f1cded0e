#pragma once

#include <string>
#include <utility>
#include <vector>

#include "app/core/ytdlp_update.h"
#include "app/utils/process_runner.h"

#include "https_test_server.h"
#include "test_support.h"

// A stand-in for yt-dlp's publisher: a local HTTPS release service, a signing key made with
// GnuPG for the run, and genuine zip applications of the installed yt_dlp package.
namespace tavisk::test {

// Runs argv to its end; throws unless it succeeded.
RunResult run_checked(const std::vector<std::string>& argv);
std::string sha256_hex(const std::string& bytes);

struct TestKey {
    TempDir home;
    ytdlp_update::ReleaseKey key;

    explicit TestKey(const std::string& name);
    // A detached binary signature of data, as the publisher's.
    std::string sign(const std::string& data) const;
};

// A publisher's latest-release answer tagged tag, listing each asset by its name and its path
// on the server.
std::string release_answer(const UpdateServer& server, const std::string& tag,
                           const std::vector<std::pair<std::string, std::string>>& assets);

// The installed yt_dlp package as a zip application that reports version; with_solver_scripts
// adds a yt_dlp_ejs package beside it, as the publisher's own zip carries one.
std::string zip_application(const std::string& version, bool with_solver_scripts = false);

class ReleaseService {
  public:
    ReleaseService() : publisher_("Publisher") {}

    // Trusts the service's CA and the publisher's key.
    ytdlp_update::Options options() const;
    // Serves a release: the answer, the asset (at asset_path), the checksum list and its
    // signature. Gives the checksum list.
    std::string publish(const std::string& tag, const std::string& asset,
                        const std::string& asset_path = "/files/yt-dlp") const;
    // The latest-release answer naming the three files.
    std::string answer(const std::string& tag, const std::string& asset_path) const;

    const UpdateServer& server() const { return server_; }

  private:
    UpdateServer server_;
    TestKey publisher_;
};

}  // namespace tavisk::test
