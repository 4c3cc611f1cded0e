/*
 * Checks how addresses get into and out of the program, from a single text up to a whole file. The
 * command line, the message a second start sends to the running window, and list files all have to
 * keep web addresses and turn away the rest. They differ in how: the command line and a readable
 * list set bad entries aside one by one, while a malformed message or an unreadable list is
 * refused whole. Many expected sentences are spelled out in full, so a change of wording fails
 * here too.
 */
#include "app/core/address_intake.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "test_support.h"

namespace tavisk::intake {
namespace {

namespace fs = std::filesystem;

// The scheme has to open the text, in capitals or not: an option with an address inside it is
// refused like any other option. One blank, control character or byte that is not UTF-8 is enough
// to refuse an otherwise good address.
TEST(AddressIntakeTest, OnlyBoundedWebAddressesPass) {
    const struct {
        std::string text;
        bool address;
    } cases[] = {
        {"https://example.com/watch?v=1", true},
        {"HTTP://example.com", true},
        {"https://例え.jp/動画", true},
        {"--exec=rm -rf ~", false},
        {"-o/tmp/victim", false},
        {"--exec=https://example.com", false},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"ftp://example.com/a", false},
        {"https://", false},
        {"https://example.com/a b", false},
        {"https://example.com/\ta", false},
        {std::string("https://example.com/\0a", 22), false},
        {"https://example.com/\x7f", false},
        {"https://example.com/\xff\xfe", false},
        {"https://example.com/" + std::string(MAX_ADDRESS_BYTES - 20, 'a'), true},
        {"https://example.com/" + std::string(MAX_ADDRESS_BYTES - 19, 'a'), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_web_address(c.text), c.address) << c.text.substr(0, 60);
    }
}

TEST(AddressIntakeTest, CommandLineSortsOptionsAddressesAndEverythingElse) {
    // The list starts with an argument, not with the program's name. "--" ends the options, but
    // what follows is still sorted: the last address is accepted, and "--help" is refused because
    // it is no address.
    const CommandLine line = parse_command_line(
        {" https://a.example/1 ", "--exec=touch /tmp/x", "-o/tmp/x", "file:///etc/passwd",
         "https://b.example/2", "--version", "--", "--help", "https://c.example/3"});
    EXPECT_FALSE(line.help);  // after "--" it is an argument like any other
    EXPECT_TRUE(line.version);
    // The blanks around the first address are gone, and the order given is kept.
    EXPECT_EQ(line.addresses,
              (std::vector<std::string>{"https://a.example/1", "https://b.example/2",
                                        "https://c.example/3"}));
    EXPECT_EQ(line.refused, (std::vector<std::string>{"--exec=touch /tmp/x", "-o/tmp/x",
                                                      "file:///etc/passwd", "--help"}));
    EXPECT_TRUE(parse_command_line({"-h"}).help);
    EXPECT_TRUE(parse_command_line({}).addresses.empty());
}

TEST(AddressIntakeTest, SentencesCountAndQuote) {
    EXPECT_EQ(received_sentence(1), "1 address received.");
    EXPECT_EQ(received_sentence(2), "2 addresses received.");
    // With nothing refused there is no sentence at all, not one that counts zero.
    EXPECT_EQ(refused_sentence({}), "");
    EXPECT_EQ(refused_sentence({"file:///etc/passwd"}),
              "\"file:///etc/passwd\" is not a web address and was not queued.");
    EXPECT_EQ(refused_sentence({"--exec=x", "-o"}),
              "2 arguments were not web addresses and were not queued, the first \"--exec=x\".");
    // The fixed words and the two quotation marks take 43 bytes, so staying below 120 leaves at
    // most 76 for the quoted argument, its ellipsis included. The 500 letters must therefore be
    // cut.
    const std::string long_one = refused_sentence({std::string(500, 'x')});
    EXPECT_LT(long_one.size(), 120u);
    EXPECT_NE(long_one.find("…\""), std::string::npos);
    // rfind() with position 0 can match only at the start, so this asks whether the text begins
    // with the usage line.
    EXPECT_EQ(usage_text("tavisk").rfind("Usage: tavisk [ADDRESS...]\n", 0), 0u);
    EXPECT_NE(version_text().find("Tavisk Media Downloader "), std::string::npos);
}

TEST(AddressIntakeTest, HandOverRoundTripsAndMalformedMessagesAreDropped) {
    const HandOver sent{{"https://a.example/1", "https://b.example/2"}, {"--exec=x"}};
    EXPECT_EQ(decode_hand_over(encode_hand_over(sent)), sent);
    // A second start without arguments sends this empty message, so it has to decode to an empty
    // HandOver and not count as malformed.
    EXPECT_EQ(decode_hand_over(encode_hand_over({})), HandOver{});

    std::string too_many = R"({"addresses":[)";
    // The "<=" makes one address more than allowed. Each is valid by itself, so only their number
    // can refuse the message.
    for (std::size_t i = 0; i <= MAX_MESSAGE_ADDRESSES; ++i) {
        too_many +=
            (i ? "," : "") + std::string(R"("https://a.example/)") + std::to_string(i) + "\"";
    }
    too_many += R"(],"refused":[]})";
    // Most of these are valid JSON that breaks one rule: the outer type, a missing or unknown key,
    // the type of a value, or an entry that is no web address.
    const std::string malformed[] = {
        "",
        "garbage \x01\x02",
        R"(["https://a.example"])",
        R"({"addresses":["https://a.example"]})",
        R"({"addresses":["file:///etc/passwd"],"refused":[]})",
        R"({"addresses":["--exec=x"],"refused":[]})",
        R"({"addresses":[1],"refused":[]})",
        R"({"addresses":"https://a.example","refused":[]})",
        R"({"addresses":[],"refused":[5]})",
        R"({"addresses":[],"refused":[],"exec":"x"})",
        too_many,
    };
    for (const std::string& message : malformed) {
        EXPECT_FALSE(decode_hand_over(message)) << message.substr(0, 80);
    }
}

TEST(AddressIntakeTest, ListSkipsCommentsAndNumbersItsBadLines) {
    const UrlListRead read = parse_url_list(
        "\xEF\xBB\xBF# my list\r\nhttps://a.example/1\r\n\r\n  https://b.example/2  \n"
        "not an address\n# https://skipped.example\n--exec=x\nhttps://c.example/3",
        "list.txt");
    ASSERT_TRUE(read.list) << read.problem;
    EXPECT_EQ(read.list->addresses,
              (std::vector<std::string>{"https://a.example/1", "https://b.example/2",
                                        "https://c.example/3"}));
    // Blank and comment lines are skipped but still counted, from 1, so the numbers match what an
    // editor shows.
    EXPECT_EQ(read.list->bad_lines, (std::vector<std::size_t>{5, 7}));
    EXPECT_EQ(list_queued_sentence(3, "list.txt", read.list->bad_lines),
              "3 addresses queued from list.txt; 2 lines were not addresses (lines 5 and 7).");
}

TEST(AddressIntakeTest, ListSentences) {
    // At most five line numbers are named: with seven bad lines the sentence lists 1 to 5 and sums
    // up the other two as "2 more".
    const struct {
        std::size_t queued;
        std::vector<std::size_t> bad;
        std::string sentence;
    } cases[] = {
        {1, {}, "1 address queued from l.txt."},
        {12, {4}, "12 addresses queued from l.txt; 1 line was not an address (line 4)."},
        {0, {}, "No addresses queued from l.txt."},
        {2,
         {1, 2, 3, 4, 5, 6, 7},
         "2 addresses queued from l.txt; 7 lines were not addresses (lines 1, 2, 3, 4, 5 and 2 "
         "more)."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(list_queued_sentence(c.queued, "l.txt", c.bad), c.sentence);
    }
    EXPECT_EQ(list_exported_sentence(1, "out.txt"), "1 address exported to out.txt.");
}

TEST(AddressIntakeTest, ListsThatAreNotTextAreRefusedWhole) {
    const struct {
        std::string bytes;
        std::string problem;
    } cases[] = {
        {std::string("https://a.example/1\n\0\n", 22),
         "list.txt is not a text file: it holds zero bytes."},
        {"https://a.example/1\nhttps://b.example/\xC3\x28\n",
         "list.txt is not UTF-8 text: line 2 cannot be read."},
    };
    for (const auto& c : cases) {
        const UrlListRead read = parse_url_list(c.bytes, "list.txt");
        EXPECT_FALSE(read.list);
        EXPECT_EQ(read.problem, c.problem);
    }
    std::string many;
    // One address over the limit refuses the list; it is not cut down to the number allowed.
    for (std::size_t i = 0; i <= MAX_LIST_ADDRESSES; ++i) {
        many += "https://a.example/" + std::to_string(i) + "\n";
    }
    const UrlListRead read = parse_url_list(many, "many.txt");
    EXPECT_FALSE(read.list);
    EXPECT_NE(read.problem.find("more than 5000 addresses"), std::string::npos);
}

TEST(AddressIntakeTest, ListFilesThatCannotBeListsAreRefusedUnread) {
    test::TempDir dir;
    fs::create_directory(dir / "folder.txt");
    EXPECT_EQ(read_url_list(dir / "folder.txt").problem,
              "folder.txt is a folder, not a list of addresses.");
    // Only the beginning is compared, since the reason that follows can differ between systems.
    EXPECT_NE(read_url_list(dir / "missing.txt").problem.find("missing.txt could not be read"),
              std::string::npos);
    // Sparse: the size alone refuses it, none of its 100 MB is read.
    test::write_file(dir / "huge.txt", "https://a.example/\n");
    fs::resize_file(dir / "huge.txt", 100u * 1024 * 1024);
    EXPECT_EQ(read_url_list(dir / "huge.txt").problem,
              "huge.txt is too large for a list of addresses (over 4 MB).");

    test::write_file(dir / "list.txt", "https://a.example/1\nnope\n");
    const UrlListRead read = read_url_list(dir / "list.txt");
    ASSERT_TRUE(read.list);
    EXPECT_EQ(read.list->addresses, std::vector<std::string>{"https://a.example/1"});
    EXPECT_EQ(read.list->bad_lines, std::vector<std::size_t>{2});
}

TEST(AddressIntakeTest, ExportWritesOneAddressALineAndReportsFailure) {
    test::TempDir dir;
    const fs::path file = dir / "out.txt";
    // The older content must be replaced, not added to.
    test::write_file(file, "old\n");
    EXPECT_EQ(write_url_list(file, {"https://a.example/1", "https://b.example/2"}), "");
    EXPECT_EQ(test::read_file(file), "https://a.example/1\nhttps://b.example/2\n");
    // What was written reads back as the same list.
    const UrlListRead read = read_url_list(file);
    ASSERT_TRUE(read.list);
    EXPECT_EQ(read.list->addresses.size(), 2u);

    // The parent folder does not exist, and the export has to report that instead of creating it.
    const std::string problem = write_url_list(dir / "no-folder" / "out.txt", {"https://a/"});
    EXPECT_EQ(problem.rfind("out.txt could not be written: ", 0), 0u) << problem;
    EXPECT_EQ(test::read_file(file), "https://a.example/1\nhttps://b.example/2\n");
}

}  // namespace
}  // namespace tavisk::intake
