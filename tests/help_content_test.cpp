/*
 * Checks the texts of the manual and of the about dialog as plain strings, with no window.
 * split_manual cuts the manual at its separator lines, and CONTENTS gives the entries and their
 * order that both the table of contents and the sections must follow. Other tests search the whole
 * manual for shortcuts and menu paths and look them up in lists written out here, so a change to a
 * menu or a key has to be made in these lists as well. One test installs a translator for the
 * whole program and takes it out again.
 */
#include "app/help_content.h"

#include <algorithm>
#include <cctype>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/app_info.h"
#include "app/core/translation.h"

namespace tavisk {
namespace {

const std::string SEPARATOR(60, '=');

// Blank lines are kept as empty strings. A line break at the very end adds no further line, so the
// tests look at the raw text to check how it ends.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) {
        lines.push_back(line);
    }
    return lines;
}

// Works byte by byte, which is enough for the ASCII entries below. The cast to unsigned char is
// needed because toupper is undefined for negative values.
std::string upper(std::string text) {
    for (char& c : text) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return text;
}

// The position is the number: index 0 is section 1. A new section has to be inserted here at the
// place it has in the manual.
const std::vector<std::string> CONTENTS = {
    "Application Overview",
    "Installing and Removing",
    "URL Input and Analysis",
    "Media Information Preview",
    "Format Explorer",
    "Single Media Downloads",
    "Playlist Downloads",
    "URL Lists",
    "Links from Other Programs",
    "Format Selection",
    "Quality Selection",
    "Audio Language",
    "Output Folder",
    "Download Queue",
    "Stop Running Download",
    "Pause, Resume, Cancel",
    "Retry Failed Downloads",
    "Download History",
    "Filename Templates",
    "Folder Organization",
    "Clipboard URL Detection",
    "Speed Limit",
    "Concurrent Downloads",
    "Metadata Editor",
    "Audio Normalization",
    "Duplicate Detection",
    "Subtitles",
    "Chapters, Tags and Cover",
    "Proxy and Cookies",
    "SponsorBlock",
    "Settings",
    "ALT Menu",
    "Keyboard Navigation",
    "Screen Reader (NVDA)",
    "Application/Menu Key",
    "Windows Notifications",
    "Error Handling",
    "Troubleshooting",
    "Supported Sites",
    "Limitations",
};

// The 1-based number of the section listed as entry, so that a section added before it moves it
// without breaking what is checked of it.
std::size_t number_of(const std::string& entry) {
    // "Format Explorer" is at index 4 and gives 5, so callers subtract one to index the sections.
    // An entry that is not listed fails the expectation and gives one more than the number of
    // entries.
    const auto found = std::find(CONTENTS.begin(), CONTENTS.end(), entry);
    EXPECT_NE(found, CONTENTS.end()) << entry;
    return static_cast<std::size_t>(found - CONTENTS.begin()) + 1;
}

// The manual split at its separators: the title block, the contents and one block per section.
struct Manual {
    std::vector<std::string> title;
    std::vector<std::string> contents;  // the whole block, blank lines included
    std::vector<std::vector<std::string>> sections;
    std::vector<std::string> closing;
};

Manual split_manual() {
    Manual manual;
    // Starts with one empty block to take the lines before the first separator. Each separator
    // opens another, so n separators give n + 1 blocks.
    std::vector<std::vector<std::string>> blocks(1);
    for (const std::string& line : lines_of(help_content())) {
        if (line == SEPARATOR) {
            blocks.emplace_back();
        } else {
            blocks.back().push_back(line);
        }
    }
    manual.title = blocks.front();
    manual.closing = blocks.back();
    manual.contents = blocks[1];
    // Everything between the contents and the last block is a section. The 40 entries listed above
    // need 43 blocks, which means 42 separators. With fewer than two separators these ranges would
    // not exist.
    manual.sections.assign(blocks.begin() + 2, blocks.end() - 1);
    return manual;
}

