/*
 * Sets up what tests lean on: temporary folders, file reading and writing, a scripted outside
 * tool, captured log lines and a private translation catalogue. ScriptedTool, LogCapture and
 * ScopedCatalogue change state of the whole process in their constructors (an environment
 * variable, the logger's sinks, the translator) and take it back in their destructors. A second
 * ScriptedTool or ScopedCatalogue made while one lives replaces its setting, and the first to end
 * clears it for both.
 */
#include "test_support.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <spdlog/pattern_formatter.h>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <utility>

#include "app/core/translation.h"
#include "app/utils/file_utils.h"
#include "app/utils/logger.h"
#include "app/utils/platform.h"

namespace tavisk::test {

TempDir::TempDir() {
    std::error_code ec;
    path_ = platform::make_unique_dir(std::filesystem::temp_directory_path(), "tavisk-test-", ec);
    if (path_.empty()) {
        throw std::runtime_error("cannot make a temporary folder: " + ec.message());
    }
}

TempDir::~TempDir() {
    std::error_code ec;
    // Tests may leave read-only folders behind; make them writable so that removal succeeds.
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        // The iterator opens a folder on the next increment, so a locked one gets its owner bits
        // back just in time. increment sets ec anew, so a failed permission change does not end
        // the walk.
        if (it->is_directory(ec)) {
            std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ec);
        }
    }
    // The walk does not visit the top folder itself.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);
}

std::optional<std::vector<std::string>> answered_args(const std::filesystem::path& program) {
    std::filesystem::path file = program;
    // Appended to the whole name, so tool.exe gives tool.exe.args; the answering programs write to
    // the same place.
    file += ".args";
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    std::vector<std::string> args;
    for (std::string line; std::getline(in, line);) {
        // Binary mode keeps the \r of a Windows line end, which would make arguments compare
        // unequal.
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        args.push_back(line);
    }
    // The first line is the program. A run without arguments thus gives an empty list, distinct
    // from nullopt for no run.
    if (!args.empty()) {
        args.erase(args.begin());
    }
    return args;
}

std::string ytdlp_verbose_header(const std::string& libraries) {
    return "[debug] Command-line config: ['-v', '--ignore-config']\n"
           "[debug] Encodings: locale UTF-8, fs utf-8, pref UTF-8, out utf-8, error utf-8, "
           "screen utf-8\n"
           "[debug] yt-dlp version stable@2025.12.08 from yt-dlp/yt-dlp [7a52ff29d] (zip)\n"
           "[debug] Python 3.11.2 (CPython x86_64 64bit) - Linux-6.1.0-28-amd64-x86_64-with-"
           "glibc2.36 (OpenSSL 3.0.15 3 Sep 2024, glibc 2.36)\n"
           "[debug] exe versions: ffmpeg 5.1.6-0+deb12u1 (setts), ffprobe 5.1.6-0+deb12u1\n"
           "[debug] Optional libraries: " +
           libraries +
           "\n"
           "[debug] JS runtimes: deno-2.5.6\n"
           "[debug] Proxy map: {}\n"
           "[debug] Request Handlers: urllib, requests, websockets\n"
           "[debug] Plugin directories: none\n"
           "[debug] Loaded 1847 extractors\n"
           "Usage: yt-dlp [OPTIONS] URL [URL...]\n\n"
           "yt-dlp: error: You must provide at least one URL.\n"
           "Type yt-dlp --help to see a list of all options.\n";
}

bool wait_for(const std::function<bool()>& predicate, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!predicate()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            // A last look: the condition may have come true since the check above, while this
            // thread was held up.
            return predicate();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

std::vector<std::string> names_in(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.push_back(path_to_utf8(entry.path().filename()));
    }
    // directory_iterator gives no set order. The sort is by byte, so "B" comes before "a".
    std::sort(names.begin(), names.end());
    return names;
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot read " + path.string());
    }
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) {
        throw std::runtime_error("cannot write " + path.string());
    }
    out << bytes;
}

bool has_unicode_escape(const std::string& json_text) {
    // Written as i + 1 because size() - 1 would wrap round for an empty text; a lone backslash at
    // the end is left out.
    for (std::size_t i = 0; i + 1 < json_text.size(); ++i) {
        if (json_text[i] == '\\') {
            if (json_text[i + 1] == 'u') {
                return true;
            }
            ++i;  // the escaped character, which may itself be a backslash
        }
    }
    return false;
}

