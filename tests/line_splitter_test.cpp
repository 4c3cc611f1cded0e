/*
 * Feeds text in chunks to a LineSplitter and checks that the lines do not depend on where the
 * chunks are cut. split_all passes the chunks in order and then calls finish for text left without
 * a line end. A splitter carries state from one feed to the next, so each run takes a fresh one.
 */
#include "app/utils/line_splitter.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace tavisk {
namespace {

struct SplitCase {
    const char* name;
    std::vector<std::string> chunks;
    std::vector<std::string> lines;  // including the unterminated tail, if any
};

// finish gives false when nothing is left over, so "a\n" yields one line and no empty second one.
std::vector<std::string> split_all(const std::vector<std::string>& chunks, LineSplitter& splitter) {
    std::vector<std::string> lines;
    for (const auto& chunk : chunks) {
        splitter.feed(chunk, lines);
    }
    std::string tail;
    if (splitter.finish(tail)) {
        lines.push_back(tail);
    }
    return lines;
}

TEST(LineSplitterTest, EndsLinesAtEveryKindOfLineEnd) {
    // A "\r" ends a line, and a "\n" right after it belongs to the same end, even in the next
    // chunk. So "\n\r\n\r" is read as "\n", "\r\n", "\r": three empty lines.
    const std::vector<SplitCase> cases = {
        {"lf", {"a\nb\n"}, {"a", "b"}},
        {"crlf", {"a\r\nb\r\n"}, {"a", "b"}},
        {"bare cr as progress redraw", {"10%\r20%\r30%\n"}, {"10%", "20%", "30%"}},
        {"crlf split across chunks", {"a\r", "\nb\n"}, {"a", "b"}},
        {"cr at end then a new line", {"a\r", "b\n"}, {"a", "b"}},
        {"lf split from text", {"ab", "c\nd", "e\n"}, {"abc", "de"}},
        {"empty lines kept", {"\n\r\n\r"}, {"", "", ""}},
        {"cr cr is two lines", {"a\r\rb"}, {"a", "", "b"}},
        {"lf cr is two line ends", {"a\n\rb"}, {"a", "", "b"}},
        {"unterminated tail", {"a\nlast"}, {"a", "last"}},
        {"utf-8 passes untouched", {"caf\xc3\xa9 \xe2\x9c\x93\n"}, {"caf\xc3\xa9 \xe2\x9c\x93"}},
        {"nothing", {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LineSplitter splitter;
        EXPECT_EQ(split_all(c.chunks, splitter), c.lines);
    }
}

TEST(LineSplitterTest, ByteByByteFeedGivesTheSameLines) {
    // Cut into bytes, the "\r" and "\n" of a pair arrive in separate feeds.
    const std::string stream = "[download]  1.0%\r[download]  2.0%\r\nDestination: x.webm\r\nend";
    std::vector<std::string> chunks;
    for (char c : stream) {
        chunks.emplace_back(1, c);
    }
    LineSplitter whole;
    LineSplitter bytewise;
    EXPECT_EQ(split_all(chunks, bytewise), split_all({stream}, whole));
}

TEST(LineSplitterTest, OverlongLineComesOutInPiecesOfTheLimit) {
    // Ten characters with a limit of 4 come out as 4 + 4 + 2.
    LineSplitter splitter(4);
    EXPECT_EQ(split_all({"abcdefghij\nxy\n"}, splitter),
              (std::vector<std::string>{"abcd", "efgh", "ij", "xy"}));

    // The limit counts across chunks: "ab" and "cd" fill one piece.
    LineSplitter across(4);
    EXPECT_EQ(split_all({"ab", "cd", "ef", "\n"}, across),
              (std::vector<std::string>{"abcd", "ef"}));
}

}  // namespace
}  // namespace tavisk
