#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "app/core/deno_update.h"

#include "https_test_server.h"
#include "test_zips.h"

// A stand-in for Deno's publisher: a local HTTPS release service, release zips made at test
// time, stand-in programs that answer as Deno does, and the real Deno that
// scripts/fetch-test-deno keeps for the tests.
namespace tavisk::test {

// What Deno's first line of --version says for version on this platform:
// "deno 2.5.6 (stable, release, x86_64-unknown-linux-gnu)".
std::string deno_version_line(const std::string& version);
// A program that answers --version with first_line and two more lines, as Deno does.
std::string deno_stand_in(const std::string& first_line);
// A program that starts and ends with status 3 without a word, as a damaged one.
std::string failing_program();
// The real Deno for this platform in the folder scripts/fetch-test-deno fills; empty when this
// build was configured without that folder.
std::filesystem::path real_deno();
// The version scripts/fetch-test-deno fetches, read off its folder's name ("deno-2.6.3").
std::string real_deno_version();

// A release zip holding program as deno (deno.exe on Windows) at its root, as the publisher's.
std::string release_zip(const std::string& program);

class DenoReleaseService {
  public:
    // Trusts the service's CA and asks for /files/latest.json.
    deno_update::Options options() const;
    // Serves a release: the answer, the zip at /files/<asset>, and its ".sha256sum" in
    // sha256sum's form unless sums is given. The answer names the zip through route
    // ("/truncated/", "/throttled/", "/redirect-http/files/": fixtures/update_server.py).
    void publish(const std::string& tag, const std::string& zip, const std::string& sums = {},
                 const std::string& route = "/files/") const;
    // The same for a zip already in the server's folder as the asset's name.
    void publish_served(const std::string& tag) const;
    // The answer naming the asset and its checksum at these paths.
    std::string answer(const std::string& tag, const std::string& asset_path,
                       const std::string& sums_path) const;

    const UpdateServer& server() const { return server_; }

  private:
    void announce(const std::string& tag, const std::string& sums,
                  const std::string& route = "/files/") const;

    UpdateServer server_;
};

}  // namespace tavisk::test