ScriptedTool::ScriptedTool(const std::vector<std::string>& steps) {
    std::ofstream out(dir_ / "script.txt", std::ios::binary);
    // First, so that the command line is on disk before a step such as exit ends the helper.
    out << "args " << path_to_utf8(args_path()) << "\n";
    for (const auto& step : steps) {
        out << step << "\n";
    }
    set_variable("TAVISK_HELPER_SCRIPT", path_to_utf8(dir_ / "script.txt"));
}

ScriptedTool::~ScriptedTool() {
    // Runs before dir_ is removed, so the variable does not outlive the script it names.
    unset_variable("TAVISK_HELPER_SCRIPT");
}

std::vector<std::string> ScriptedTool::args() const {
    std::vector<std::string> lines;
    std::ifstream in(args_path());
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

bool make_symlink(const std::filesystem::path& target, const std::filesystem::path& link) {
    std::error_code ec;
    std::filesystem::create_symlink(target, link, ec);
    return !ec;
}

LogCapture::LogCapture() : sink_(std::make_shared<spdlog::sinks::ostream_sink_mt>(stream_, true)) {
    // The log file's line ends are the logger's own tests' concern; here a line is a line.
    sink_->set_formatter(std::make_unique<spdlog::pattern_formatter>(
        "%l - %v", spdlog::pattern_time_type::local, "\n"));
    // The sink writes into stream_, which is declared before sink_ and so is destroyed after it.
    // Messages below the logger's own level do not reach its sinks and are not captured.
    logger()->sinks().push_back(sink_);
}

LogCapture::~LogCapture() {
    auto& sinks = logger()->sinks();
    // Matches by pointer, so overlapping captures can end in either order.
    sinks.erase(std::remove(sinks.begin(), sinks.end(), sink_), sinks.end());
}

std::vector<std::string> LogCapture::lines() const {
    std::vector<std::string> result;
    // Works on a copy, so a later call sees the earlier lines again; a message with line breaks
    // gives several entries.
    std::istringstream in(stream_.str());
    for (std::string line; std::getline(in, line);) {
        // spdlog's own short level names; the application's are checked by the logger's tests.
        result.push_back(line);
    }
    return result;
}

bool LogCapture::contains(const std::string& text) const {
    return stream_.str().find(text) != std::string::npos;
}

namespace {

// Looks texts up in the test's maps. An empty string means not found, on which the caller keeps
// the English source.
class CatalogueTranslator final : public Translator {
  public:
    CatalogueTranslator(ScopedCatalogue::Texts texts, ScopedCatalogue::Plurals plurals,
                        ScopedCatalogue::Plain plain)
        : texts_(std::move(texts)), plurals_(std::move(plurals)), plain_(plain) {}

    std::string text(std::string_view context, std::string_view source) const override {
        if (!context.empty()) {
            // Context "menu" and source "Open" are looked up as "menu\004Open".
            std::string key(context);
            key += '\004';
            key += source;
            if (const auto found = texts_.find(key); found != texts_.end()) {
                return found->second;
            }
            // Strict mode stops here; InEveryContext falls through to the entry keyed by the
            // source alone.
            if (plain_ == ScopedCatalogue::Plain::WithoutContext) {
                return {};
            }
        }
        const auto found = texts_.find(std::string(source));
        return found != texts_.end() ? found->second : std::string();
    }

    std::string plural(std::string_view one, std::string_view, std::uint64_t count) const override {
        const auto found = plurals_.find(std::string(one));
        if (found == plurals_.end()) {
            return {};
        }
        return count == 1 ? found->second.first : found->second.second;
    }

  private:
    ScopedCatalogue::Texts texts_;
    ScopedCatalogue::Plurals plurals_;
    ScopedCatalogue::Plain plain_;
};

}  // namespace

ScopedCatalogue::ScopedCatalogue(Texts texts, Plurals plurals, Plain plain) {
    set_translator(
        std::make_unique<CatalogueTranslator>(std::move(texts), std::move(plurals), plain));
}

ScopedCatalogue::~ScopedCatalogue() {
    set_translator(nullptr);
}

}  // namespace tavisk::test
