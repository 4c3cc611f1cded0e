/*
 * Builds Deno releases for the tests and puts them on the local HTTPS server. Both ways of
 * publishing end in announce, which serves the checksum file and then the answer that points to it
 * and to the zip.
 */
#include "deno_release_fixture.h"

#include "app/utils/file_utils.h"
#include "app/utils/platform.h"

#include "test_support.h"
#include "ytdlp_release_fixture.h"

namespace tavisk::test {

namespace fs = std::filesystem;

std::string release_zip(const std::string& program) {
    const TempDir work;
    write_zip(work / "release.zip",
              {{platform::executable_name("deno"), program, ZipEntry::File, 0755}});
    return read_file(work / "release.zip");
}

std::string real_deno_version() {
    // Two steps up from deno-2.6.3/linux-x64/deno lead to deno-2.6.3; the prefix is five
    // characters, which leaves 2.6.3. A folder named otherwise gives an empty string.
    const std::string folder = path_to_utf8(real_deno().parent_path().parent_path().filename());
    return folder.starts_with("deno-") ? folder.substr(5) : std::string();
}

deno_update::Options DenoReleaseService::options() const {
    deno_update::Options options;
    options.service_url = server_.url("/files/latest.json");
    options.ca_file = server_.ca_file();
    return options;
}

void DenoReleaseService::publish(const std::string& tag, const std::string& zip,
                                 const std::string& sums, const std::string& route) const {
    const std::string asset = deno_update::asset_name();
    server_.serve(asset, zip);
    // Empty sums means the correct line for this zip, so an empty checksum file cannot be
    // published this way.
    announce(tag, sums.empty() ? sha256_hex(zip) + "  " + asset + "\n" : sums, route);
}

void DenoReleaseService::publish_served(const std::string& tag) const {
    const std::string asset = deno_update::asset_name();
    // The hash is taken from the served file, which must therefore be in place before this call.
    announce(tag, sha256_hex(read_file(server_.file(asset))) + "  " + asset + "\n");
}

void DenoReleaseService::announce(const std::string& tag, const std::string& sums,
                                  const std::string& route) const {
    const std::string asset = deno_update::asset_name();
    server_.serve(asset + ".sha256sum", sums);
    // The route applies to the zip alone; the checksum still comes from /files/, so a faulty route
    // spoils only the program's download.
    server_.serve("latest.json", answer(tag, route + asset, "/files/" + asset + ".sha256sum"));
}

std::string DenoReleaseService::answer(const std::string& tag, const std::string& asset_path,
                                       const std::string& sums_path) const {
    // substr(5) drops "deno-", which turns the asset's name into its denort- neighbour.
    const std::string asset = deno_update::asset_name();
    // The real release lists every platform's zip and the compiled-program runtimes beside them.
    return release_answer(server_, tag,
                          {{"denort-" + asset.substr(5), "/status/404"},
                           {asset, asset_path},
                           {asset + ".sha256sum", sums_path},
                           {"deno-aarch64-apple-darwin.zip", "/status/404"}});
}

}  // namespace tavisk::test
