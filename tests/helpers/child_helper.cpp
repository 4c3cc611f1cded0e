// A child for the process-runner tests: runs the steps given as arguments, in order.
//
//   out TEXT        write TEXT to standard output ("\n", "\r", "\\" escapes understood)
//   err TEXT        the same on standard error
//   sleep MS        pause
//   flood-out N     write N bytes of "x" to standard output
//   flood-err N     write N bytes of "e" to standard error
//   fds             print the open descriptors above 2, one per line, then "fds-end"
//   env NAME        print the variable's value, or "(unset)"
//   pwd             print the working folder
//   grandchild      start a sleeping child of our own (same process group), print its pid
//   ignore-term     ignore SIGTERM from now on
//   exit CODE       exit with CODE at once
//   crash           raise SIGABRT
//   args FILE       write our own arguments to FILE, one per line
//
// With TAVISK_HELPER_SCRIPT naming a file, the steps come from that file instead (one step per
// line, its value after the first space) and the arguments are ignored: the helper then stands
// in for an outside tool whose command line the tests do not control.

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <signal.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

std::string unescape(const char* text) {
    std::string out;
    for (const char* p = text; *p != '\0'; ++p) {
        if (*p == '\\' && p[1] != '\0') {
            ++p;
            out += *p == 'n' ? '\n' : *p == 'r' ? '\r' : *p;
        } else {
            out += *p;
        }
    }
    return out;
}

void write_all(int fd, const std::string& data) {
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n <= 0) {
            std::exit(90);
        }
        done += static_cast<std::size_t>(n);
    }
}

void flood(int fd, long count, char fill) {
    const std::string block(65536, fill);
    while (count > 0) {
        const long n = count < 65536 ? count : 65536;
        write_all(fd, block.substr(0, static_cast<std::size_t>(n)));
        count -= n;
    }
}

std::vector<std::string> scripted_steps(const char* script) {
    std::vector<std::string> steps;
    std::ifstream in(script);
    std::string line;
    while (std::getline(in, line)) {
        const auto space = line.find(' ');
        steps.push_back(line.substr(0, space));
        if (space != std::string::npos) {
            steps.push_back(line.substr(space + 1));
        }
    }
    return steps;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> steps(argv + 1, argv + argc);
    if (const char* script = std::getenv("TAVISK_HELPER_SCRIPT"); script != nullptr) {
        steps = scripted_steps(script);
    }
    const int count = static_cast<int>(steps.size());
    for (int i = 0; i < count; ++i) {
        const std::string step = steps[static_cast<std::size_t>(i)];
        const char* value = i + 1 < count ? steps[static_cast<std::size_t>(i) + 1].c_str() : "";
        if (step == "out" || step == "err") {
            write_all(step == "out" ? 1 : 2, unescape(value));
            ++i;
        } else if (step == "sleep") {
            ::usleep(static_cast<useconds_t>(std::atol(value) * 1000));
            ++i;
        } else if (step == "flood-out" || step == "flood-err") {
            flood(step == "flood-out" ? 1 : 2, std::atol(value), step == "flood-out" ? 'x' : 'e');
            ++i;
        } else if (step == "fds") {
            DIR* dir = ::opendir("/proc/self/fd");
            const int own = dir != nullptr ? ::dirfd(dir) : -1;
            std::string listing;
            while (dirent* entry = dir != nullptr ? ::readdir(dir) : nullptr) {
                const int fd = std::atoi(entry->d_name);
                if (entry->d_name[0] != '.' && fd > 2 && fd != own) {
                    listing += std::to_string(fd) + "\n";
                }
            }
            if (dir != nullptr) {
                ::closedir(dir);
            }
            write_all(1, listing + "fds-end\n");
        } else if (step == "env") {
            const char* found = std::getenv(value);
            write_all(1, std::string(found != nullptr ? found : "(unset)") + "\n");
            ++i;
        } else if (step == "pwd") {
            char buffer[PATH_MAX];
            write_all(1, std::string(::getcwd(buffer, sizeof buffer) ? buffer : "?") + "\n");
        } else if (step == "grandchild") {
            const pid_t pid = ::fork();
            if (pid == 0) {
                // Let go of the pipes, so that the parent's reader sees the end of its output.
                ::close(1);
                ::close(2);
                ::sleep(60);
                ::_exit(0);
            }
            write_all(1, std::to_string(pid) + "\n");
        } else if (step == "ignore-term") {
            ::signal(SIGTERM, SIG_IGN);
        } else if (step == "exit") {
            return std::atoi(value);
        } else if (step == "crash") {
            ::raise(SIGABRT);
        } else if (step == "args") {
            std::ofstream out(value);
            for (int a = 0; a < argc; ++a) {
                out << argv[a] << "\n";
            }
            ++i;
        } else {
            write_all(2, "unknown step: " + step + "\n");
            return 99;
        }
    }
    return 0;
}
