#include "app/core/js_runtime.h"

#include <algorithm>
#include <charconv>
#include <iterator>
#include <re2/re2.h>
#include <system_error>

#include "app/core/translation.h"
#include "app/core/ytdlp_update.h"
#include "app/utils/file_utils.h"
#include "app/utils/platform.h"
#include "app/utils/process_runner.h"
#include "app/utils/unicode.h"

namespace tavisk::js_runtime {

namespace fs = std::filesystem;

namespace {

// A version answer is one short line; anything longer is not one, and no runtime needs more
// than this to say which it is.
constexpr std::size_t VERSION_LINE_LIMIT = 200;
constexpr std::size_t PROBE_OUTPUT_LIMIT = 64 * 1024;

// The first line of output without its line ending; nothing when there is no short first line.
std::optional<std::string_view> first_line(std::string_view output) {
    const std::size_t end = output.find('\n');
    std::string_view line = output.substr(0, end);
    if (line.size() > VERSION_LINE_LIMIT) {
        return std::nullopt;
    }
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) {
        line.remove_suffix(1);
    }
    return line;
}

// Each pattern matches the whole first line and captures three groups of digits. A release tag
// after the numbers ("-rc.1", "+1a2b3c4" of a canary) is allowed and left out of the text.
const RE2& version_pattern(Kind kind) {
    static const RE2 deno(R"(deno (\d{1,9})\.(\d{1,9})\.(\d{1,9})(?:[-+][0-9A-Za-z.+-]*)?(?: .*)?)",
                          RE2::Latin1);
    static const RE2 node(R"(v(\d{1,9})\.(\d{1,9})\.(\d{1,9})(?:-[0-9A-Za-z.+-]*)?)", RE2::Latin1);
    // QuickJS names its releases by date. QuickJS-ng answers "QuickJS-ng version 0.10.1": whether
    // yt-dlp's quickjs support runs it is not settled, so only the dated original counts.
    static const RE2 quickjs(R"(QuickJS version (\d{4})-(\d{2})-(\d{2}))", RE2::Latin1);
    static const RE2 bun(R"((\d{1,9})\.(\d{1,9})\.(\d{1,9})(?:[-+][0-9A-Za-z.+-]*)?)", RE2::Latin1);
    switch (kind) {
        case Kind::Deno:
            return deno;
        case Kind::Node:
            return node;
        case Kind::QuickJs:
            return quickjs;
        case Kind::Bun:
            break;
    }
    return bun;
}

// What yt-dlp, the user and the search path call each kind, and the oldest version yt-dlp takes.
struct KindFacts {
    std::string_view option;
    std::string_view display;
    std::string_view program;
    std::uint64_t least[3];
};

const KindFacts& facts_of(Kind kind) {
    // In the order of Kind's values.
    static const KindFacts facts[] = {
        {"deno", "Deno", "deno", {2, 0, 0}},
        {"node", "Node", "node", {20, 0, 0}},
        {"quickjs", "QuickJS", "qjs", {2023, 12, 9}},
        {"bun", "Bun", "bun", {1, 0, 31}},
    };
    return facts[static_cast<std::size_t>(kind)];
}

std::uint64_t number_of(const std::string& digits) {
    std::uint64_t value = 0;
    std::from_chars(digits.data(), digits.data() + digits.size(), value);
    return value;
}

bool at_least(const std::vector<std::uint64_t>& numbers, const std::vector<std::uint64_t>& least) {
    return !std::lexicographical_compare(numbers.begin(), numbers.end(), least.begin(),
                                         least.end());
}

std::string trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) {
        text.remove_suffix(1);
    }
    return std::string(text);
}

}  // namespace

std::string_view option_name(Kind kind) {
    return facts_of(kind).option;
}

std::string_view display_name(Kind kind) {
    return facts_of(kind).display;
}

std::string program_name(Kind kind) {
    return platform::executable_name(std::string(facts_of(kind).program));
}

std::vector<std::uint64_t> minimum_version(Kind kind) {
    const auto& least = facts_of(kind).least;
    return {std::begin(least), std::end(least)};
}

std::vector<std::string> version_command(Kind kind) {
    // The original QuickJS has no version option; its help starts with the version.
    return {kind == Kind::QuickJs ? "--help" : "--version"};
}

std::optional<Version> parse_version(Kind kind, std::string_view output) {
    const auto line = first_line(output);
    if (!line) {
        return std::nullopt;
    }
    std::string parts[3];
    if (!RE2::FullMatch(std::string(*line), version_pattern(kind), &parts[0], &parts[1],
                        &parts[2])) {
        return std::nullopt;
    }
    Version version;
    for (const auto& part : parts) {
        version.numbers.push_back(number_of(part));
    }
    if (kind == Kind::QuickJs) {
        if (version.numbers[1] < 1 || version.numbers[1] > 12 || version.numbers[2] < 1 ||
            version.numbers[2] > 31) {
            return std::nullopt;
        }
        version.text = parts[0] + "-" + parts[1] + "-" + parts[2];
    } else {
        version.text = std::to_string(version.numbers[0]) + "." +
                       std::to_string(version.numbers[1]) + "." +
                       std::to_string(version.numbers[2]);
    }
    return version;
}

