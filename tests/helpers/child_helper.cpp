// A child for the process-runner tests: runs the steps given as arguments, in order.
//
//   out TEXT        write TEXT to standard output ("\n", "\r", "\\" escapes understood)
//   err TEXT        the same on standard error
//   sleep MS        pause
//   flood-out N     write N bytes of "x" to standard output
//   flood-err N     write N bytes of "e" to standard error
//   fds             print the open descriptors above 2, one per line, then "fds-end"
//   handle N:PATH   print "held" when handle N is open and names the file PATH, else "free"
//                   (Windows; POSIX always prints "free")
//   env NAME        print the variable's value, or "(unset)"
//   pwd             print the working folder
//   grandchild      start a sleeping child of our own (same process group or job), print its pid
//   ignore-term     ignore SIGTERM from now on (POSIX)
//   exit CODE       exit with CODE at once
//   crash           raise SIGABRT (abort() on Windows)
//   args FILE       write our own arguments to FILE, one per line
//   append-args FILE
//                   the same, after what FILE holds already (every run of a stand-in)
//   pid FILE        write our own process id to FILE
//   copy-arg PREFIX DEST
//                   copy the file named by our argument PREFIX<file> to DEST, then append to it
//   link-beside PREFIX TARGET
//                   make a symbolic link "planted" to TARGET beside the file named by our
//                   argument PREFIX<file>, as a tool that leaves its own files next to it
//
// With TAVISK_HELPER_SCRIPT naming a file, the steps come from that file instead (one step per
// line, its value after the first space) and the arguments are ignored: the helper then stands
// in for an outside tool whose command line the tests do not control. A file named as the
// program itself plus ".steps" (a copy of the helper made "deno.exe", with "deno.exe.steps"
// beside it) does the same for that copy alone, before the variable: a test may stand in for two
// tools at once. Its steps must not start a grandchild, which would find the same file.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "child_helper_platform.h"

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

using child_helper::write_all;

std::filesystem::path utf8_path(const std::string& text) {
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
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
    std::ifstream in(utf8_path(script));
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
    const std::vector<std::string> arguments = child_helper::arguments(argc, argv);
    std::vector<std::string> steps(arguments.begin() + 1, arguments.end());
    if (std::error_code ec;
        std::filesystem::is_regular_file(utf8_path(arguments[0] + ".steps"), ec)) {
        steps = scripted_steps((arguments[0] + ".steps").c_str());
    } else if (const std::string script = child_helper::environment_value("TAVISK_HELPER_SCRIPT");
               script != "(unset)") {
        steps = scripted_steps(script.c_str());
    }
    const int count = static_cast<int>(steps.size());
    for (int i = 0; i < count; ++i) {
        const std::string step = steps[static_cast<std::size_t>(i)];
        const char* value = i + 1 < count ? steps[static_cast<std::size_t>(i) + 1].c_str() : "";
        if (step == "out" || step == "err") {
            write_all(step == "out" ? 1 : 2, unescape(value));
            ++i;
        } else if (step == "sleep") {
            child_helper::sleep_ms(std::atol(value));
            ++i;
        } else if (step == "flood-out" || step == "flood-err") {
            flood(step == "flood-out" ? 1 : 2, std::atol(value), step == "flood-out" ? 'x' : 'e');
            ++i;
        } else if (step == "fds") {
            write_all(1, child_helper::inherited_descriptors() + "fds-end\n");
        } else if (step == "handle") {
            const std::string spec = value;
            const auto colon = spec.find(':');
            const bool held =
                colon != std::string::npos &&
                child_helper::holds_handle_to(spec.substr(0, colon), spec.substr(colon + 1));
            write_all(1, held ? "held\n" : "free\n");
            ++i;
        } else if (step == "env") {
            write_all(1, child_helper::environment_value(value) + "\n");
            ++i;
        } else if (step == "pwd") {
            write_all(1, child_helper::current_folder() + "\n");
        } else if (step == "grandchild") {
            write_all(1, std::to_string(child_helper::start_grandchild(arguments[0])) + "\n");
        } else if (step == "ignore-term") {
            child_helper::ignore_terminate();
        } else if (step == "exit") {
            return std::atoi(value);
        } else if (step == "crash") {
            child_helper::crash();
        } else if (step == "copy-arg") {
            // "PREFIX DEST": copies the file named by the argument after PREFIX to DEST, then
            // writes to it, as a tool that saves what it ends with into the file it was given.
            const std::string spec = value;
            const auto space = spec.find(' ');
            const std::string prefix = spec.substr(0, space);
            for (const auto& argument : arguments) {
                if (space != std::string::npos && argument.rfind(prefix, 0) == 0) {
                    const std::string named = argument.substr(prefix.size());
                    std::ifstream in(utf8_path(named.c_str()), std::ios::binary);
                    std::ofstream(utf8_path(spec.substr(space + 1).c_str()), std::ios::binary)
                        << in.rdbuf();
                    std::ofstream(utf8_path(named.c_str()), std::ios::binary | std::ios::app)
                        << "written back by the tool\n";
                }
            }
            ++i;
        } else if (step == "link-beside") {
            const std::string spec = value;
            const auto space = spec.find(' ');
            const std::string prefix = spec.substr(0, space);
            for (const auto& argument : arguments) {
                if (space != std::string::npos && argument.rfind(prefix, 0) == 0) {
                    const auto named = utf8_path(argument.substr(prefix.size()));
                    std::error_code ec;
                    std::filesystem::create_directory_symlink(utf8_path(spec.substr(space + 1)),
                                                              named.parent_path() / "planted", ec);
                }
            }
            ++i;
        } else if (step == "pid") {
            std::ofstream(utf8_path(value), std::ios::binary) << child_helper::process_id() << "\n";
            ++i;
        } else if (step == "args" || step == "append-args") {
            std::ofstream out(utf8_path(value),
                              step == "args" ? std::ios::binary : std::ios::binary | std::ios::app);
            for (const auto& argument : arguments) {
                out << argument << "\n";
            }
            ++i;
        } else {
            write_all(2, "unknown step: " + step + "\n");
            return 99;
        }
    }
    return 0;
}
