/*
 * Exercises the updater's version comparison, manifest check and archive download against an HTTPS
 * test server, with manifests signed by throwaway keys. The server is shared by the whole suite,
 * while each test gets its own key and temp folders. A typical test puts bytes on the server,
 * builds a manifest whose digest and signature match them, spoils one thing, and calls check or
 * download with options naming the server's CA file and the test's public key. Refusals arrive as
 * UpdateError, and their text is compared.
 */
#include "app/core/updater.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <memory>
#include <openssl/evp.h>
#include <random>
#include <zip.h>

#include "app/core/update_signature.h"
#include "app/utils/process_runner.h"

#include "https_test_server.h"
#include "signing_keys.h"
#include "test_support.h"

namespace tavisk::update {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::TempDir;
using test::UpdateServer;
using test::write_file;

// These are compared with the whole text of the error, so rewording a message in the updater means
// changing it here too. Several causes share NOT_VERIFIED, which is why the tables below label
// their cases.
constexpr auto INCOMPLETE = "The update information on the website is incomplete.";
constexpr auto NOT_SECURE = "The update download address is not secure (https).";
constexpr auto NOT_VERIFIED = "The update information could not be verified.";
constexpr auto CANCELLED = "Update cancelled.";
constexpr auto CHECKSUM_MISMATCH =
    "The downloaded update is damaged (checksum mismatch). Please try again.";
constexpr auto BAD_CONTENT_LENGTH = "The server sent an invalid Content-Length header.";
constexpr auto NOT_A_ZIP = "The downloaded update is not a valid zip file.";
constexpr auto TOO_LARGE = "The update is larger than any release should be.";

// ---------------------------------------------------------------- keys, digests, archives

using test::base64;
using test::KeyPtr;
using test::make_key;
using test::public_key_base64;

// The manifest carries its signature as text, so the raw signature bytes are wrapped in base64
// here.
std::string sign(EVP_PKEY* key, const std::string& message) {
    return base64(test::sign_raw(key, message));
}

// Goes straight to OpenSSL instead of the program's own Sha256 class, so the expected digests do
// not depend on the code under test. Each byte gives two digits, high half first: 0x3f becomes "3"
// and then "f".
std::string sha256_hex(const std::string& bytes) {
    unsigned char sum[EVP_MAX_MD_SIZE];
    unsigned length = 0;
    EVP_Digest(bytes.data(), bytes.size(), sum, &length, EVP_sha256(), nullptr);
    static constexpr char DIGITS[] = "0123456789abcdef";
    std::string out;
    for (unsigned i = 0; i < length; ++i) {
        out += DIGITS[sum[i] >> 4];
        out += DIGITS[sum[i] & 0x0f];
    }
    return out;
}

std::string upper(std::string text) {
    for (char& c : text) {
        // toupper is undefined for negative values other than EOF, and a plain char may be
        // negative, hence the detour through unsigned char.
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return text;
}

// A zip holding one stored file of the given bytes.
std::string make_zip(const TempDir& dir, const std::string& contents) {
    // The archive is written to a file and read back, since the tests want its bytes for serving
    // and hashing. A second call with the same folder replaces the file, because ZIP_TRUNCATE
    // discards what was there.
    const fs::path path = dir / "made.zip";
    int error = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    // The source refers to the caller's buffer without copying it, and the 0 tells libzip not to
    // free it. The contents must therefore stay alive until zip_close, which is when they are
    // read.
    zip_source_t* source = zip_source_buffer(archive, contents.data(), contents.size(), 0);
    const auto index = zip_file_add(archive, "Tavisk/Tavisk-Media-Downloader", source, 0);
    // Stored without compression, the archive is always a little larger than its contents, so
    // contents of 3 * CHUNK_SIZE need more than three chunks to transfer.
    zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0);
    if (zip_close(archive) != 0) {
        throw std::runtime_error("cannot write the test zip");
    }
    return read_file(path);
}

std::string random_bytes(std::size_t count) {
    // The fixed seed makes each run serve the same bytes, so a failure can be repeated.
    std::mt19937 generator(7);
    std::string out(count, '\0');
    for (char& c : out) {
        c = static_cast<char>(generator());
    }
    return out;
}

// ---------------------------------------------------------------- fixture

class UpdaterTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // If the server cannot start, server_ stays null and the reason is kept for SetUp, which
        // then reports it in each test.
        try {
            server_ = new UpdateServer();
        } catch (const std::exception& error) {
            server_error_ = error.what();
        }
    }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }

    // download's folders land in a temp folder of this test, where it can look at them and
    // from where they are removed afterwards.
    void SetUp() override {
        // The standard temp folder lookup reads TMPDIR on POSIX systems, so this must be in place
        // before a test calls download.
        tmpdir_.emplace("TMPDIR", tmp_.path().string());
        if (server_ == nullptr) {
            // A fatal failure in SetUp makes GoogleTest skip the test body, so no test reaches
            // server() while the pointer is null.
            GTEST_FAIL() << server_error_;
        }
    }
    // Ends the override while the folder it names still exists; tmp_ is removed only when the
    // fixture is destroyed.
    void TearDown() override { tmpdir_.reset(); }

    static const UpdateServer& server() { return *server_; }

    // Both halves are needed: the CA file lets the connection succeed, and the public key lets
    // manifests signed with key_ pass. Tests replace one of them to see the matching refusal.
    TransferOptions options() const { return {server().ca_file(), public_key_base64(key_.get())}; }

    // A manifest signed by key for an archive of the given bytes.
    Json manifest(const std::string& version, const std::string& url, const std::string& archive,
                  EVP_PKEY* key = nullptr) const {
        // The digest is taken from the bytes given here, whatever the server really sends, so a
        // test gets a mismatch by passing other bytes. The signature covers only the version and
        // the digest; url, size, notes and page can be changed afterwards without breaking it.
        const std::string digest = sha256_hex(archive);
        return Json{{"version", version},
                    {"url", url},
                    {"sha256", digest},
                    {"signature", sign(key ? key : key_.get(), signed_message(version, digest))}};
    }

    std::optional<Json> check_served(const std::string& body, const std::string& current = "1.0",
                                     const TransferOptions* with = nullptr) {
        // Each call serves its body under the same name, so a table of cases can go through one
        // address. Without options of its own, the call uses the fixture's CA file and key.
        server().serve("manifest.json", body);
        return check(server().url("/files/manifest.json"), current, CHECK_TIMEOUT,
                     with ? *with : options());
    }

    // The one "tavisk-update-" folder download made.
    fs::path update_folder() const {
        // Expects exactly one folder, so a test that downloads repeatedly has to remove each
        // folder before using this. With none found it records the failure and returns an empty
        // path instead of reading front() of an empty vector.
        std::vector<fs::path> found;
        for (const auto& entry : fs::directory_iterator(tmp_.path())) {
            if (entry.path().filename().string().starts_with("tavisk-update-")) {
                found.push_back(entry.path());
            }
        }
        EXPECT_EQ(found.size(), 1u);
        return found.empty() ? fs::path() : found.front();
    }

    // Only UpdateError is turned into text. Any other exception passes through and fails the test,
    // so each use also checks that the updater reports the problem with its own error type. An
    // action that succeeds gives "(no failure)", which tests can compare like a message.
    static std::string failure_of(const std::function<void()>& action) {
        try {
            action();
        } catch (const UpdateError& error) {
            return error.what();
        }
        return "(no failure)";
    }

    static inline UpdateServer* server_ = nullptr;
    static inline std::string server_error_;
    // GoogleTest builds a new fixture object for each test, so the key and both folders are never
    // shared between tests, unlike the static server above.
    KeyPtr key_ = make_key();
    TempDir work_;
    TempDir tmp_;
    std::optional<test::ScopedVariable> tmpdir_;
};

