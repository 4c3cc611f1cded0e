#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The JavaScript runtime that a recent yt-dlp needs to answer YouTube's challenges: which one
// this machine has (the program's own Deno first, then one on the search path), whether the
// yt-dlp in use can be told about it, and the options that tell it. Nothing here logs or shows
// anything.
namespace tavisk::js_runtime {

// In yt-dlp's own order of recommendation.
enum class Kind { Deno, Node, QuickJs, Bun };
inline constexpr Kind ALL_KINDS[] = {Kind::Deno, Kind::Node, Kind::QuickJs, Kind::Bun};

struct Runtime {
    Kind kind = Kind::Deno;
    std::filesystem::path path;  // absolute
    std::string version;         // as the runtime gives it, without a leading "v": "2.5.6"
    bool managed = false;        // the program's own copy in tools/

    bool operator==(const Runtime&) const = default;
};

// yt-dlp's name for the runtime in --js-runtimes: "deno", "node", "quickjs", "bun".
std::string_view option_name(Kind kind);
// The name a user reads: "Deno", "Node", "QuickJS", "Bun".
std::string_view display_name(Kind kind);
// The bare program name looked up on the search path: "deno", "node", "qjs", "bun" (with
// ".exe" on Windows).
std::string program_name(Kind kind);
// The oldest version yt-dlp accepts: Deno 2.0.0, Node 20.0.0, QuickJS 2023-12-09 (as
// {2023, 12, 9}), Bun 1.0.31.
std::vector<std::uint64_t> minimum_version(Kind kind);
// The arguments that make the runtime tell its version ("--version"; QuickJS's "--help").
std::vector<std::string> version_command(Kind kind);
// The version in what the version command printed ("deno 2.5.6 (stable, ...)", "v20.20.2",
// "QuickJS version 2024-01-13", "1.1.30"), as its text ("2.5.6", "20.20.2", "2024-01-13") and
// its numbers; nothing when the output names none.
struct Version {
    std::string text;
    std::vector<std::uint64_t> numbers;
};
std::optional<Version> parse_version(Kind kind, std::string_view output);

inline constexpr std::chrono::milliseconds PROBE_TIMEOUT{10000};

// Runs program's version command; the runtime when it answers in time with a version at or
// above the minimum, nothing otherwise (missing, hung, crashed, too old, unreadable).
std::optional<Runtime> probe(Kind kind, const std::filesystem::path& program,
                             std::chrono::milliseconds timeout = PROBE_TIMEOUT);

// tools/deno (tools\deno.exe on Windows) in the data folder, beside the managed yt-dlp.
std::filesystem::path managed_copy(const std::filesystem::path& data_dir);

// Looks a bare program name up on the search path; platform::find_executable unless a test
// gives its own.
using Finder = std::function<std::optional<std::filesystem::path>(const std::string& name)>;

// The program's own Deno when it answers; else the first of Deno, Node, QuickJS and Bun on the
// search path that answers at or above its minimum; else nothing.
std::optional<Runtime> find_runtime(const std::filesystem::path& data_dir, const Finder& find = {},
                                    std::chrono::milliseconds timeout = PROBE_TIMEOUT);

// The first yt-dlp that takes --js-runtimes and --remote-components.
inline constexpr std::string_view FIRST_RUNTIME_RELEASE = "2025.11.12";
// Whether a yt-dlp of this version knows those options; false for text that is no version.
bool knows_runtimes(std::string_view ytdlp_version);
// Whether yt-dlp's verbose header lists the solver scripts (the yt-dlp-ejs package).
bool lists_solver_scripts(std::string_view verbose_output);

// What the yt-dlp in use can do with a runtime.
struct ScriptSupport {
    std::string ytdlp_version;
    bool knows_runtimes = false;
    bool has_solver_scripts = false;

    bool operator==(const ScriptSupport&) const = default;
};

// The runtime this yt-dlp is given, as found at start or after an update.
struct Setup {
    ScriptSupport support;
    std::optional<Runtime> runtime;

    bool operator==(const Setup&) const = default;
};

// Whether yt-dlp is to be given --remote-components ejs:github: it knows the option, lacks the
// scripts and has a runtime to run them with.
bool fetches_solver_scripts(const Setup& setup);
// The options for every analysis and download: "--js-runtimes NAME:PATH", and
// "--remote-components ejs:github" when fetches_solver_scripts; nothing for a yt-dlp that does
// not know them or when there is no runtime, so that such a yt-dlp runs exactly as before.
std::vector<std::string> runtime_args(const Setup& setup);
// Whether the program should fetch its own Deno: yt-dlp can use a runtime and none was found.
bool needs_managed_runtime(const Setup& setup);

// The Engines tab's "JavaScript runtime:" row: "Deno 2.5.6, the program's own copy, kept
// current", "Node 22.1.0 on the search path", "None: YouTube may miss formats", or, for a
// yt-dlp older than FIRST_RUNTIME_RELEASE, that it uses none; with a note when yt-dlp fetches
// the solver scripts itself.
std::string describe(const Setup& setup);

}  // namespace tavisk::js_runtime