TEST(HelpContentTest, TitleContentsAndClosing) {
    const Manual manual = split_manual();
    EXPECT_EQ(manual.title,
              (std::vector<std::string>{APP_NAME, std::string("Version ") + APP_VERSION,
                                        "User Help Manual", ""}));
    // The block starts with a blank line, the heading and another blank line. The numbered entries
    // follow, and a last blank line stands before the separator.
    std::vector<std::string> expected = {"", "TABLE OF CONTENTS", ""};
    for (std::size_t i = 0; i < CONTENTS.size(); ++i) {
        expected.push_back(std::to_string(i + 1) + ". " + CONTENTS[i]);
    }
    expected.emplace_back();
    EXPECT_EQ(manual.contents, expected);

    EXPECT_EQ(manual.closing,
              (std::vector<std::string>{"", std::string(APP_NAME) + " Version " + APP_VERSION,
                                        "Press Escape to close this help window."}));
    const std::string help = help_content();
    ASSERT_FALSE(help.empty());
    EXPECT_EQ(help.back(), '\n');
    // Together with the check above this demands exactly one line break at the end, which the
    // split lines cannot show.
    EXPECT_NE(help.substr(help.size() - 2), "\n\n");
}

// Each section: a blank line, its heading, a blank line, a body, a blank line.
TEST(HelpContentTest, EverySectionHasTheHeadingOfItsEntry) {
    const Manual manual = split_manual();
    // Stops here if the numbers differ, because the loop uses one index for both lists.
    ASSERT_EQ(manual.sections.size(), CONTENTS.size());
    for (std::size_t i = 0; i < CONTENTS.size(); ++i) {
        SCOPED_TRACE(CONTENTS[i]);
        const std::vector<std::string>& section = manual.sections[i];
        // Five lines are the least a section can have, with a body of one line. The fixed indexes
        // below depend on it.
        ASSERT_GE(section.size(), 5u);
        // The heading is the entry in capitals, with one exception: the screen reader section has
        // " USE" added.
        const std::string heading =
            upper(CONTENTS[i]) + (CONTENTS[i] == "Screen Reader (NVDA)" ? " USE" : "");
        EXPECT_EQ(section[0], "");
        EXPECT_EQ(section[1], std::to_string(i + 1) + ". " + heading);
        EXPECT_EQ(section[2], "");
        EXPECT_FALSE(section[3].empty());
        EXPECT_EQ(section.back(), "");
        // The line before the last must hold text, so a body ends in a single blank line.
        EXPECT_FALSE(section[section.size() - 2].empty());
    }
    // Compares the exceptional heading with a text written out in full, independent of upper and
    // the rule in the loop.
    const std::size_t reader = number_of("Screen Reader (NVDA)");
    EXPECT_EQ(manual.sections[reader - 1][1],
              std::to_string(reader) + ". SCREEN READER (NVDA) USE");
}

TEST(HelpContentTest, KeyTableAlignsKeysInFifteenColumns) {
    const Manual manual = split_manual();
    ASSERT_EQ(manual.sections.size(), CONTENTS.size());
    const std::vector<std::string>& section = manual.sections[number_of("Keyboard Navigation") - 1];
    // Leaves out the blank line, the heading and the blank line at the start, and the blank line
    // at the end.
    const std::vector<std::string> body(section.begin() + 3, section.end() - 1);
    // The key is filled up with blanks to fifteen characters: "Tab" gets twelve and "Application"
    // gets four, so the descriptions start in the same column.
    const std::vector<std::string> expected = {
        "Tab            Move to the next control",
        "Shift+Tab      Move to the previous control",
        "Enter/Space    Activate the focused button",
        "Arrow Keys     Navigate dropdown lists",
        "Escape         Close dialogs",
        "Ctrl+D         Start download",
        "F1             Open Help",
        "ALT            Open menu",
        "Delete         Remove selected queue item",
        "Application    Open context menu",
    };
    EXPECT_EQ(body, expected);
}