// ---------------------------------------------------------------- versions

TEST(UpdaterVersionTest, VersionTupleReadsEveryRunOfDigits) {
    // Each run of digits becomes one number and everything else merely separates them, so "1.001"
    // reads as 1, 1 with its zeros gone. JSON numbers go through their text: 2.5 reads as 2, 5.
    // Text without digits gives an empty list.
    const std::vector<std::pair<Json, std::vector<std::uint64_t>>> cases = {
        {"2.0.1", {2, 0, 1}},
        {"1.001", {1, 1}},
        {"beta 2.10 build 3", {2, 10, 3}},
        {"", {}},
        {"no digits", {}},
        {Json(7), {7}},
        {Json(2.5), {2, 5}},
    };
    for (const auto& [version, expected] : cases) {
        EXPECT_EQ(version_tuple(version), expected) << version.dump();
    }
}

TEST(UpdaterVersionTest, IsNewerComparesPaddedNumbers) {
    // Numbers are compared place by place, with the shorter list padded by zeros: "2" equals
    // "2.0.0". "1.002" and "1.2" are both 1, 2, so neither is newer, while "1.0010" is 1, 10 and
    // beats 1, 2. Digits in a suffix count as well, so "1.2-rc1" is 1, 2, 1 and ranks above "1.2".
    const std::vector<std::tuple<std::string, std::string, bool>> cases = {
        {"1.002", "1.2", false},   {"1.002", "1.1", true},    {"1.01", "1.002", false},
        {"1.0010", "1.002", true}, {"2", "2.0.0", false},     {"2.0.1", "2", true},
        {"1.2-rc1", "1.2", true},  {"1.2", "1.2-rc1", false}, {"1.10", "1.9", true},
    };
    for (const auto& [remote, local, expected] : cases) {
        EXPECT_EQ(is_newer(remote, local), expected) << remote << " against " << local;
    }
}