std::optional<Runtime> probe(Kind kind, const fs::path& program,
                             std::chrono::milliseconds timeout) {
    if (program.empty()) {
        return std::nullopt;
    }
    std::error_code ec;
    const fs::path absolute = fs::absolute(program, ec).lexically_normal();
    if (ec) {
        return std::nullopt;
    }
    std::vector<std::string> argv = {path_to_utf8(absolute)};
    for (auto& argument : version_command(kind)) {
        argv.push_back(std::move(argument));
    }
    ProcessOptions options;
    options.stderr_mode = StderrMode::Discard;
    options.max_captured_bytes = PROBE_OUTPUT_LIMIT;
    const RunResult run = run_process(argv, timeout, options);
    // QuickJS ends its help with exit code 1; the others answer with 0. A signal is a crash.
    const bool answered = run.exit_code == 0 || (kind == Kind::QuickJs && run.exit_code == 1);
    if (!run.started || run.timed_out || run.output_overflowed || !answered) {
        return std::nullopt;
    }
    const auto version = parse_version(kind, run.std_out);
    if (!version || !at_least(version->numbers, minimum_version(kind))) {
        return std::nullopt;
    }
    return Runtime{kind, absolute, version->text, false};
}

fs::path managed_copy(const fs::path& data_dir) {
    return data_dir / "tools" / path_from_utf8(platform::executable_name("deno"));
}

std::optional<Runtime> find_runtime(const fs::path& data_dir, const Finder& find,
                                    std::chrono::milliseconds timeout) {
    if (!data_dir.empty()) {
        std::error_code ec;
        if (const fs::path own = managed_copy(data_dir); fs::is_regular_file(own, ec)) {
            if (auto runtime = probe(Kind::Deno, own, timeout)) {
                runtime->managed = true;
                return runtime;
            }
        }
    }
    const Finder& lookup = find ? find : Finder(platform::find_executable);
    for (const Kind kind : ALL_KINDS) {
        if (const auto program = lookup(program_name(kind))) {
            if (auto runtime = probe(kind, *program, timeout)) {
                return runtime;
            }
        }
    }
    return std::nullopt;
}

bool knows_runtimes(std::string_view ytdlp_version) {
    const auto numbers = ytdlp_update::version_numbers(ytdlp_version);
    return numbers && at_least(*numbers, *ytdlp_update::version_numbers(FIRST_RUNTIME_RELEASE));
}

bool lists_solver_scripts(std::string_view verbose_output) {
    // Only yt-dlp's own list of the libraries it loaded counts: a title, a path or a config line
    // elsewhere in the output may hold any text at all.
    static const RE2 libraries(R"((?i)\[debug\] Optional libraries:(.*))", RE2::Latin1);
    static const RE2 scripts(R"((?i)(?:yt_dlp_ejs|yt-dlp-ejs)-\d[0-9A-Za-z.+-]*)", RE2::Latin1);
    std::size_t start = 0;
    while (start < verbose_output.size()) {
        const std::size_t end = verbose_output.find('\n', start);
        const std::string_view line = verbose_output.substr(
            start, end == std::string_view::npos ? std::string_view::npos : end - start);
        std::string listed;
        if (RE2::FullMatch(trimmed(line), libraries, &listed)) {
            std::size_t from = 0;
            while (from <= listed.size()) {
                const std::size_t comma = listed.find(',', from);
                const std::string entry = trimmed(std::string_view(listed).substr(
                    from, comma == std::string::npos ? std::string::npos : comma - from));
                if (RE2::FullMatch(entry, scripts)) {
                    return true;
                }
                if (comma == std::string::npos) {
                    break;
                }
                from = comma + 1;
            }
        }
        if (end == std::string_view::npos) {
            break;
        }
        start = end + 1;
    }
    return false;
}

bool fetches_solver_scripts(const Setup& setup) {
    return setup.support.knows_runtimes && !setup.support.has_solver_scripts &&
           setup.runtime.has_value();
}

std::vector<std::string> runtime_args(const Setup& setup) {
    if (!setup.support.knows_runtimes || !setup.runtime) {
        return {};
    }
    // The value starts with the runtime's name, so it can never be read as an option.
    std::vector<std::string> args = {
        "--js-runtimes",
        std::string(option_name(setup.runtime->kind)) + ":" + path_to_utf8(setup.runtime->path)};
    if (fetches_solver_scripts(setup)) {
        args.insert(args.end(), {"--remote-components", "ejs:github"});
    }
    return args;
}

bool needs_managed_runtime(const Setup& setup) {
    return setup.support.knows_runtimes && !setup.runtime;
}

std::string describe(const Setup& setup) {
    const ScriptSupport& support = setup.support;
    if (!support.knows_runtimes) {
        // The version is shown only when it is one: the text is the tool's own output.
        if (ytdlp_update::version_numbers(support.ytdlp_version)) {
            return tr_format("Not used: yt-dlp {version} predates JavaScript runtimes",
                             fmt::arg("version", support.ytdlp_version));
        }
        return tr("Not used: the version of yt-dlp could not be read");
    }
    if (!setup.runtime) {
        return tr("None: YouTube may miss formats");
    }
    const Runtime& runtime = *setup.runtime;
    const std::string_view runtime_name = display_name(runtime.kind);
    const auto name = fmt::arg("runtime", runtime_name);
    const auto version = fmt::arg("version", runtime.version);
    std::string text =
        runtime.managed
            // TRANSLATORS: {runtime} is a JavaScript runtime's name, such as Deno.
            ? tr_format("{runtime} {version}, the program's own copy, kept current", name, version)
            // TRANSLATORS: {runtime} is a JavaScript runtime's name, such as Deno.
            : tr_format("{runtime} {version} on the search path", name, version);
    if (fetches_solver_scripts(setup)) {
        // TRANSLATORS: {runtime} is the runtime's description, "Deno 2.5.6 on the search path".
        text = tr_format("{runtime}; yt-dlp fetches its solver scripts from GitHub",
                         fmt::arg("runtime", text));
    }
    return text;
}

}  // namespace tavisk::js_runtime