TEST(HelpContentTest, BodiesNameTheApplicationItsPlatformsAndLog) {
    const Manual manual = split_manual();
    ASSERT_EQ(manual.sections.size(), CONTENTS.size());
    // Takes the number counted from one, as number_of gives it, and joins the section's lines,
    // heading included.
    const auto body = [&](std::size_t number) {
        std::string text;
        for (const std::string& line : manual.sections[number - 1]) {
            text += line + "\n";
        }
        return text;
    };
    EXPECT_EQ(manual.sections[0][3].rfind(APP_NAME, 0), 0u);
    EXPECT_EQ(help_content().find("{app_name}"), std::string::npos);
    EXPECT_NE(body(number_of("Screen Reader (NVDA)")).find("Orca"), std::string::npos);
    EXPECT_NE(body(number_of("Screen Reader (NVDA)")).find("NVDA"), std::string::npos);
    EXPECT_NE(body(number_of("Windows Notifications")).find("notification service"),
              std::string::npos);
    EXPECT_NE(body(number_of("Troubleshooting")).find("\"tavisk.log\""), std::string::npos);
}

// A few of the manual's texts in another language, whole, as a catalogue holds them.
class ManualTranslator : public Translator {
  public:
    // Answers with an empty string for a text that has a context or is not among those below.
    std::string text(std::string_view context, std::string_view source) const override {
        if (!context.empty()) {
            return {};
        }
        // Recognised by its beginning, so the rest of the paragraph can change without breaking
        // the test. The placeholder stays in the answer, and filling it in is left to the manual.
        if (source.starts_with("{app_name} downloads video and audio")) {
            return "{app_name} l\u00e4dt Medien herunter.";
        }
        // The entry and its heading in capitals are two separate texts, so each needs its own
        // translation. The keys are views of string literals, which last as long as the program.
        static const std::map<std::string_view, std::string_view> texts = {
            {"Application Overview", "\u00dcberblick"},
            {"APPLICATION OVERVIEW", "\u00dcBERBLICK"},
            {"Move to the next control", "Zum n\u00e4chsten Element"},
            {"Version {version}", "Fassung {version}"},
        };
        const auto found = texts.find(source);
        return found != texts.end() ? std::string(found->second) : std::string();
    }
    std::string plural(std::string_view, std::string_view, std::uint64_t) const override {
        return {};
    }
};

// The manual is made when it is shown, so the translations in place by then are in it: the
// entry, the heading and the body of a section each whole, the application's name put in.
TEST(HelpContentTest, TheManualIsMadeInTheLanguageInPlaceWhenShown) {
    set_translator(std::make_unique<ManualTranslator>());
    const std::string translated = help_content();
    // Taken out as soon as the text has been made, so the call at the end and the tests after this
    // one get the manual without it.
    set_translator(nullptr);
    // The line breaks around each text tie it to whole lines: first the version, then the entry in
    // the contents, then the heading with its body, then a row of the key table, whose column
    // stays at fifteen.
    for (const std::string& expected :
         {std::string("\nFassung ") + APP_VERSION + "\n", std::string("\n1. \u00dcberblick\n"),
          std::string("\n1. \u00dcBERBLICK\n\n") + APP_NAME + " l\u00e4dt Medien herunter.\n",
          std::string("\nTab            Zum n\u00e4chsten Element\n")}) {
        EXPECT_NE(translated.find(expected), std::string::npos) << expected;
    }
    EXPECT_EQ(translated.find("{app_name}"), std::string::npos);
    EXPECT_EQ(translated.find("downloads video and audio"), std::string::npos);
    // Without the translator the German entry is gone again, so a manual made earlier has not been
    // kept.
    EXPECT_EQ(help_content().find("\u00dcberblick"), std::string::npos);
}