// Signer and updater must build exactly the same bytes: a fixed first line, the version, and the
// digest in lower case, each ended by a newline. Lowering the digest lets a manifest write it in
// either case under one signature.
TEST(UpdaterVersionTest, SignedMessageUsesLowerCaseDigest) {
    EXPECT_EQ(signed_message("2.0", "ABCdef"), "tavisk-update\n2.0\nabcdef\n");
}

// ---------------------------------------------------------------- check

TEST_F(UpdaterTest, CheckReturnsTheWholeManifestOnlyForANewerVersion) {
    // The .invalid domain is reserved and does not resolve, so check has to succeed without
    // contacting the archive's address.
    Json offered = manifest("2.0", "https://example.invalid/u.zip", "archive");
    offered["notes"] = "Faster downloads";
    offered["page"] = "https://example.invalid/";
    const auto found = check_served(offered.dump(), "1.9");
    ASSERT_TRUE(found);
    EXPECT_EQ(*found, offered);
    // The same version and an older one both give an empty result, not an error: a program that is
    // up to date is no failure.
    EXPECT_FALSE(check_served(offered.dump(), "2.0"));
    EXPECT_FALSE(check_served(offered.dump(), "2.1"));
}

TEST_F(UpdaterTest, CheckAcceptsAnUpperCaseDigestAndFollowsRedirects) {
    Json offered = manifest("2.0", "https://example.invalid/u.zip", "archive");
    // Changed after signing on purpose: the signature still holds because signed_message lowers
    // the digest before it is verified.
    offered["sha256"] = upper(offered["sha256"].get<std::string>());
    server().serve("manifest.json", offered.dump());
    const auto found = check(server().url("/redirect/redirect/files/manifest.json"), "1.0",
                             CHECK_TIMEOUT, options());
    ASSERT_TRUE(found);
    EXPECT_EQ((*found)["version"], "2.0");
}

