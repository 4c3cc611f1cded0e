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
    std::filesystem::path ca_file() const { return certs_ / "ca.pem"; }

  private:
    TempDir certs_;
    TempDir root_;
    std::unique_ptr<ChildProcess> server_;
    int port_ = 0;
};

}  // namespace tavisk::test
