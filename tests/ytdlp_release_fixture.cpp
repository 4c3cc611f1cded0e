/*
 * Builds a signed yt-dlp release on a test server, for code that looks for updates there. A
 * throwaway GnuPG key comes first; publish() then serves the asset, its checksum list, the
 * signature over that list and the JSON answer that names all three. options() points the updater
 * at that answer, with the server's CA file and the key to check against. Outside programs go
 * through run_checked, so a failing gpg or Python ends in an exception.
 */
#include "ytdlp_release_fixture.h"

#include <chrono>
#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <openssl/evp.h>
#include <sstream>
#include <stdexcept>
#include <utility>

namespace tavisk::test {

// Throws both when the program cannot be started and when it exits with an error, so callers can
// use the output without checking it.
RunResult run_checked(const std::vector<std::string>& argv) {
    ProcessOptions options;
    options.max_captured_bytes = 1024 * 1024;
    const RunResult result = run_process(argv, std::chrono::seconds(120), options);
    if (!result.started || result.exit_code != 0) {
        throw std::runtime_error(argv.front() + " failed: " + result.error + result.std_err);
    }
    return result;
}

std::string sha256_hex(const std::string& bytes) {
    unsigned char sum[EVP_MAX_MD_SIZE];
    unsigned length = 0;
    EVP_Digest(bytes.data(), bytes.size(), sum, &length, EVP_sha256(), nullptr);
    std::string out;
    // Keeps the leading zero of each byte, so 0x0a becomes 0a and the 32 bytes of a SHA-256 sum
    // give 64 characters.
    for (unsigned i = 0; i < length; ++i) {
        out += fmt::format("{:02x}", sum[i]);
    }
    return out;
}

TestKey::TestKey(const std::string& name) {
    const std::string gnupg_home = home.path().string();
    // The key is made in the object's own home folder, apart from the user's keyring. sign() goes
    // back to that folder, so it has to last as long as the key is used.
    run_checked({"gpg", "--homedir", gnupg_home, "--batch", "--passphrase", "", "--quick-gen-key",
                 name + " <release@example.invalid>", "rsa2048", "sign", "never"});
    // "fpr:::::::::<fingerprint>:", the primary key's first.
    std::istringstream lines(
        run_checked({"gpg", "--homedir", gnupg_home, "--with-colons", "--list-keys"}).std_out);
    for (std::string line; std::getline(lines, line) && key.fingerprint.empty();) {
        if (line.starts_with("fpr:")) {
            std::vector<std::string> fields;
            std::istringstream parts(line);
            for (std::string field; std::getline(parts, field, ':');) {
                fields.push_back(field);
            }
            // Split at the colons, fpr is field 0, fields 1 to 8 are empty and the fingerprint is
            // field 9; at() throws on a shorter line. Filling it also ends the outer loop, so a
            // later subkey cannot replace it.
            key.fingerprint = fields.at(9);
        }
    }
    key.armored = run_checked({"gpg", "--homedir", gnupg_home, "--armor", "--export"}).std_out;
}

std::string TestKey::sign(const std::string& data) const {
    const TempDir work;
    write_file(work / "data", data);
    run_checked({"gpg", "--homedir", home.path().string(), "--batch", "--yes", "--detach-sign",
                 "--output", (work / "data.sig").string(), (work / "data").string()});
    return read_file(work / "data.sig");
}

std::string zip_application(const std::string& version, bool with_solver_scripts) {
    // Copies the installed package, so the archive holds the real program with its version line
    // replaced. Under -c, sys.argv[0] is -c itself and the arguments start at 1. The solver
    // scripts are only a stub package with a version.
    static const char* SCRIPT = R"(
import pathlib, shutil, sys, tempfile, zipapp
import yt_dlp
source = pathlib.Path(yt_dlp.__file__).parent
version, target, scripts = sys.argv[1], sys.argv[2], sys.argv[3] == "1"
with tempfile.TemporaryDirectory() as work:
    package = pathlib.Path(work, "app", "yt_dlp")
    shutil.copytree(source, package, ignore=shutil.ignore_patterns("__pycache__"))
    text = (package / "version.py").read_text()
    lines = [f"__version__ = {version!r}" if l.startswith("__version__") else l
             for l in text.splitlines()]
    (package / "version.py").write_text("\n".join(lines) + "\n")
    if scripts:
        (package.parent / "yt_dlp_ejs").mkdir()
        (package.parent / "yt_dlp_ejs" / "__init__.py").write_text('version = "0.3.1"\n')
    (package.parent / "__main__.py").write_text("import yt_dlp\nyt_dlp.main()\n")
    zipapp.create_archive(package.parent, target, interpreter="/usr/bin/env python3")
)";
    const TempDir work;
    run_checked({"/usr/bin/python3", "-c", SCRIPT, version, (work / "yt-dlp").string(),
                 with_solver_scripts ? "1" : "0"});
    return read_file(work / "yt-dlp");
}

ytdlp_update::Options ReleaseService::options() const {
    ytdlp_update::Options options;
    options.service_url = server_.url("/files/latest.json");
    options.ca_file = server_.ca_file();
    options.key = publisher_.key;
    return options;
}

// asset_path goes only into the answer: the asset is served as yt-dlp whatever it says, so a test
// can make the answer point elsewhere. Returns the exact list that was signed.
std::string ReleaseService::publish(const std::string& tag, const std::string& asset,
                                    const std::string& asset_path) const {
    // Laid out as sha256sum prints it: digest, two spaces, name. The second entry has a filler
    // digest and a name that begins like the first, so a reader has to match the full name.
    const std::string list =
        sha256_hex(asset) + "  yt-dlp\n" + std::string(64, 'a') + "  yt-dlp.exe\n";
    server_.serve("yt-dlp", asset);
    server_.serve("SHA2-256SUMS", list);
    server_.serve("SHA2-256SUMS.sig", publisher_.sign(list));
    server_.serve("latest.json", answer(tag, asset_path));
    return list;
}

std::string release_answer(const UpdateServer& server, const std::string& tag,
                           const std::vector<std::pair<std::string, std::string>>& assets) {
    // The explicit array keeps assets a JSON array even when no asset is given.
    nlohmann::json json = {{"tag_name", tag}, {"assets", nlohmann::json::array()}};
    for (const auto& [name, path] : assets) {
        json["assets"].push_back({{"name", name}, {"browser_download_url", server.url(path)}});
    }
    return json.dump();
}

std::string ReleaseService::answer(const std::string& tag, const std::string& asset_path) const {
    return release_answer(server_, tag,
                          {{"yt-dlp", asset_path},
                           {"SHA2-256SUMS", "/files/SHA2-256SUMS"},
                           {"SHA2-256SUMS.sig", "/files/SHA2-256SUMS.sig"}});
}

}  // namespace tavisk::test