TEST_F(UpdaterTest, CheckRejectsManifestsItCannotAccept) {
    const std::string url = "https://example.invalid/u.zip";
    const auto other_key = make_key();
    const Json good = manifest("2.0", url, "archive");
    // These helpers edit a copy after it was signed and keep the old signature. Changing the
    // version or the digest this way therefore yields a manifest whose signature belongs to
    // something else.
    const auto with = [&](const char* key, const Json& value) {
        Json changed = good;
        changed[key] = value;
        return changed;
    };
    const auto without = [&](const char* key) {
        Json changed = good;
        changed.erase(key);
        return changed;
    };
    const auto patched = [](Json base, const Json& patch) {
        base.merge_patch(patch);
        return base;
    };
    const std::string other_digest = sha256_hex("another archive");
    // One digit short, 63 instead of 64. Its case below signs this very digest, so the signature
    // is right and only the digest's form can cause the refusal.
    const std::string short_digest = good["sha256"].get<std::string>().substr(1);

    // The table also fixes the order of the checks: a manifest that is both insecure and unsigned
    // must report the address, so that check comes before the signature. Zero and empty versions
    // count as missing, and the scheme has to be written in lower case.
    const std::vector<std::tuple<std::string, Json, std::string>> cases = {
        {"an array", Json::array({good}), INCOMPLETE},
        {"no url", without("url"), INCOMPLETE},
        {"no version", without("version"), INCOMPLETE},
        {"empty version", with("version", ""), INCOMPLETE},
        {"null url", with("url", nullptr), INCOMPLETE},
        {"zero version", with("version", 0), INCOMPLETE},
        {"http url", manifest("2.0", "http://example.invalid/u.zip", "archive"), NOT_SECURE},
        {"HTTPS url", manifest("2.0", "HTTPS://example.invalid/u.zip", "archive"), NOT_SECURE},
        {"insecure and unsigned", patched(without("signature"), {{"url", "http://x/"}}),
         NOT_SECURE},
        {"unsigned", without("signature"), NOT_VERIFIED},
        {"no digest", without("sha256"), NOT_VERIFIED},
        {"signed by another key", manifest("2.0", url, "archive", other_key.get()), NOT_VERIFIED},
        {"signature of another version", with("version", "3.0"), NOT_VERIFIED},
        {"signature of another archive", with("sha256", other_digest), NOT_VERIFIED},
        {"malformed digest",
         patched(good, {{"sha256", short_digest},
                        {"signature", sign(key_.get(), signed_message("2.0", short_digest))}}),
         NOT_VERIFIED},
        {"signature not base64", with("signature", "not base64!"), NOT_VERIFIED},
        {"signature not a string", with("signature", 5), NOT_VERIFIED},
    };
    for (const auto& [label, body, expected] : cases) {
        EXPECT_EQ(failure_of([&] { check_served(body.dump()); }), expected) << label;
    }
}

TEST_F(UpdaterTest, CheckCannotVerifyWithoutAUsableKey) {
    const std::string body = manifest("2.0", "https://example.invalid/u.zip", "archive").dump();
    // Three ways for a key to be unusable: text that does not decode, 31 bytes where Ed25519 needs
    // 32, and a well-formed key that did not sign this manifest. All must end in the same refusal,
    // never in an unchecked manifest.
    const std::vector<std::string> keys = {"not base64!", base64(std::string(31, 'k')),
                                           public_key_base64(make_key().get())};
    for (const auto& key : keys) {
        const TransferOptions with{server().ca_file(), key};
        EXPECT_EQ(failure_of([&] { check_served(body, "1.0", &with); }), NOT_VERIFIED) << key;
    }
    // Applies only to a build that has no key of its own. With nothing to verify against, check
    // must refuse the manifest rather than skip the signature.
    if (built_in_public_key().empty()) {
        const TransferOptions built_in{server().ca_file(), ""};
        EXPECT_EQ(failure_of([&] { check_served(body, "1.0", &built_in); }), NOT_VERIFIED);
    }
}

TEST_F(UpdaterTest, CheckRejectsBodiesThatAreNotAJsonManifest) {
    const std::string json = manifest("2.0", "https://example.invalid/u.zip", "archive").dump();
    // The byte 0xff never occurs in UTF-8. It is put inside otherwise good JSON so that the
    // encoding is the only thing wrong.
    EXPECT_EQ(failure_of([&] { check_served(json.substr(0, 20) + "\xff" + json.substr(20)); }),
              "The update information is not valid UTF-8 text.");
    // One byte more than 1 MiB. Blanks alone would also fail to parse, so getting this message
    // shows that the size is checked before parsing.
    EXPECT_EQ(failure_of([&] { check_served(std::string(1024 * 1024 + 1, ' ')); }),
              "The update information is too large.");

    // The JSON library skips a leading byte order mark by itself, so this refusal has to come from
    // the updater's handling of the text.
    const std::string with_bom = failure_of([&] { check_served("\xEF\xBB\xBF" + json); });
    EXPECT_NE(with_bom.find("parse error"), std::string::npos) << with_bom;
    // The accented letter is valid UTF-8, so this body passes the encoding check and fails only as
    // JSON.
    const std::string not_json = failure_of([&] { check_served("<html>\xc3\xa9</html>"); });
    EXPECT_NE(not_json.find("parse error"), std::string::npos) << not_json;
}