// The manual must not promise a key the main window does not have.
TEST(HelpContentTest, ShortcutsAreTheMainWindowsOwn) {
    const std::set<std::string> window_keys = {
        "Ctrl+N", "Ctrl+Shift+N", "Ctrl+V",       "Ctrl+Shift+V", "Ctrl+O",       "Alt+F4",
        "Ctrl+E", "Ctrl+D",       "Ctrl+R",       "Ctrl+Delete",  "Ctrl+I",       "Ctrl+F",
        "Ctrl+M", "Ctrl+A",       "Ctrl+Shift+A", "Ctrl+H",       "Ctrl+Shift+C", "Ctrl+comma",
        "F1",     "Ctrl+Shift+R", "Ctrl+Shift+O", "Ctrl+Shift+S",
    };
    // Matches Ctrl, with or without Shift, followed by letters or digits, and function keys with
    // or without Alt. "Ctrl+Shift+V" and "Alt+F4" are each taken as one key. The word boundary
    // keeps an F inside a longer word from counting.
    const std::regex shortcut(R"((Ctrl\+(Shift\+)?[A-Za-z0-9]+|(Alt\+)?\bF[0-9]+\b))");
    std::set<std::string> mentioned;
    const std::string help = help_content();
    for (auto it = std::sregex_iterator(help.begin(), help.end(), shortcut);
         it != std::sregex_iterator(); ++it) {
        mentioned.insert(it->str());
    }
    for (const std::string& key : mentioned) {
        EXPECT_TRUE(window_keys.contains(key)) << key;
    }
    // The loop above would pass if nothing had been found. These keys must be in the manual, which
    // also shows that the pattern still works.
    for (const char* key : {"Ctrl+D", "Ctrl+E", "Ctrl+I", "Ctrl+F", "Ctrl+M", "Ctrl+H", "F1"}) {
        EXPECT_TRUE(mentioned.contains(key)) << key;
    }
}

// "ALT -> Menu -> Entry" paths lead to real menus; under Settings they name a tab of the
// Settings window, which is how the manual explains them.
TEST(HelpContentTest, MenuPathsExist) {
    const std::map<std::string, std::set<std::string>> menus = {
        {"File",
         {"Add Media URL", "Add Playlist URL", "Paste URL", "Paste and Analyze",
          "Open Output Folder", "Exit"}},
        {"Download",
         {"Analyze URL", "Start Download", "Stop/Cancel", "Retry", "Resume All",
          "Clear Completed"}},
        {"Media", {"Media Information", "Format Explorer", "Metadata Editor"}},
        {"Playlist", {"Select All", "Deselect All"}},
        {"History", {"Download History"}},
        {"Tools", {"Check Clipboard URL"}},
        {"Settings",
         {"General Settings", "General", "Download", "Output", "Filename", "Organization", "Audio",
          "Video", "Metadata", "Normalization", "Notifications", "Accessibility", "Subtitles",
          "Tags", "Network", "SponsorBlock", "Engines"}},
        {"Help", {"User Manual", "Check for Updates", "About"}},
    };
    // The entry ends at a full stop, a closing bracket, a comma, a line break, a blank with an
    // opening bracket, or the end of the text. "ALT -> Media -> Format Explorer." gives "Media"
    // and "Format Explorer". Entries may hold letters, blanks and slashes, so one with a digit or
    // a hyphen would need a wider pattern.
    const std::regex path(R"(ALT -> ([A-Za-z]+) -> ([A-Za-z/ ]+?)(\.|\)|,|\n| \(|$))");
    int paths = 0;
    const std::string help = help_content();
    for (auto it = std::sregex_iterator(help.begin(), help.end(), path);
         it != std::sregex_iterator(); ++it, ++paths) {
        const std::string menu = (*it)[1];
        const std::string entry = (*it)[2];
        // Must stop the test, because at() below throws for a menu that is not listed.
        ASSERT_TRUE(menus.contains(menu)) << it->str();
        EXPECT_TRUE(menus.at(menu).contains(entry)) << it->str();
    }
    // A lower bound, so that a changed way of writing paths cannot leave the test with nothing to
    // check.
    EXPECT_GE(paths, 15);
}

TEST(AboutContentTest, Blocks) {
    const std::vector<std::string> lines = lines_of(about_content());
    ASSERT_GT(lines.size(), 12u);
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 7),
              (std::vector<std::string>{
                  APP_NAME, "", std::string("Version ") + APP_VERSION, "",
                  "Copyright (C) 2026 The Tavisk Media Downloader developers.", "", SEPARATOR}));
    EXPECT_EQ(std::count(lines.begin(), lines.end(), SEPARATOR), 2);

    const std::vector<std::string> closing = {
        SEPARATOR,
        "",
        "This application is intended for media that the user is legally",
        "allowed to download. It does not implement DRM bypass, paywall",
        "bypass, or authentication bypass.",
    };
    // Counted from the end: the last five lines must be exactly these, with nothing after them.
    EXPECT_EQ(std::vector<std::string>(lines.end() - closing.size(), lines.end()), closing);
    const std::string about = about_content();
    EXPECT_EQ(about.back(), '\n');
    EXPECT_NE(about.substr(about.size() - 2), "\n\n");
}

