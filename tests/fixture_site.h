#pragma once

#include <charconv>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "app/utils/process_runner.h"

#include "test_paths.h"

// Defined entirely here, so that whatever includes it (the test programs, the benchmarks) needs no
// file of its own linked in.
namespace tavisk::test {

// The media site of tests/fixtures/media_site.py, serving generated clips, pages, feeds, a DASH
// manifest, error answers and throttled or large files on 127.0.0.1. The routes are listed at
// the top of that script. Media is generated once into the build folder and reused afterwards.
class FixtureSite {
  public:
    // One site for the whole test binary, started by the first caller and stopped when the
    // binary exits. Throws std::runtime_error, with the script's own complaint, when the site
    // cannot be started; the next call tries again.
    static FixtureSite& shared() {
        // A constructor that throws leaves the static unset, so a later call starts afresh.
        static FixtureSite site;
        return site;
    }

    // A site of one's own, for a test that must not share one (it stops the server, say).
    FixtureSite();
    // Asks the server to end and reaps it.
    ~FixtureSite() {
        if (server_) {
            server_->stop(STOP_GRACE);
        }
    }
    FixtureSite(const FixtureSite&) = delete;
    FixtureSite& operator=(const FixtureSite&) = delete;

    int port() const { return port_; }
    // "http://127.0.0.1:<port>" followed by path, which should start with "/".
    std::string url(std::string_view path) const {
        return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
    }
    // The body of the site's answer to a GET of path (its /stats/ routes, say). Python fetches
    // it directly, whatever proxy the environment names. Throws std::runtime_error unless the
    // answer is a 200.
    std::string get(std::string_view path) const;

  private:
    // The port announced by a "PORT <number>" line; 0 for any other line.
    static int parse_port_line(std::string_view line);

    // A cold cache means a round of ffmpeg runs before the site answers; on a busy machine, with
    // several test processes queued on the generation lock, that can take a while.
    static constexpr std::chrono::seconds START_TIMEOUT{120};
    static constexpr std::chrono::seconds STOP_GRACE{5};
    static constexpr std::chrono::seconds GET_TIMEOUT{30};

    std::unique_ptr<ChildProcess> server_;
    int port_ = 0;
};

inline int FixtureSite::parse_port_line(std::string_view line) {
    constexpr std::string_view prefix = "PORT ";
    if (line.substr(0, prefix.size()) != prefix) {
        return 0;
    }
    int port = 0;
    const char* first = line.data() + prefix.size();
    const char* last = line.data() + line.size();
    const auto [end, ec] = std::from_chars(first, last, port);
    if (ec != std::errc() || end != last || port <= 0 || port > 65535) {
        return 0;
    }
    return port;
}

inline FixtureSite::FixtureSite() {
    ProcessOptions options;
    options.stderr_mode = StderrMode::Capture;
    options.max_captured_bytes = 64 * 1024;
    std::string error;
    server_ = ChildProcess::start({"python3", test::paths::fixture_site, "--cache",
                                   test::paths::fixture_cache, "--port", "0"},
                                  options, &error);
    if (!server_) {
        throw std::runtime_error("cannot start the fixture site: " + error);
    }

    const auto deadline = std::chrono::steady_clock::now() + START_TIMEOUT;
    std::vector<std::string> other_lines;
    std::string line;
    while (port_ == 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        const auto result =
            left.count() > 0 ? server_->read_line(line, left) : ChildProcess::ReadResult::Timeout;
        if (result == ChildProcess::ReadResult::Line) {
            port_ = parse_port_line(line);
            if (port_ == 0) {
                other_lines.push_back(line);
            }
            continue;
        }
        server_->stop(STOP_GRACE);
        std::string why = result == ChildProcess::ReadResult::Timeout
                              ? "the fixture site did not report its port in time"
                              : "the fixture site ended before reporting its port";
        for (const auto& text : other_lines) {
            why += "\n" + text;
        }
        if (!server_->captured_stderr().empty()) {
            why += "\n" + server_->captured_stderr();
        }
        server_.reset();
        throw std::runtime_error(why);
    }
}

inline std::string FixtureSite::get(std::string_view path) const {
    const std::string address = url(path);
    const auto result =
        run_process({"python3", "-c",
                     "import sys, urllib.request\n"
                     "opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))\n"
                     "sys.stdout.buffer.write(opener.open(sys.argv[1], timeout=20).read())\n",
                     address},
                    GET_TIMEOUT);
    if (!result.started || result.exit_code != 0) {
        throw std::runtime_error("cannot get " + address + ": " + result.error + result.std_err);
    }
    return result.std_out;
}

}  // namespace tavisk::test