TEST_F(UpdaterTest, CheckReportsTransportFailures) {
    server().serve("manifest.json", "{}");
    const auto failure = [&](const std::string& url, const TransferOptions& with, int timeout) {
        return failure_of([&] { check(url, "1.0", timeout, with); });
    };
    EXPECT_EQ(failure(server().url("/status/404"), options(), CHECK_TIMEOUT),
              "HTTP Error 404: Not Found");
    EXPECT_EQ(failure(server().url("/status/503"), options(), CHECK_TIMEOUT),
              "HTTP Error 503: Service Unavailable");

    // Without a CA file the system's certificate store decides, and the test server's certificate
    // is not trusted there.
    const TransferOptions system_store{std::nullopt, options().public_key};
    const std::string untrusted =
        failure(server().url("/files/manifest.json"), system_store, CHECK_TIMEOUT);
    EXPECT_NE(untrusted.find("certificate"), std::string::npos) << untrusted;

    // Neither a plain-http address nor a redirect to one is ever fetched.
    std::string plain = server().url("/files/manifest.json");
    // Swaps the five letters of "https" for "http" and leaves host, port and path as they were.
    plain.replace(0, 5, "http");
    for (const auto& url : {plain, server().url("/redirect-http/files/manifest.json")}) {
        const std::string refused = failure(url, options(), CHECK_TIMEOUT);
        // Had the served "{}" been fetched, the error would be the one for incomplete information,
        // which does not contain "http". The second check rules out an error from parsing some
        // other answer.
        EXPECT_NE(refused.find("http"), std::string::npos) << url << ": " << refused;
        EXPECT_EQ(refused.find("parse error"), std::string::npos) << url;
    }

    // The request is allowed one second. The ten-second bound leaves room for a slow machine while
    // still showing that a stalled server cannot hold the check, and the steady clock ignores
    // changes to the system time.
    const auto started = std::chrono::steady_clock::now();
    const std::string stalled = failure(server().url("/stall"), options(), 1);
    EXPECT_NE(stalled, "(no failure)");
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
}

// ---------------------------------------------------------------- download

TEST_F(UpdaterTest, DownloadStoresAndVerifiesTheArchive) {
    const std::string archive = make_zip(work_, "program bytes");
    server().serve("u.zip", archive);
    Json info = manifest("2.0", server().url("/files/u.zip"), archive);
    // download compares digests too, so it must accept upper case just as check does.
    info["sha256"] = upper(info["sha256"].get<std::string>());

    std::vector<std::pair<std::uint64_t, std::uint64_t>> calls;
    const fs::path path = download(
        info, [&](std::uint64_t done, std::uint64_t total) { calls.emplace_back(done, total); }, {},
        DOWNLOAD_TIMEOUT, options());

    EXPECT_EQ(path.filename(), "update.zip");
    EXPECT_EQ(path.parent_path(), update_folder());
    EXPECT_EQ(read_file(path), archive);
    ASSERT_FALSE(calls.empty());
    // The last progress call must report the full size as both done and total.
    const std::pair<std::uint64_t, std::uint64_t> whole{archive.size(), archive.size()};
    EXPECT_EQ(calls.back(), whole);
}