// Each notice: its name, then indented lines for role, authors, licence, an optional extra
// and the web address; notices are set apart by one blank line.
TEST(AboutContentTest, ComponentNotices) {
    struct Notice {
        std::string name;
        std::string role;
        std::string authors;
        std::string licence;
        std::string address;
        // Lines in the notice, without the blank line that follows. Five is the usual number, and
        // FFmpeg has six because an extra line stands between its licence and its address.
        std::size_t lines;
    };
    const std::vector<Notice> notices = {
        {"wxWidgets", "GUI framework for accessible Windows interfaces.",
         "the wxWidgets team and contributors", "Licensed under the wxWindows Library Licence.",
         "https://www.wxwidgets.org", 5},
        {"yt-dlp", "Media extraction and download engine.", "the yt-dlp contributors",
         "Licensed under the Unlicense (public domain).", "https://github.com/yt-dlp/yt-dlp", 5},
        {"FFmpeg", "Audio/video processing and format conversion.", "the FFmpeg developers",
         "Licensed under LGPL version 2.1+ or GPL version 2+.", "https://ffmpeg.org", 6},
        {"FFprobe", "Media stream analysis tool (part of FFmpeg).", "the FFmpeg developers",
         "Licensed under LGPL/GPL.", "https://ffmpeg.org", 5},
        {"Deno", "JavaScript runtime yt-dlp needs for YouTube, fetched if none is found.",
         "the Deno authors", "Licensed under the MIT Licence.", "https://deno.com", 5},
        {"GnuPG (gpgv)", "Checks the signature of each yt-dlp the program fetches.",
         "the GnuPG project", "Licensed under GPL version 3+.", "https://gnupg.org", 5},
    };
    const std::vector<std::string> lines = lines_of(about_content());
    const auto first = std::find(lines.begin(), lines.end(), "wxWidgets");
    ASSERT_NE(first, lines.end());
    // The heading, a blank line and two lines of text come before the notices.
    ASSERT_GE(first - lines.begin(), 12);
    EXPECT_EQ(*(first - 1), "");
    EXPECT_EQ(*(first - 4), "");
    EXPECT_EQ(*(first - 6), "");
    EXPECT_EQ(*(first - 7), SEPARATOR);

    auto at = first;
    for (const Notice& notice : notices) {
        SCOPED_TRACE(notice.name);
        // A position beyond the end would give a negative distance, which becomes a huge number
        // when converted and fails here. The next check then asks for the whole notice and its
        // blank line before they are indexed.
        ASSERT_LE(static_cast<std::size_t>(lines.end() - at), lines.size());
        ASSERT_GE(static_cast<std::size_t>(lines.end() - at), notice.lines + 1);
        EXPECT_EQ(at[0], notice.name);
        EXPECT_EQ(at[1], "  " + notice.role);
        EXPECT_EQ(at[2].rfind("  ", 0), 0u);
        // The authors are looked for anywhere in the line, so the words around them are left open.
        EXPECT_NE(at[2].find(notice.authors), std::string::npos) << at[2];
        EXPECT_EQ(at[3], "  " + notice.licence);
        // The address is the last line of the notice: index 4 for five lines and index 5 for six.
        // The extra line of a longer notice is not compared.
        EXPECT_EQ(at[notice.lines - 1], "  " + notice.address);
        EXPECT_EQ(at[notice.lines], "");
        // Steps over the notice and its blank line, so 6 lines for a notice of five.
        at += static_cast<long>(notice.lines) + 1;
    }
    // The separator must follow the last notice directly, so a component added to the text has to
    // be added to the list as well.
    EXPECT_EQ(*at, SEPARATOR);
}

}  // namespace
}  // namespace tavisk
