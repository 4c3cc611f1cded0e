/*
 * Proves the update manifest, then fetches the archive it names. check collects the manifest in
 * memory, parses it and returns it only if its version is newer; download takes such a manifest,
 * streams the archive to disk while hashing it, and returns the path once size, digest and zip
 * structure have passed. Both go through accept_manifest, which ties version and digest to the
 * signing key, so download does not depend on check having run. The callbacks given to a Transfer
 * stop it by leaving a reason in its failure field and returning false. No state is kept between
 * calls.
 */
#include "app/core/updater.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <openssl/evp.h>
#include <system_error>
#include <zip.h>

#include "app/core/https_transfer.h"
#include "app/core/translation.h"
#include "app/core/update_signature.h"
#include "app/utils/file_utils.h"
#include "app/utils/platform.h"
#include "app/utils/unicode.h"

namespace tavisk::update {

namespace {

// The sentences the update dialog shows, translated where they are given.
constexpr std::string_view INCOMPLETE = N_("The update information on the website is incomplete.");
constexpr std::string_view NOT_SECURE = N_("The update download address is not secure (https).");
constexpr std::string_view NOT_VERIFIED = N_("The update information could not be verified.");
constexpr std::string_view CANCELLED = N_("Update cancelled.");
constexpr std::string_view CHECKSUM_MISMATCH =
    N_("The downloaded update is damaged (checksum mismatch). Please try again.");
constexpr std::string_view NOT_A_ZIP = N_("The downloaded update is not a valid zip file.");
constexpr std::string_view BOM = "\xEF\xBB\xBF";
constexpr std::string_view TOO_LARGE = N_("The update is larger than any release should be.");

// A manifest is a few hundred bytes; anything near this is not one, and a hostile server must
// not be able to make us hold an unbounded body in memory.
constexpr std::size_t MAX_MANIFEST_BYTES = 1024 * 1024;

std::string written_to(const std::filesystem::path& target) {
    return tr_format("The update could not be written to {path}.",
                     fmt::arg("path", path_to_utf8(target)));
}

// Python's truth test, which decides what counts as "missing" in a manifest.
bool is_falsy(const Json& value) {
    if (value.is_null()) {
        return true;
    }
    if (value.is_boolean()) {
        return !value.get<bool>();
    }
    if (value.is_number()) {
        return value.get<double>() == 0.0;
    }
    // empty() covers arrays and objects without elements; for a string it is false even when the
    // text is empty, hence the second test.
    return value.empty() || (value.is_string() && value.get_ref<const std::string&>().empty());
}

bool is_lower_hex_digest(std::string_view text) {
    return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

// Base64 (standard alphabet, padded); nullopt for anything else.
std::optional<std::string> decode_base64(std::string_view text) {
    if (text.empty() || text.size() % 4 != 0) {
        return std::nullopt;
    }
    std::string out(text.size() / 4 * 3, '\0');
    const int length = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                       reinterpret_cast<const unsigned char*>(text.data()),
                                       static_cast<int>(text.size()));
    if (length < 0) {
        return std::nullopt;
    }
    // The block decoder counts the padding as zero bytes.
    const std::size_t padding = text.ends_with("==") ? 2 : text.ends_with('=') ? 1 : 0;
    // A 32-byte key is 44 characters ending in one "=": the decoder reports 33 bytes and one is
    // cut off. A 64-byte signature is 88 characters ending in "==": 66 less 2.
    out.resize(static_cast<std::size_t>(length) - padding);
    return out;
}

// Steps shared by check and download, so that download never trusts a manifest it was handed
// without proof; returns the archive's expected SHA-256 in lower case.
std::string accept_manifest(const Json& manifest, const TransferOptions& options) {
    // The order matters: operator[] on a const object requires the key to exist, so contains comes
    // before each lookup.
    if (!manifest.is_object() || !manifest.contains("version") || !manifest.contains("url") ||
        is_falsy(manifest["version"]) || is_falsy(manifest["url"])) {
        throw UpdateError(tr(INCOMPLETE));
    }
    // The match is on the exact lower-case prefix. A url that is not a string is compared by its
    // JSON text, which cannot begin this way, and so is refused.
    if (!text_form(manifest["url"]).starts_with("https://")) {
        throw UpdateError(tr(NOT_SECURE));
    }
    const std::string key =
        options.public_key.empty() ? std::string(built_in_public_key()) : options.public_key;
    const auto sha = manifest.find("sha256");
    const auto signature = manifest.find("signature");
    if (sha == manifest.end() || !sha->is_string() || signature == manifest.end() ||
        !signature->is_string()) {
        throw UpdateError(tr(NOT_VERIFIED));
    }
    const std::string digest = unicode::ascii_lower(sha->get_ref<const std::string&>());
    // The signed message holds version and digest only, so the url, size and notes are not covered
    // by the signature; what binds the archive is this digest, which download compares with the
    // bytes received. The format test comes first, so only 64 hex digits reach the message.
    if (!is_lower_hex_digest(digest) ||
        !verify_signature(signed_message(text_form(manifest["version"]), digest),
                          signature->get_ref<const std::string&>(), key)) {
        throw UpdateError(tr(NOT_VERIFIED));
    }
    return digest;
}

// ---------------------------------------------------------------- transfer

using net::Transfer;

void perform(const std::string& url, int timeout, const TransferOptions& options,
             Transfer& transfer) {
    try {
        net::perform(url, timeout, options.ca_file, transfer, USER_AGENT);
    } catch (const net::TransferError& error) {
        throw UpdateError(error.what());
    }
}

// ---------------------------------------------------------------- download helpers

std::optional<std::uint64_t> parse_unsigned(std::string_view text) {
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be digits: "12a" stops early, "-1" and " 5" do not start, and
    // 18446744073709551616 is out of range; each gives nothing rather than a partial number.
    if (text.empty() || ec != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

// The announced size, 0 when the manifest gives none.
std::uint64_t manifest_size(const Json& info) {
    const auto size = info.find("size");
    if (size == info.end() || size->is_null()) {
        return 0;
    }
    // Negative numbers, fractions and strings are refused here. A size of 0 passes and then reads
    // as no announcement at all.
    if (!size->is_number_unsigned()) {
        throw UpdateError(tr_format("The update information gives an invalid size: {size}",
                                    fmt::arg("size", size->dump())));
    }
    return size->get<std::uint64_t>();
}

std::filesystem::path make_update_folder() {
    std::error_code ec;
    auto folder =
        platform::make_unique_dir(std::filesystem::temp_directory_path(), "tavisk-update-", ec);
    if (ec) {
        throw UpdateError(ec.message());
    }
    return folder;
}

using DigestPtr = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

// ZIP_CHECKCONS asks libzip for stricter consistency checks than a plain open makes. The archive
// is only looked at, so it is closed with zip_discard, which writes nothing back.
bool is_zip_archive(const std::filesystem::path& path) {
    int error = 0;
    zip_t* archive = zip_open(path_to_utf8(path).c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &error);
    if (archive == nullptr) {
        return false;
    }
    zip_discard(archive);
    return true;
}

}  // namespace

// ---------------------------------------------------------------- public

const std::string_view MANIFEST_URL = TAVISK_UPDATE_MANIFEST_URL;

std::string_view built_in_public_key() {
    return TAVISK_UPDATE_PUBLIC_KEY;
}

bool is_distributed_build() {
    return TAVISK_RELEASE != 0;
}

std::string signed_message(std::string_view version, std::string_view sha256) {
    return "tavisk-update\n" + std::string(version) + "\n" + unicode::ascii_lower(sha256) + "\n";
}

std::string text_form(const Json& value) {
    return value.is_string() ? value.get<std::string>() : value.dump();
}

bool verify_signature(std::string_view message, std::string_view signature_base64,
                      std::string_view public_key_base64) {
    const auto key = decode_base64(public_key_base64);
    const auto signature = decode_base64(signature_base64);
    // Raw Ed25519 keys are 32 bytes and signatures 64; a failed decode and an empty key end here
    // too.
    if (!key || key->size() != 32 || !signature || signature->size() != 64) {
        return false;
    }
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                    reinterpret_cast<const unsigned char*>(key->data()),
                                    key->size()),
        &EVP_PKEY_free);
    DigestPtr context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    // No digest is named because Ed25519 does its own hashing; the message must therefore go in
    // whole, in the single EVP_DigestVerify call.
    if (!pkey || !context ||
        EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) {
        return false;
    }
    return EVP_DigestVerify(
               context.get(), reinterpret_cast<const unsigned char*>(signature->data()),
               signature->size(), reinterpret_cast<const unsigned char*>(message.data()),
               message.size()) == 1;
}

// Anything but digits only separates: v2.10.3-beta4 gives 2, 10, 3, 4, and text without digits
// gives an empty list.
std::vector<std::uint64_t> version_tuple(const Json& version) {
    const std::string text = text_form(version);
    std::vector<std::uint64_t> numbers;
    for (std::size_t i = 0; i < text.size();) {
        if (!std::isdigit(static_cast<unsigned char>(text[i]))) {
            ++i;
            continue;
        }
        std::uint64_t value = 0;
        for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
            // A run too long for 64 bits saturates rather than wrapping round to a small number.
            const std::uint64_t digit = static_cast<std::uint64_t>(text[i] - '0');
            // The test is made before multiplying. Once at UINT64_MAX the value stays there, since
            // it exceeds the bound for every further digit.
            value = value > (UINT64_MAX - digit) / 10 ? UINT64_MAX : value * 10 + digit;
        }
        numbers.push_back(value);
    }
    return numbers;
}

