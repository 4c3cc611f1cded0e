#include "https_test_server.h"

#include <chrono>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <vector>

#include "app/utils/file_utils.h"

#include "test_paths.h"

namespace tavisk::test {

namespace {

namespace fs = std::filesystem;

void run_openssl(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"openssl"};
    argv.insert(argv.end(), args.begin(), args.end());
    const RunResult result = run_process(argv, std::chrono::seconds(30));
    if (!result.started || result.exit_code != 0) {
        throw std::runtime_error("openssl " + args.front() + " failed: " + result.error +
                                 result.std_err);
    }
}

// A test CA and a certificate for 127.0.0.1 that it signed, made afresh for each run.
void make_certificates(const TempDir& dir) {
    // Without -nodes openssl would ask for a passphrase to encrypt the key, and no one is there to
    // type it.
    const std::vector<std::string> ec_key = {"-newkey", "ec", "-pkeyopt",
                                             "ec_paramgen_curve:prime256v1", "-nodes"};
    // With -x509, req writes a self-signed certificate in place of a signing request.
    std::vector<std::string> ca = {"req", "-x509", "-days", "2", "-subj", "/CN=Tavisk Test CA"};
    ca.insert(ca.end(), ec_key.begin(), ec_key.end());
    ca.insert(ca.end(), {"-keyout", (dir / "ca.key").string(), "-out", (dir / "ca.pem").string(),
                         "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
                         "keyUsage=critical,keyCertSign,cRLSign"});
    run_openssl(ca);

    std::vector<std::string> request = {"req", "-subj", "/CN=127.0.0.1"};
    request.insert(request.end(), ec_key.begin(), ec_key.end());
    request.insert(request.end(), {"-keyout", (dir / "server.key").string(), "-out",
                                   (dir / "server.csr").string()});
    run_openssl(request);

    // The extensions are handed over at signing, and a client that connects to an IP address looks
    // for it in subjectAltName.
    write_file(dir / "server.ext",
               "subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n"
               "extendedKeyUsage=serverAuth\n");
    run_openssl({"x509", "-req", "-days", "2", "-in", (dir / "server.csr").string(), "-CA",
                 (dir / "ca.pem").string(), "-CAkey", (dir / "ca.key").string(), "-CAcreateserial",
                 "-extfile", (dir / "server.ext").string(), "-out", (dir / "server.pem").string()});
}

}  // namespace

// The folders are declared before root_ and ca_file_, so their paths exist when these are set.
UpdateServer::UpdateServer() : root_(own_root_.path()), ca_file_(certs_ / "ca.pem") {
    if (const char* started = std::getenv(SERVER_VARIABLE); started != nullptr && *started) {
        const auto json = nlohmann::json::parse(read_file(path_from_utf8(started)));
        port_ = json.at("port").get<int>();
        root_ = path_from_utf8(json.at("root").get<std::string>());
        ca_file_ = path_from_utf8(json.at("ca").get<std::string>());
        return;
    }
    make_certificates(certs_);
    ProcessOptions options;
    options.max_captured_bytes = 64 * 1024;
    std::string error;
    server_ = ChildProcess::start(
        {"python3", std::string(test::paths::source_dir) + "/fixtures/update_server.py", "--root",
         root_.string(), "--cert", (certs_ / "server.pem").string(), "--key",
         (certs_ / "server.key").string()},
        options, &error);
    if (!server_) {
        throw std::runtime_error("cannot start the update server: " + error);
    }
    std::string line;
    if (server_->read_line(line, std::chrono::seconds(20)) != ChildProcess::ReadResult::Line ||
        !line.starts_with("PORT ")) {
        // The destructor does not run when the constructor throws, so the child is stopped here.
        server_->stop(std::chrono::seconds(2));
        throw std::runtime_error("the update server did not start: " + server_->captured_stderr());
    }
    // The number starts after the five characters of "PORT ", so "PORT 40123" gives 40123.
    port_ = std::stoi(line.substr(5));
}

UpdateServer::~UpdateServer() {
    if (server_) {
        server_->stop(std::chrono::seconds(2));
    }
}

}  // namespace tavisk::test