TEST_F(UpdaterTest, DownloadProgressTotalComesFromTheHeaderThenTheManifest) {
    const std::string archive = make_zip(work_, random_bytes(3 * CHUNK_SIZE));
    server().serve("u.zip", archive);
    const std::uint64_t length = archive.size();
    // route, manifest size (0: none), expected total
    const std::vector<std::tuple<std::string, std::uint64_t, std::uint64_t>> cases = {
        {"/files/u.zip", 0, length},
        {"/files/u.zip", length + 5, length},
        {"/nolength/u.zip", 0, 0},
        {"/nolength/u.zip", length, length},
    };
    for (const auto& [route, size, total] : cases) {
        Json info = manifest("2.0", server().url(route), archive);
        if (size != 0) {
            info["size"] = size;
        }
        std::uint64_t previous = 0;
        std::vector<std::uint64_t> totals;
        const fs::path path = download(
            info,
            [&](std::uint64_t done, std::uint64_t seen_total) {
                // Each call must report new bytes, and at most one chunk of them. Starting from 0,
                // this also means the count never jumps or repeats.
                EXPECT_GT(done, previous);
                EXPECT_LE(done - previous, CHUNK_SIZE);
                previous = done;
                totals.push_back(seen_total);
            },
            {}, DOWNLOAD_TIMEOUT, options());
        EXPECT_EQ(previous, length) << route;
        // Compares against a list of equal length filled with the expected total, so the total
        // must be the same in each call, from the first to the last.
        EXPECT_EQ(totals, std::vector<std::uint64_t>(totals.size(), total)) << route << size;
        fs::remove_all(path.parent_path());
    }
}

TEST_F(UpdaterTest, DownloadRejectsWhatItCannotTrust) {
    const std::string archive = make_zip(work_, "program bytes");
    server().serve("u.zip", archive);
    server().serve("plain.txt", "not a zip at all");
    const std::string zip_url = server().url("/files/u.zip");
    const auto sized = [&](const std::string& url, const Json& size) {
        Json info = manifest("2.0", url, archive);
        info["size"] = size;
        return info;
    };
    // download verifies the signature itself and does not rely on check having done so for the
    // same manifest.
    Json unsigned_info = manifest("2.0", zip_url, archive);
    unsigned_info.erase("signature");

    // Each case gets past the earlier checks so that only the named one can fail. The plain text
    // file has a matching digest and signature, so it is refused as a zip; "other bytes" is
    // properly signed but differs from what arrives. Lengths such as "+12" and "12abc" must be
    // refused, not read as 12. The case one byte over its announced size uses the route without a
    // length, leaving the manifest's size as the only limit.
    const std::vector<std::tuple<std::string, Json, std::string>> cases = {
        {"not a zip", manifest("2.0", server().url("/files/plain.txt"), "not a zip at all"),
         NOT_A_ZIP},
        {"checksum mismatch", manifest("2.0", zip_url, "other bytes"), CHECKSUM_MISMATCH},
        {"unsigned", unsigned_info, NOT_VERIFIED},
        {"http url", manifest("2.0", "http://127.0.0.1:1/u.zip", archive), NOT_SECURE},
        {"content length in words", manifest("2.0", server().url("/badlength/ten/u.zip"), archive),
         BAD_CONTENT_LENGTH},
        {"content length with a suffix",
         manifest("2.0", server().url("/badlength/12abc/u.zip"), archive), BAD_CONTENT_LENGTH},
        {"signed content length", manifest("2.0", server().url("/badlength/+12/u.zip"), archive),
         BAD_CONTENT_LENGTH},
        {"size as text", sized(zip_url, "12"),
         "The update information gives an invalid size: \"12\""},
        {"negative size", sized(zip_url, -1), "The update information gives an invalid size: -1"},
        {"fractional size", sized(zip_url, 1.5),
         "The update information gives an invalid size: 1.5"},
        {"larger than announced", sized(server().url("/nolength/u.zip"), archive.size() - 1),
         "The downloaded update is larger than announced."},
        {"missing", manifest("2.0", server().url("/status/404"), archive),
         "HTTP Error 404: Not Found"},
    };
    for (const auto& [label, info, expected] : cases) {
        EXPECT_EQ(failure_of([&] { download(info, {}, {}, DOWNLOAD_TIMEOUT, options()); }),
                  expected)
            << label;
    }
}

