/*
 * Writes zip archives for tests in two ways. write_zip hands the entries to libzip, which reads
 * their contents and writes the file when the archive is closed, so the entries must stay alive
 * until then. write_raw_zip builds the bytes itself: local records in one string, the matching
 * directory records in another, then the closing record, joined in that order.
 */
#include "test_zips.h"

#include <memory>
#include <stdexcept>
#include <zip.h>

#include "app/utils/file_utils.h"

#include "test_support.h"

namespace tavisk::test {

namespace fs = std::filesystem;

namespace {

// The Unix file types a zip made there records, whatever system writes the test's archive.
constexpr unsigned UNIX_REGULAR = 0100000;
constexpr unsigned UNIX_DIRECTORY = 0040000;
constexpr unsigned UNIX_LINK = 0120000;

// Little-endian, zero-filled past the value's own bytes.
void put(std::string& out, std::uint64_t value, int bytes) {
    // Lowest byte first: 0x0314 in two bytes comes out as 14 03.
    for (int i = 0; i < bytes; ++i) {
        out += static_cast<char>(value & 0xff);
        value >>= 8;
    }
}

}  // namespace

void write_zip(const fs::path& path, const std::vector<ZipEntry>& entries) {
    int code = 0;
    zip_t* archive = zip_open(path_to_utf8(path).c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    if (archive == nullptr) {
        throw std::runtime_error("libzip cannot make " + path_to_utf8(path) + ": error " +
                                 std::to_string(code));
    }
    const auto refuse = [&](const std::string& what) {
        // Copied first, since the text belongs to the archive that zip_discard frees.
        const std::string reason = zip_strerror(archive);
        zip_discard(archive);
        throw std::runtime_error(what + ": " + reason);
    };
    for (const auto& entry : entries) {
        zip_int64_t index = -1;
        unsigned type = UNIX_REGULAR;
        if (entry.kind == ZipEntry::Folder) {
            index = zip_dir_add(archive, entry.name.c_str(), ZIP_FL_ENC_UTF_8);
            type = UNIX_DIRECTORY;
        } else {
            // The buffer is not copied, and a file's length of -1 means up to its end.
            zip_source_t* source =
                entry.from.empty()
                    ? zip_source_buffer(archive, entry.content.data(), entry.content.size(), 0)
                    : zip_source_file(archive, path_to_utf8(entry.from).c_str(), 0, -1);
            if (source == nullptr) {
                refuse(entry.name);
            }
            index = zip_file_add(archive, entry.name.c_str(), source, ZIP_FL_ENC_UTF_8);
            // A source belongs to the archive only once it has been added.
            if (index < 0) {
                zip_source_free(source);
            } else if (!entry.from.empty()) {
                zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_STORE,
                                         0);
            }
            type = entry.kind == ZipEntry::Link ? UNIX_LINK : UNIX_REGULAR;
        }
        // The upper 16 bits hold the Unix mode: a file with 0644 gives 0100644, which is 0x81A4,
        // and so 0x81A40000.
        if (index < 0 ||
            zip_file_set_external_attributes(archive, static_cast<zip_uint64_t>(index), 0,
                                             ZIP_OPSYS_UNIX, (type | entry.mode) << 16) != 0) {
            refuse(entry.name);
        }
    }
    // A failed close leaves the archive open, so refuse can still read its error and discard it.
    if (zip_close(archive) != 0) {
        refuse(path_to_utf8(path));
    }
}

void write_raw_zip(const fs::path& path, const std::vector<RawZipMember>& members) {
    // The length is given because the text holds a zero byte.
    const std::string empty_deflate("\x03\x00", 2);
    std::string body;
    std::string directory;
    for (const auto& member : members) {
        // Taken before the member is added. A first member named "a.bin" takes 4 + 26 + 5 + 2 = 37
        // bytes, so the second starts at 37.
        const auto offset = static_cast<std::uint32_t>(body.size());
        // The 26 bytes the local and the directory record share, so both make the same claim about
        // the size.
        std::string common;
        put(common, 20, 2);  // version needed
        put(common, 0, 2);   // flags
        put(common, 8, 2);   // deflate
        put(common, 0, 4);   // time and date
        put(common, 0, 4);   // CRC-32 of no data
        put(common, static_cast<std::uint32_t>(empty_deflate.size()), 4);
        put(common, member.declared_size, 4);
        put(common, static_cast<std::uint32_t>(member.name.size()), 2);
        put(common, 0, 2);  // extra field length
        put(body, 0x04034b50, 4);
        body += common + member.name + empty_deflate;
        put(directory, 0x02014b50, 4);
        put(directory, 0x0314, 2);  // made on Unix
        directory += common;
        put(directory, 0, 2 + 2 + 2 + 4);  // comment, disk, internal and external attributes
        put(directory, offset, 4);
        directory += member.name;
    }
    std::string end;
    put(end, 0x06054b50, 4);
    put(end, 0, 4);
    // Once for this disk and once for the whole archive.
    put(end, static_cast<std::uint32_t>(members.size()), 2);
    put(end, static_cast<std::uint32_t>(members.size()), 2);
    put(end, static_cast<std::uint32_t>(directory.size()), 4);
    put(end, static_cast<std::uint32_t>(body.size()), 4);
    put(end, 0, 2);
    write_file(path, body + directory + end);
}

}  // namespace tavisk::test
