#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

// Zip archives made at test time: well-formed ones through libzip, and raw ones that lie about
// their sizes or repeat a name, as an attacker's may and libzip will not write.
namespace tavisk::test {

struct ZipEntry {
    enum Kind { File, Folder, Link };
    std::string name;
    std::string content;  // a link's target for a Link
    Kind kind = File;
    unsigned mode = 0644;  // the Unix permission bits recorded; the type comes from kind
    // When set, a File's content is read from this file as the archive is written, and stored
    // rather than deflated: a program of a hundred megabytes is packed in a moment.
    std::filesystem::path from{};
};
// Throws when libzip refuses.
void write_zip(const std::filesystem::path& path, const std::vector<ZipEntry>& entries);

// Each member is deflated empty data that claims declared_size bytes.
struct RawZipMember {
    std::string name;
    std::uint32_t declared_size = 0;
};
void write_raw_zip(const std::filesystem::path& path, const std::vector<RawZipMember>& members);

}  // namespace tavisk::test
