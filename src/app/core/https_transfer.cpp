#include "app/core/https_transfer.h"

#include <charconv>
#include <curl/curl.h>
#include <memory>
#include <mutex>
#include <openssl/evp.h>

#include "app/core/translation.h"
#include "app/utils/file_utils.h"
#include "app/utils/unicode.h"

namespace tavisk::net {

namespace {

void init_curl_once() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

using CurlPtr = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;

// Each response of a redirect chain starts with its status line, so the state is reset there
// and what remains at the end belongs to the final response.
std::size_t on_header_line(char* data, std::size_t size, std::size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    const std::string_view line(data, size * count);
    if (line.starts_with("HTTP/")) {
        transfer.reason.clear();
        transfer.content_length.reset();
        const auto first_space = line.find(' ');
        const std::string_view rest =
            first_space == std::string_view::npos ? "" : line.substr(first_space + 1);
        const auto [end, ec] =
            std::from_chars(rest.data(), rest.data() + rest.size(), transfer.status);
        if (ec == std::errc()) {
            transfer.reason = unicode::to_valid_utf8(
                unicode::strip_space(std::string_view(end, rest.data() + rest.size())));
        }
    } else if (const auto colon = line.find(':');
               colon != std::string_view::npos &&
               unicode::ascii_lower(line.substr(0, colon)) == "content-length") {
        transfer.content_length = unicode::strip_space(line.substr(colon + 1));
    } else if (unicode::strip_space(line).empty() && transfer.success() && transfer.on_headers) {
        return transfer.on_headers() ? line.size() : 0;
    }
    return line.size();
}

std::size_t on_body_data(char* data, std::size_t size, std::size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    const std::string_view bytes(data, size * count);
    if (!transfer.success()) {
        return bytes.size();  // an error page; the status alone is reported
    }
    return transfer.on_body(bytes) ? bytes.size() : 0;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto& transfer = *static_cast<Transfer*>(user);
    return transfer.should_stop && transfer.should_stop() ? 1 : 0;
}

std::string http_error(const Transfer& transfer) {
    return transfer.reason.empty()
               // TRANSLATORS: {status} is an HTTP status code such as 404.
               ? tr_format("HTTP Error {status}", fmt::arg("status", transfer.status))
               // TRANSLATORS: {reason} is the server's own words for the status, in English.
               : tr_format("HTTP Error {status}: {reason}", fmt::arg("status", transfer.status),
                           fmt::arg("reason", transfer.reason));
}

}  // namespace

void perform(const std::string& url, int timeout,
             const std::optional<std::filesystem::path>& ca_file, Transfer& transfer,
             std::string_view user_agent) {
    init_curl_once();
    CurlPtr curl(curl_easy_init(), &curl_easy_cleanup);
    if (!curl) {
        throw TransferError(tr("The network library could not be started."));
    }
    CURL* handle = curl.get();
    char error_text[CURL_ERROR_SIZE] = {};
    const std::string agent(user_agent);
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error_text);
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle, CURLOPT_USERAGENT, agent.c_str());
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    // Only https, both for the address we are given and for every redirect: a plain-http hop
    // would let anyone on the way answer in the server's place.
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(handle, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
    // Whoever opens the file takes its name as UTF-8: OpenSSL on Linux, and curl itself with
    // Schannel on Windows, where it also checks the chain against this file alone.
    const std::string ca_text = ca_file ? path_to_utf8(*ca_file) : std::string();
    if (ca_file) {
        curl_easy_setopt(handle, CURLOPT_CAINFO, ca_text.c_str());
    }
    // The time-out bounds each blocking step, not the whole request: connecting, and each read,
    // which fails when less than 1 byte per second arrives over `timeout` seconds.
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, static_cast<long>(timeout));
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, static_cast<long>(timeout));
    curl_easy_setopt(handle, CURLOPT_BUFFERSIZE, static_cast<long>(CHUNK_SIZE));
    curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, &on_header_line);
    curl_easy_setopt(handle, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &on_body_data);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &transfer);
    if (transfer.should_stop) {
        curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, &on_progress);
        curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &transfer);
        curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
    }

    const CURLcode code = curl_easy_perform(handle);
    if (!transfer.failure.empty()) {
        throw TransferError(transfer.failure);
    }
    if (code != CURLE_OK) {
        // curl refuses a Content-Length it cannot read before our header callback sees it.
        if (code == CURLE_WEIRD_SERVER_REPLY && transfer.on_headers &&
            std::string_view(error_text).find("Content-Length") != std::string_view::npos) {
            throw TransferError(tr(BAD_CONTENT_LENGTH));
        }
        throw TransferError(error_text[0] != '\0' ? error_text : curl_easy_strerror(code));
    }
    if (!transfer.success()) {
        throw TransferError(http_error(transfer));
    }
}

Sha256::Sha256() : context_(EVP_MD_CTX_new()) {
    if (context_ != nullptr && EVP_DigestInit_ex(context_, EVP_sha256(), nullptr) != 1) {
        EVP_MD_CTX_free(context_);
        context_ = nullptr;
    }
}

Sha256::~Sha256() {
    EVP_MD_CTX_free(context_);
}

void Sha256::update(std::string_view bytes) {
    EVP_DigestUpdate(context_, bytes.data(), bytes.size());
}

std::string Sha256::hex() {
    static constexpr char DIGITS[] = "0123456789abcdef";
    unsigned char sum[EVP_MAX_MD_SIZE];
    unsigned length = 0;
    EVP_DigestFinal_ex(context_, sum, &length);
    std::string out;
    for (unsigned i = 0; i < length; ++i) {
        out.push_back(DIGITS[sum[i] >> 4]);
        out.push_back(DIGITS[sum[i] & 0x0f]);
    }
    return out;
}

}  // namespace tavisk::net
