#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "app/utils/process_runner.h"

#include "test_support.h"

namespace tavisk::test {

// fixtures/update_server.py on 127.0.0.1, over HTTPS with a certificate of a test CA made
// afresh for each server. It serves the files given to serve() under /files/NAME and the other
// routes that script lists (redirects, truncation, stalls, error statuses).
//
// A Windows test under Wine cannot start the Linux python3 and openssl (Wine starts a Linux
// program but cannot wait for it or read its output), so there a Linux harness starts the
// server first and names, in the JSON file that SERVER_VARIABLE holds, its "port", its "root"
// folder and its "ca" file; every UpdateServer of the run is then that one.
class UpdateServer {
  public:
    UpdateServer();
    ~UpdateServer();
    UpdateServer(const UpdateServer&) = delete;
    UpdateServer& operator=(const UpdateServer&) = delete;

    std::string url(const std::string& path) const {
        return "https://127.0.0.1:" + std::to_string(port_) + path;
    }
    void serve(const std::string& name, const std::string& bytes) const {
        write_file(root_ / name, bytes);
    }
    // Where the file served as /files/NAME is, for one too large to hand over in memory.
    std::filesystem::path file(const std::string& name) const { return root_ / name; }
    std::filesystem::path ca_file() const { return ca_file_; }

    static constexpr const char* SERVER_VARIABLE = "TAVISK_TEST_UPDATE_SERVER";

  private:
    TempDir certs_;
    TempDir own_root_;
    std::filesystem::path root_;
    std::filesystem::path ca_file_;
    std::unique_ptr<ChildProcess> server_;
    int port_ = 0;
};

}  // namespace tavisk::test
