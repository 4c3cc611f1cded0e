#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "app/core/translation.h"

// One HTTPS request through libcurl, for the program's own update and for the extraction tool's:
// https only, for the first address and every redirect, the certificate checked against the
// system's store or a given CA file, and a time-out on each blocking step.
// OpenSSL's digest context, declared as OpenSSL does, so that this header needs none of it.
struct evp_md_ctx_st;

namespace tavisk::net {

inline constexpr std::size_t CHUNK_SIZE = 262144;  // curl's buffer: the most one body call gets
// Translated where it is given.
inline constexpr std::string_view BAD_CONTENT_LENGTH =
    N_("The server sent an invalid Content-Length header.");

class TransferError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// What the callbacks of one request share with the code that started it.
struct Transfer {
    // Set by a callback that stopped the transfer; it explains the failure better than curl.
    std::string failure;
    long status = 0;
    std::string reason;
    std::optional<std::string> content_length;
    // Called once the final response's headers are in and it is a success; false stops.
    std::function<bool()> on_headers;
    // Receives the body of a successful response; false stops.
    std::function<bool(std::string_view)> on_body;
    // Polled while the transfer waits; true stops.
    std::function<bool()> should_stop;

    bool success() const { return status >= 200 && status < 300; }
};

// SHA-256 of bytes fed in pieces, as a download arrives; hex() gives the lower-case digest.
class Sha256 {
  public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;
    // False when the digest cannot be computed at all (the crypto library refused to start).
    bool ok() const { return context_ != nullptr; }
    void update(std::string_view bytes);
    std::string hex();

  private:
    ::evp_md_ctx_st* context_;
};

// Runs the request; throws TransferError with the callbacks' failure, curl's reason or the HTTP
// status of an unsuccessful answer.
void perform(const std::string& url, int timeout,
             const std::optional<std::filesystem::path>& ca_file, Transfer& transfer,
             std::string_view user_agent = "Tavisk-Updater/1.0");

}  // namespace tavisk::net
