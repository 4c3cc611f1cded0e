#include "test_support.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

#include "app/utils/logger.h"

namespace tavisk::test {

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tavisk-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed for " + pattern);
    }
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ec;
    // Tests may leave read-only folders behind; make them writable so that removal succeeds.
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        if (it->is_directory(ec)) {
            std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ec);
        }
    }
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);
}

bool wait_for(const std::function<bool()>& predicate, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!predicate()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return predicate();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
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

ScriptedTool::ScriptedTool(const std::vector<std::string>& steps) {
    std::ofstream out(dir_ / "script.txt");
    out << "args " << args_path().string() << "\n";
    for (const auto& step : steps) {
        out << step << "\n";
    }
    ::setenv("TAVISK_HELPER_SCRIPT", (dir_ / "script.txt").c_str(), 1);
}

ScriptedTool::~ScriptedTool() {
    ::unsetenv("TAVISK_HELPER_SCRIPT");
}

std::vector<std::string> ScriptedTool::args() const {
    std::vector<std::string> lines;
    std::ifstream in(args_path());
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

namespace {

// The fields of /proc/PID/stat after the command name: state, parent, ...
std::string stat_fields(int pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    std::getline(stat, text);
    const auto close = text.rfind(')');
    return close == std::string::npos || close + 2 >= text.size() ? std::string()
                                                                  : text.substr(close + 2);
}

}  // namespace

bool process_is_running(int pid) {
    const std::string fields = stat_fields(pid);
    return !fields.empty() && fields[0] != 'Z';
}

int parent_of(int pid) {
    std::istringstream fields(stat_fields(pid));
    std::string state;
    int parent = -1;
    fields >> state >> parent;
    return parent;
}

int current_thread_id() {
    return static_cast<int>(::gettid());
}

bool thread_waits_in_futex(int thread_id) {
    // The first field is the number of the system call the thread is blocked in.
    std::ifstream syscall("/proc/self/task/" + std::to_string(thread_id) + "/syscall");
    long number = -1;
    return static_cast<bool>(syscall >> number) && number == SYS_futex;
}

LogCapture::LogCapture() : sink_(std::make_shared<spdlog::sinks::ostream_sink_mt>(stream_, true)) {
    sink_->set_pattern("%l - %v");
    logger()->sinks().push_back(sink_);
}

LogCapture::~LogCapture() {
    auto& sinks = logger()->sinks();
    sinks.erase(std::remove(sinks.begin(), sinks.end(), sink_), sinks.end());
}

std::vector<std::string> LogCapture::lines() const {
    std::vector<std::string> result;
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

}  // namespace tavisk::test