bool is_newer(const Json& remote, const Json& local) {
    auto a = version_tuple(remote);
    auto b = version_tuple(local);
    const std::size_t length = std::max(a.size(), b.size());
    // Equal lengths make 1.2 and 1.2.0 equal, so neither is newer. The vectors then compare number
    // by number: 1.10 comes after 1.9 because 10 is more than 9.
    a.resize(length, 0);
    b.resize(length, 0);
    return a > b;
}

std::optional<Json> check(const std::string& manifest_url, const std::string& current_version,
                          int timeout, const TransferOptions& options) {
    Transfer transfer;
    std::string body;
    transfer.on_body = [&](std::string_view bytes) {
        if (body.size() + bytes.size() > MAX_MANIFEST_BYTES) {
            transfer.failure = tr("The update information is too large.");
            return false;
        }
        body.append(bytes);
        return true;
    };
    perform(manifest_url, timeout, options, transfer);

    if (unicode::to_valid_utf8(body) != body) {
        throw UpdateError(tr("The update information is not valid UTF-8 text."));
    }
    // The JSON library skips a byte-order mark, but JSON text must not begin with one.
    if (body.starts_with(BOM)) {
        throw UpdateError(
            "parse error at line 1, column 1: a byte-order mark is not allowed in JSON text");
    }
    Json manifest;
    try {
        manifest = Json::parse(body);
    } catch (const Json::parse_error& error) {
        // The parser quotes the bytes it stopped at, which may be half a character.
        throw UpdateError(unicode::to_valid_utf8(error.what()));
    }
    // Comes before the version is looked at: it guarantees an object with a version, and an
    // unproven manifest is an error even when it offers nothing newer. The digest is not kept, as
    // download works it out again.
    accept_manifest(manifest, options);
    if (!is_newer(manifest["version"], Json(current_version))) {
        return std::nullopt;
    }
    return manifest;
}

