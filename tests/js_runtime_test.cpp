// Finding a JavaScript runtime for yt-dlp: reading each runtime's version answer, probing
// stand-ins in a temporary folder (the search path is the test's own Finder, so that whatever
// runtimes this machine has never count), and what a setup asks of yt-dlp.

#include "app/core/js_runtime.h"

#include <chrono>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

#include "app/utils/file_utils.h"
#include "app/utils/platform.h"

#include "test_support.h"

namespace tavisk {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using js_runtime::Kind;
using js_runtime::Runtime;

// The two later lines carry numbers of their own, yet a reading of this answer has to give 2.5.6,
// the first line's version.
const char* const DENO_ANSWER =
    "deno 2.5.6 (stable, release, x86_64-unknown-linux-gnu)\nv8 14.0.365.5-rusty\n"
    "typescript 5.9.2\n";
const char* const QUICKJS_HELP =
    "QuickJS version 2024-01-13\nusage: qjs [options] [file [args]]\n-h  --help         list "
    "options\n";

// The same file, however the platform spells its path.
void expect_runtime(const std::optional<Runtime>& runtime, const Runtime& expected) {
    // A fatal failure leaves only this helper, not the test that called it. It has to come first,
    // because every check below dereferences the optional.
    ASSERT_TRUE(runtime.has_value());
    EXPECT_EQ(runtime->kind, expected.kind);
    EXPECT_TRUE(runtime->path.is_absolute()) << runtime->path;
    EXPECT_EQ(platform::case_folded(runtime->path), platform::case_folded(expected.path));
    EXPECT_EQ(runtime->version, expected.version);
    EXPECT_EQ(runtime->managed, expected.managed);
}

// Each row pairs a runtime's kind with an output, since the same text can be good for one kind and
// refused for another: "v20.20.2" is Node's answer but not Deno's. The rows without a text are
// refusals, from missing numbers and trailing words to numbers too large to hold.
TEST(JsRuntimeTest, VersionIsReadFromEachRuntimesOwnAnswerAndNothingElse) {
    using Numbers = std::vector<std::uint64_t>;
    // 1 << 20 is 1,048,576 digits on one line without a dot, so the row that uses it checks that a
    // very long number is refused rather than read.
    const std::string huge(1 << 20, '9');
    const struct {
        const char* name;
        Kind kind;
        // A std::string so that the row with a NUL keeps all ten of its characters: seven of
        // v20.0.0, the NUL, and v9. Built without the explicit length it would stop after seven
        // and look like a good version.
        std::string output;
        // Empty where the output must be refused; the row's numbers are then not looked at.
        std::optional<std::string> text;
        // The parts as integers, so that versions can be compared by value. "2024-01-13" keeps its
        // leading zero in the text but gives 2024, 1, 13 here.
        Numbers numbers;
    } cases[] = {
        {"deno", Kind::Deno, DENO_ANSWER, "2.5.6", {2, 5, 6}},
        {"a deno canary",
         Kind::Deno,
         "deno 2.6.0+1a2b3c4 (canary, release, x86_64-unknown-linux-gnu)\n",
         "2.6.0",
         {2, 6, 0}},
        {"node", Kind::Node, "v20.20.2\n", "20.20.2", {20, 20, 2}},
        {"node with a Windows line end", Kind::Node, "v22.1.0\r\n", "22.1.0", {22, 1, 0}},
        {"bun", Kind::Bun, "1.1.30\n", "1.1.30", {1, 1, 30}},
        {"quickjs", Kind::QuickJs, QUICKJS_HELP, "2024-01-13", {2024, 1, 13}},
        {"quickjs-ng, whose use by yt-dlp is unsettled",
         Kind::QuickJs,
         "QuickJS-ng version 0.10.1\nusage: qjs [options] [file [args]]\n",
         std::nullopt,
         {}},
        {"a date that is none", Kind::QuickJs, "QuickJS version 2024-13-01\n", std::nullopt, {}},
        {"node's answer read as deno's", Kind::Deno, "v20.20.2\n", std::nullopt, {}},
        {"deno's answer read as node's", Kind::Node, DENO_ANSWER, std::nullopt, {}},
        {"empty", Kind::Node, "", std::nullopt, {}},
        {"a blank line", Kind::Bun, "\n", std::nullopt, {}},
        {"a shell's complaint", Kind::Node, "sh: 1: node: not found\n", std::nullopt, {}},
        {"two numbers", Kind::Node, "v20.1\n", std::nullopt, {}},
        {"more after the version", Kind::Node, "v20.1.0 but not really\n", std::nullopt, {}},
        {"a number too large", Kind::Node, "v99999999999999999999.0.0\n", std::nullopt, {}},
        {"a megabyte of digits", Kind::Bun, huge, std::nullopt, {}},
        {"a version after a long first line",
         Kind::Node,
         std::string(300, 'x') + "\nv22.0.0\n",
         std::nullopt,
         {}},
        {"a version on the second line",
         Kind::Node,
         "Welcome to Node\nv22.0.0\n",
         std::nullopt,
         {}},
        {"a NUL inside", Kind::Node, std::string("v20.0.0\0v9", 10), std::nullopt, {}},
        {"a terminal escape", Kind::Node, "\x1b[31mv20.0.0\n", std::nullopt, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto version = js_runtime::parse_version(c.kind, c.output);
        // Both sides must agree before anything is dereferenced: after this line a version that
        // was read means that the row has a text too. A mismatch ends the whole test, so later
        // rows are not tried.
        ASSERT_EQ(version.has_value(), c.text.has_value());
        if (version) {
            EXPECT_EQ(version->text, *c.text);
            EXPECT_EQ(version->numbers, c.numbers);
        }
    }
}

// Each runtime's stand-in answers as the real one does (QuickJS's help ends with exit code 1);
// one just below yt-dlp's minimum is refused, one at it taken.
TEST(JsRuntimeTest, ProbeTakesARuntimeAtItsMinimumAndRefusesOneBelow) {
    // The rows come in pairs around each minimum: 2.0.0 for Deno, 20.0.0 for Node, 2023-12-09 for
    // QuickJS and 1.0.31 for Bun. When a minimum moves, both rows of its kind have to move with
    // it.
    const struct {
        Kind kind;
        std::string answer;
        int exit_code;
        // The version text the probe must report, or nothing where the runtime is too old.
        std::optional<std::string> taken;
    } cases[] = {
        {Kind::Deno, "deno 1.46.3 (stable, release, x86_64-unknown-linux-gnu)\n", 0, std::nullopt},
        {Kind::Deno, "deno 2.0.0 (stable, release, x86_64-unknown-linux-gnu)\n", 0, "2.0.0"},
        {Kind::Node, "v19.9.9\n", 0, std::nullopt},
        {Kind::Node, "v20.0.0\n", 0, "20.0.0"},
        {Kind::QuickJs, "QuickJS version 2023-12-08\nusage: qjs [options]\n", 1, std::nullopt},
        {Kind::QuickJs, "QuickJS version 2023-12-09\nusage: qjs [options]\n", 1, "2023-12-09"},
        {Kind::Bun, "1.0.30\n", 0, std::nullopt},
        {Kind::Bun, "1.0.31\n", 0, "1.0.31"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        test::TempDir dir;
        const fs::path program =
            test::write_answering_program(dir.path(), "runtime", c.answer, c.exit_code);
        // The file is called "runtime" whatever it plays, so the probe has to go by the kind it is
        // given and not by the program's name. It must run before the arguments are read back, and
        // they are checked for refused rows too: a refusal has to follow the question, not replace
        // it.
        const auto runtime = js_runtime::probe(c.kind, program);
        // QuickJS has no version option; its help's first line says it.
        EXPECT_EQ(test::answered_args(program),
                  std::vector<std::string>{c.kind == Kind::QuickJs ? "--help" : "--version"});
        ASSERT_EQ(runtime.has_value(), c.taken.has_value());
        if (runtime) {
            // The last value is the managed flag. A direct probe reports false; the search tests
            // are where the program's own copy is marked true.
            expect_runtime(runtime, {c.kind, program, *c.taken, false});
        }
    }
}

TEST(JsRuntimeTest, ProbeRefusesWhatDoesNotAnswerAsARuntime) {
    test::TempDir dir;
    // The programs are written while the table is being filled, before the first probe. They share
    // one folder and therefore need different names.
    const struct {
        const char* name;
        Kind kind;
        fs::path program;
    } cases[] = {
        {"a good version and a failure", Kind::Node,
         test::write_answering_program(dir.path(), "failing", "v22.1.0\n", 1)},
        {"exit code 1 from anything but QuickJS", Kind::Deno,
         test::write_answering_program(dir.path(), "deno-help", DENO_ANSWER, 1)},
        {"output without end", Kind::Node,
         test::write_answering_program(dir.path(), "flood",
                                       "v22.1.0\n" + std::string(1 << 20, 'x'))},
        {"no such program", Kind::Node, dir / "missing"},
        {"a folder", Kind::Node, dir.path()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A missing program and a folder must also come back as an empty result; an exception from
        // the probe would fail the test.
        EXPECT_EQ(js_runtime::probe(c.kind, c.program), std::nullopt);
    }
}

// A program named by a relative path is stored by its absolute one, as yt-dlp is handed it.
TEST(JsRuntimeTest, ProbeStoresTheAbsolutePath) {
    test::TempDir dir;
    const fs::path program = test::write_answering_program(dir.path(), "node", "v22.1.0\n");
    // From the folder above, as the working folder: the temporary folder may be on another
    // drive than the test's own on Windows, where no relative path leads across.
    struct WorkingFolder {
        // Initialised before the constructor's body runs, so it holds the folder from before the
        // change.
        fs::path before = fs::current_path();
        explicit WorkingFolder(const fs::path& folder) { fs::current_path(folder); }
        // Restores the folder however the test ends. The object is declared after dir and so
        // destroyed before it, which means the temporary folder goes away only when the working
        // folder is no longer set by this test.
        ~WorkingFolder() {
            // The form that reports through an error code is used because an exception leaving a
            // destructor would end the whole test program.
            std::error_code ec;
            fs::current_path(before, ec);
        }
    } working(dir.path().parent_path());
    // The temporary folder's own name followed by the program's, which leads to the program only
    // from the parent folder set above. Taking the file name from program keeps whatever ending
    // the platform gave it.
    const fs::path relative = dir.path().filename() / program.filename();
    expect_runtime(js_runtime::probe(Kind::Node, relative), {Kind::Node, program, "22.1.0", false});
}

// A runtime that hangs on its version question must not hang the program: the probe gives up at
// its time-out, promptly, and nothing of the runtime's tree is left running.
TEST(JsRuntimeTest, ProbeOfARuntimeThatHangsEndsAtTheTimeOutWithItsTree) {
    test::TempDir dir;
    const fs::path pid_file = dir / "pid";
    const fs::path program = test::write_hanging_program(dir.path(), "deno", pid_file);
    // A steady clock, so that a change of the system's time during the test cannot distort the
    // measured span.
    const auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(js_runtime::probe(Kind::Deno, program, 2s), std::nullopt);
    // The probe was given 2 seconds; the limit of 10 leaves a slow machine 8 more while still
    // catching a probe that waits for the runtime to end.
    EXPECT_LT(std::chrono::steady_clock::now() - before, 10s);
    const std::string pid_text = test::read_file(pid_file);
    // Without an id there is nothing to look for, and std::stoi would throw on the empty text.
    ASSERT_FALSE(pid_text.empty());
    const int pid = std::stoi(pid_text);
    // The process may take a moment to disappear after the probe has returned, so its end is
    // waited for, at most 10 seconds, rather than checked once.
    EXPECT_TRUE(test::wait_for([&] { return !test::process_is_running(pid); }, 10s)) << pid;
}

// The search path of these cases is a folder of the test's: names found there are the stand-ins
// it wrote, and every name asked is noted.
struct FolderFinder {
    fs::path folder;
    // The names in the order they were asked for, including those that were not found; the tests
    // compare it with the expected order of the search.
    std::vector<std::string> asked;

    // The returned function keeps a pointer to this object, so the FolderFinder must outlive it
    // and stay where it is. Calls through the function add to this object's list.
    js_runtime::Finder finder() {
        return [this](const std::string& name) -> std::optional<fs::path> {
            asked.push_back(name);
            const fs::path candidate = folder / path_from_utf8(name);
            std::error_code ec;
            // With the error code a missing file simply counts as not found instead of throwing,
            // and a folder of the right name does not count either.
            return fs::is_regular_file(candidate, ec) ? std::optional<fs::path>(candidate)
                                                      : std::nullopt;
        };
    }
};

TEST(JsRuntimeTest, FindRuntimeTakesTheOwnCopyFirstThenTheSearchPathInOrder) {
    struct Stand {
        const char* name;  // "deno", "node", "qjs", "bun"; "own" for the managed copy
        std::string answer;
        int exit_code = 0;
    };
    // found is empty where the search must come back with nothing; version and managed then play
    // no part.
    const struct {
        const char* name;
        std::vector<Stand> stands;
        std::optional<Kind> found;
        std::string version;
        bool managed;
    } cases[] = {
        {"the own copy even with a deno on the path",
         {{"own", DENO_ANSWER}, {"deno", "deno 2.1.0 (stable)\n"}, {"node", "v22.1.0\n"}},
         Kind::Deno,
         "2.5.6",
         true},
        {"a too old deno skipped for node",
         {{"deno", "deno 1.46.3 (stable)\n"}, {"node", "v22.1.0\n"}},
         Kind::Node,
         "22.1.0",
         false},
        {"an own copy that does not answer, then the path",
         {{"own", "Segmentation fault\n", 139}, {"node", "v22.1.0\n"}},
         Kind::Node,
         "22.1.0",
         false},
        {"deno before node",
         {{"deno", DENO_ANSWER}, {"node", "v22.1.0\n"}},
         Kind::Deno,
         "2.5.6",
         false},
        {"quickjs before bun",
         {{"qjs", QUICKJS_HELP, 1}, {"bun", "1.1.30\n"}},
         Kind::QuickJs,
         "2024-01-13",
         false},
        {"quickjs-ng skipped for bun",
         {{"qjs", "QuickJS-ng version 0.10.1\n", 1}, {"bun", "1.1.30\n"}},
         Kind::Bun,
         "1.1.30",
         false},
        {"nothing that answers", {{"node", "v19.9.9\n"}}, std::nullopt, "", false},
        {"nothing at all", {}, std::nullopt, "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir data;
        test::TempDir path;
        fs::path expected;
        for (const Stand& stand : c.stands) {
            const bool own = std::string(stand.name) == "own";
            if (own) {
                fs::create_directories(data / "tools");
            }
            // The own copy goes to tools/deno below the data folder under the name "deno", so
            // "own" never becomes a file name. That lets one case hold both an own deno and
            // another on the path.
            const fs::path written = test::write_answering_program(
                own ? data / "tools" : path.path(), own ? "deno" : stand.name, stand.answer,
                stand.exit_code);
            // Picks the winner among the files written. For a managed result it is the own copy;
            // otherwise it is the file named as the expected kind's program, so with QuickJS
            // expected it is the "qjs" file and not the "bun" one.
            const bool is_found_one =
                c.found && (c.managed ? own
                                      : written.filename() ==
                                            path_from_utf8(js_runtime::program_name(*c.found)));
            if (is_found_one) {
                expected = written;
            }
        }
        if (c.managed) {
            // Ties the folder and name this test writes to the place where the code under test
            // looks for its own copy.
            EXPECT_EQ(expected, js_runtime::managed_copy(data.path()));
        }
        // The list of asked names starts empty for each case, so names from an earlier case cannot
        // slip in.
        FolderFinder search{path.path(), {}};
        const auto runtime = js_runtime::find_runtime(data.path(), search.finder());
        if (!c.found) {
            EXPECT_EQ(runtime, std::nullopt);
            // Every kind was looked for, in yt-dlp's order.
            EXPECT_EQ(search.asked,
                      (std::vector<std::string>{
                          platform::executable_name("deno"), platform::executable_name("node"),
                          platform::executable_name("qjs"), platform::executable_name("bun")}));
            // The checks below dereference c.found, which is empty here.
            continue;
        }
        expect_runtime(runtime, {*c.found, expected, c.version, c.managed});
        if (c.managed) {
            // An own copy that answers ends the search at once: not a single name may have been
            // asked for on the path.
            EXPECT_TRUE(search.asked.empty()) << testing::PrintToString(search.asked);
        }
    }
}

// Without a Finder of its own, find_runtime looks where the system would: the search path.
TEST(JsRuntimeTest, FindRuntimeLooksOnTheSearchPathByDefault) {
    // Left empty, so there is no own copy and the search has to go on to the path.
    test::TempDir data;
    test::TempDir path;
    const fs::path node = test::write_answering_program(path.path(), "node", "v22.1.0\n");
    const test::ScopedVariable search("PATH", path_to_utf8(path.path()));
    expect_runtime(js_runtime::find_runtime(data.path()), {Kind::Node, node, "22.1.0", false});
}

// The release is compared number by number from 2025.11.12 on, with or without leading zeros. One
// further number may follow the date, but two may not: "2026.01.01.1.2" is refused although its
// date is late enough. Text that is no such version counts as not knowing the options.
TEST(JsRuntimeTest, OnlyAYtdlpFromTheFirstReleaseWithTheOptionsKnowsThem) {
    const struct {
        const char* version;
        bool knows;
    } cases[] = {
        {"2025.11.12", true},
        {"2025.11.12.233028", true},  // a nightly build of that day
        {"2025.12.08", true},
        {"2026.1.5", true},
        {"2025.11.11", false},
        {"2025.11.11.235959", false},
        {"2025.9.30", false},   // textually after 2025.11.12, numerically before
        {"2023.03.04", false},  // Debian 12's
        {"", false},
        {"Unknown", false},
        {"Not installed", false},
        {"2025.11", false},
        {"2025.12.08-beta", false},
        {"2026.01.01.1.2", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.version);
        EXPECT_EQ(js_runtime::knows_runtimes(c.version), c.knows);
    }
}

using test::ytdlp_verbose_header;

// The package has to be an entry of its own, with a version, on the debug line that lists the
// libraries. "not_yt_dlp_ejs-1.0" contains the name and must not count, and neither may a video
// title or a path that happens to hold the full entry.
TEST(JsRuntimeTest, SolverScriptsCountOnlyInYtdlpsListOfLibraries) {
    // A list without the solver scripts. Rows add the entry before or after it, so its place in
    // the list is shown not to matter.
    const std::string usual =
        "Cryptodome-3.11.0, brotli-1.0.9, certifi-2022.09.24, mutagen-1.46.0, requests-2.28.1, "
        "sqlite3-3.40.1, urllib3-1.26.12, websockets-10.4";
    const struct {
        const char* name;
        std::string output;
        bool listed;
    } cases[] = {
        {"listed last", ytdlp_verbose_header(usual + ", yt_dlp_ejs-0.3.1"), true},
        {"listed first", ytdlp_verbose_header("yt_dlp_ejs-0.3.1, " + usual), true},
        {"alone", ytdlp_verbose_header("yt_dlp_ejs-0.3.1"), true},
        {"by the package's name", ytdlp_verbose_header(usual + ", yt-dlp-ejs-0.3.1"), true},
        {"in capitals", "[DEBUG] OPTIONAL LIBRARIES: YT_DLP_EJS-0.3.1\n", true},
        {"with Windows line ends",
         "[debug] Optional libraries: brotli-1.0.9, yt_dlp_ejs-0.3.1\r\n"
         "[debug] Proxy map: {}\r\n",
         true},
        {"not listed", ytdlp_verbose_header(usual), false},
        {"no libraries at all", ytdlp_verbose_header("none"), false},
        {"without a version", ytdlp_verbose_header(usual + ", yt_dlp_ejs"), false},
        {"inside another name", ytdlp_verbose_header(usual + ", not_yt_dlp_ejs-1.0"), false},
        {"a title on a line of the site's",
         "[youtube] Extracting URL: yt_dlp_ejs-0.3.1\n"
         "[info] yt_dlp_ejs-0.3.1: Downloading 1 format(s): 18\n" +
             ytdlp_verbose_header(usual),
         false},
        {"another debug line",
         "[debug] Command-line config: ['-v', 'https://site.test/yt_dlp_ejs-0.3.1']\n"
         "[debug] Plugin directories: /home/u/yt_dlp_ejs-0.3.1\n",
         false},
        {"the list's words on a line that is not the tool's",
         "Optional libraries: yt_dlp_ejs-0.3.1\n"
         "title: [debug] Optional libraries: yt_dlp_ejs-0.3.1\n",
         false},
        {"nothing", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(js_runtime::lists_solver_scripts(c.output), c.listed);
    }
}

// The functions under test take only a Setup, so no program has to exist or run here. All four are
// checked against each row, which keeps the options, the decision to fetch and the text shown to
// the user in step.
TEST(JsRuntimeTest, TheSetupDecidesTheOptionsAndItsDescription) {
    // Made absolute from parts so that the paths fit the platform; nothing is created at them.
    const fs::path own = fs::absolute(fs::path("tavisk-data") / "tools" / "deno");
    const fs::path node = fs::absolute(fs::path("opt") / "node" / "bin" / "node");
    const fs::path qjs = fs::absolute(fs::path("usr") / "bin" / "qjs");
    const std::string fetch_note = "; yt-dlp fetches its solver scripts from GitHub";
    const struct {
        const char* name;
        // The inner braces describe yt-dlp: its version, whether it knows the options, and whether
        // it has the scripts. The runtime follows, or std::nullopt when none was found.
        js_runtime::Setup setup;
        std::vector<std::string> args;
        // True in one row only, where yt-dlp knows the options and no runtime was found. A yt-dlp
        // that does not know them could make no use of a runtime.
        bool needs_managed;
        std::string description;
    } cases[] = {
        {"the own deno, with the scripts",
         {{"2025.12.08", true, true}, Runtime{Kind::Deno, own, "2.5.6", true}},
         {"--js-runtimes", "deno:" + path_to_utf8(own)},
         false,
         "Deno 2.5.6, the program's own copy, kept current"},
        {"node on the path, without the scripts",
         {{"2025.12.08", true, false}, Runtime{Kind::Node, node, "22.1.0", false}},
         {"--js-runtimes", "node:" + path_to_utf8(node), "--remote-components", "ejs:github"},
         false,
         "Node 22.1.0 on the search path" + fetch_note},
        {"quickjs, with the scripts",
         {{"2025.11.12", true, true}, Runtime{Kind::QuickJs, qjs, "2024-01-13", false}},
         {"--js-runtimes", "quickjs:" + path_to_utf8(qjs)},
         false,
         "QuickJS 2024-01-13 on the search path"},
        {"no runtime, without the scripts: nothing to fetch them for",
         {{"2025.12.08", true, false}, std::nullopt},
         {},
         true,
         "None: YouTube may miss formats"},
        {"a yt-dlp that does not know the options, even with a runtime",
         {{"2023.03.04", false, false}, Runtime{Kind::Node, node, "22.1.0", false}},
         {},
         false,
         "Not used: yt-dlp 2023.03.04 predates JavaScript runtimes"},
        {"a yt-dlp whose version is unreadable",
         {{"stand-in 4.2\nconfiguration: none", false, false}, std::nullopt},
         {},
         false,
         "Not used: the version of yt-dlp could not be read"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(js_runtime::runtime_args(c.setup), c.args);
        // The options come in pairs, so a row has none, two or four. The second pair is the one
        // that allows fetching the scripts, which makes four the mark of a setup that fetches
        // them.
        EXPECT_EQ(js_runtime::fetches_solver_scripts(c.setup), c.args.size() == 4);
        EXPECT_EQ(js_runtime::needs_managed_runtime(c.setup), c.needs_managed);
        EXPECT_EQ(js_runtime::describe(c.setup), c.description);
    }
}

}  // namespace
}  // namespace tavisk