// The cap holds whether the size comes from the manifest, from the server or from nowhere: a
// server that sends without end must not fill the disk, and not a byte past the cap is kept.
TEST_F(UpdaterTest, DownloadStopsPastTheSizeCapWhateverSizeIsAnnounced) {
    const std::string archive = make_zip(work_, random_bytes(3 * CHUNK_SIZE));
    server().serve("u.zip", archive);
    const std::uint64_t length = archive.size();
    // The caps sit on either side of the boundary: length - 1 is one byte too small and must fail,
    // while a cap equal to the archive's length must pass.
    const struct {
        const char* name;
        std::string route;
        std::uint64_t manifest_size;  // 0: none
        std::uint64_t cap;
        bool fits;
    } cases[] = {
        {"no size anywhere", "/nolength/u.zip", 0, length - 1, false},
        {"the server's length only", "/files/u.zip", 0, length - 1, false},
        {"the manifest's size only", "/nolength/u.zip", length, length - 1, false},
        {"both sizes", "/files/u.zip", length, length - 1, false},
        {"exactly the cap, no size anywhere", "/nolength/u.zip", 0, length, true},
        {"exactly the cap, both sizes", "/files/u.zip", length, length, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Json info = manifest("2.0", server().url(c.route), archive);
        if (c.manifest_size != 0) {
            info["size"] = c.manifest_size;
        }
        TransferOptions capped = options();
        capped.max_download_bytes = c.cap;
        EXPECT_EQ(failure_of([&] { download(info, {}, {}, DOWNLOAD_TIMEOUT, capped); }),
                  c.fits ? "(no failure)" : TOO_LARGE);
        // A size announced past the cap is refused before anything is written.
        const std::vector<fs::directory_entry> folders(fs::directory_iterator(tmp_.path()), {});
        for (const auto& folder : folders) {
            // file_size throws when the file is missing, so a download that made its folder must
            // have created update.zip as well, even if it was refused while still empty.
            EXPECT_LE(fs::file_size(folder.path() / "update.zip"), c.cap);
            fs::remove_all(folder.path());
        }
    }
}

TEST_F(UpdaterTest, DownloadFailsWhenTheServerHangsUpMidBody) {
    const std::string archive = make_zip(work_, random_bytes(2 * CHUNK_SIZE));
    server().serve("u.zip", archive);
    const Json info = manifest("2.0", server().url("/truncated/u.zip"), archive);
    // The error's wording belongs to the transfer library, so it is not fixed here. Ruling out the
    // checksum and zip messages shows that the broken transfer itself was noticed, before the
    // later checks ran on a partial file.
    const std::string failure =
        failure_of([&] { download(info, {}, {}, DOWNLOAD_TIMEOUT, options()); });
    EXPECT_NE(failure, "(no failure)");
    EXPECT_NE(failure, CHECKSUM_MISMATCH);
    EXPECT_NE(failure, NOT_A_ZIP);
}

TEST_F(UpdaterTest, CancelBeforeTheFirstChunkLeavesAnEmptyArchive) {
    const std::string archive = make_zip(work_, "program bytes");
    server().serve("u.zip", archive);
    bool progressed = false;
    const std::string failure = failure_of([&] {
        // The cancel callback says yes from the start, so it must be asked before the first chunk
        // is written or reported. The empty file shows that the target is opened earlier still,
        // and that cancelling leaves the folder in place.
        download(
            manifest("2.0", server().url("/files/u.zip"), archive),
            [&](std::uint64_t, std::uint64_t) { progressed = true; }, [] { return true; },
            DOWNLOAD_TIMEOUT, options());
    });
    EXPECT_EQ(failure, CANCELLED);
    EXPECT_FALSE(progressed);
    const fs::path target = update_folder() / "update.zip";
    ASSERT_TRUE(fs::exists(target));
    EXPECT_EQ(fs::file_size(target), 0u);
}

TEST_F(UpdaterTest, CancelDuringTheTransferStopsBeforeTheEnd) {
    // Four chunks and the zip's own overhead leave plenty still to come when the first progress
    // call sets the flag.
    const std::string archive = make_zip(work_, random_bytes(4 * CHUNK_SIZE));
    server().serve("u.zip", archive);
    bool cancel = false;
    const std::string failure = failure_of([&] {
        download(
            manifest("2.0", server().url("/files/u.zip"), archive),
            [&](std::uint64_t, std::uint64_t) { cancel = true; }, [&] { return cancel; },
            DOWNLOAD_TIMEOUT, options());
    });
    EXPECT_EQ(failure, CANCELLED);
    EXPECT_LT(fs::file_size(update_folder() / "update.zip"), archive.size());
}

}  // namespace
}  // namespace tavisk::update