std::filesystem::path download(const Json& info, const ProgressFn& progress,
                               const CancelledFn& cancelled, int timeout,
                               const TransferOptions& options) {
    const std::string expected = accept_manifest(info, options);
    const std::uint64_t announced = manifest_size(info);
    const std::uint64_t cap = options.max_download_bytes;
    if (announced > cap) {
        throw UpdateError(tr(TOO_LARGE));
    }

    const std::filesystem::path target = make_update_folder() / "update.zip";
    std::ofstream file(target, std::ios::binary | std::ios::trunc);
    if (!file) {
        throw UpdateError(std::error_code(errno, std::generic_category()).message());
    }
    if (cancelled && cancelled()) {
        throw UpdateError(tr(CANCELLED));
    }

    net::Sha256 digest;
    if (!digest.ok()) {
        throw UpdateError(tr("The checksum could not be computed."));
    }
    std::uint64_t done = 0;
    std::uint64_t total = 0;
    Transfer transfer;
    const auto stop_if_cancelled = [&] {
        if (cancelled && cancelled()) {
            transfer.failure = tr(CANCELLED);
            return true;
        }
        return false;
    };
    transfer.should_stop = stop_if_cancelled;
    transfer.on_headers = [&] {
        // The server's length is preferred for the progress total, then the manifest's size. With
        // neither, total stays 0, which download_percent reads as unknown.
        if (transfer.content_length && !transfer.content_length->empty()) {
            const auto length = parse_unsigned(*transfer.content_length);
            if (!length) {
                transfer.failure = tr(net::BAD_CONTENT_LENGTH);
                return false;
            }
            if (*length > cap) {
                transfer.failure = tr(TOO_LARGE);
                return false;
            }
            total = *length;
        } else {
            total = announced;
        }
        return true;
    };
    transfer.on_body = [&](std::string_view bytes) {
        if (stop_if_cancelled()) {
            return false;
        }
        // With 1000 bytes announced and 900 written, a piece of 200 would make 1100, so the
        // transfer stops before that piece is written. A body that ends short is left to the
        // checksum.
        if (announced != 0 && done + bytes.size() > announced) {
            transfer.failure = tr("The downloaded update is larger than announced.");
            return false;
        }
        // Neither the manifest nor the server need say how large the update is; the cap holds
        // all the same.
        if (done + bytes.size() > cap) {
            transfer.failure = tr(TOO_LARGE);
            return false;
        }
        if (!file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()))) {
            transfer.failure = written_to(target);
            return false;
        }
        // Hashed and counted only after the write succeeded, so progress reports bytes handed to
        // the file.
        digest.update(bytes);
        done += bytes.size();
        if (progress) {
            progress(done, total);
        }
        return true;
    };
    perform(text_form(info["url"]), timeout, options, transfer);
    // Closing flushes what the stream still holds, so a full disk may show only now; the stream is
    // therefore tested after it. The zip check below opens the file again by its path.
    file.close();
    if (!file) {
        throw UpdateError(written_to(target));
    }

    if (digest.hex() != expected) {
        throw UpdateError(tr(CHECKSUM_MISMATCH));
    }
    // Comes after the checksum, so libzip opens only bytes that match the signed digest.
    if (!is_zip_archive(target)) {
        throw UpdateError(tr(NOT_A_ZIP));
    }
    return target;
}

}  // namespace tavisk::update
