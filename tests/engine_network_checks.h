#pragma once

#include <filesystem>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/core/engine.h"

#include "engine_download_recorder.h"
#include "fixture_site.h"
#include "test_support.h"

// Runs of the tool that download nothing (an analysis, the passes of a playlist) reach the site
// as the user's downloads do: through the proxy and with the cookies of the settings. Shared by
// both back ends' suites; defined entirely here, as fixture_site.h is.
namespace tavisk::test {

// A temporary folder of the test's own, where the runs' copies of the cookies file go while it
// lives: the test sees what they leave behind.
class TestTempFolder {
  public:
    TestTempFolder() : variable_("TMPDIR", dir_.path().string()) {}
    const std::filesystem::path& path() const { return dir_.path(); }

  private:
    TempDir dir_;
    ScopedVariable variable_;
};

// The site, the member's cookies file in the user's home and a temporary folder of the test's own.
struct MemberNetwork {
    MemberNetwork() {
        write_member_cookies(cookies);
        given = read_file(cookies);
    }

    // The site as the proxy, for its own address only, and the member's cookies file.
    DownloadOptions options() const {
        DownloadOptions options;
        options.proxy = site.url("");
        options.cookies = "file";
        options.cookies_file = cookies.string();
        return options;
    }

    // The members' page was asked for through the proxy with the cookie, and neither the user's
    // cookies file nor a copy of it is changed or left behind.
    void expect_page_read_through_it() const {
        const auto proxied = site_stats(site, "proxied");
        EXPECT_TRUE(holds(proxied["served"], "/members/page.html")) << proxied.dump();
        EXPECT_TRUE(proxied["refused"].empty()) << proxied.dump();
        const auto members = site_stats(site, "members");
        EXPECT_TRUE(holds(members["served"], "/members/page.html")) << members.dump();
        EXPECT_EQ(read_file(cookies), given);
        EXPECT_EQ(names_in(temp.path()), std::vector<std::string>{});
    }

    FixtureSite site;
    TempDir home;
    const TestTempFolder temp;
    const std::filesystem::path cookies = home / "cookies.txt";
    std::string given;
};

// The feed's one entry is the members' page: the flat pass reads the feed alone, the details
// pass visits the page.
inline std::string members_feed(const FixtureSite& site) {
    return site.url("/feed/custom.xml?title=Members&url=http%3A%2F%2F127.0.0.1%3A" +
                    std::to_string(site.port()) + "%2Fmembers%2Fpage.html");
}

// Without the user's network the members' page answers 403 and is asked for directly; with it,
// the page is analysed, through the proxy and with the cookie, and neither the user's cookies
// file nor a copy of it is changed or left behind.
inline void expect_analysis_through_the_users_network(const YtdlpEngine& engine) {
    const MemberNetwork network;
    const auto& site = network.site;
    const std::string page = site.url("/members/page.html");
    try {
        engine.extract_info(page);
        ADD_FAILURE() << "the members' page was analysed without the cookie";
    } catch (const ExtractionError& e) {
        EXPECT_NE(std::string(e.what()).find("403"), std::string::npos) << e.what();
    }
    EXPECT_TRUE(site_stats(site, "proxied")["served"].empty());

    const auto info = engine.extract_info(page, false, std::nullopt, network.options());
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->title, "Members Walk");
    network.expect_page_read_through_it();
}

// Both passes of a playlist whose entry is a members' page: the flat pass reads the feed through
// the proxy, the details pass visits the page through it with the cookie and reports the entry.
// Without the user's network the details pass reports nothing.
inline void expect_playlist_passes_through_the_users_network(const YtdlpEngine& engine) {
    const MemberNetwork users;
    const auto& site = users.site;
    const std::string feed = members_feed(site);
    CancelFlag cancel;
    std::vector<PlaylistEntry> heard;
    const auto hear = [&](const PlaylistEntry& entry) { heard.push_back(entry); };

    EXPECT_NE(engine.fetch_entry_details(feed, hear, cancel), YtdlpEngine::DetailsEnd::Complete);
    EXPECT_TRUE(heard.empty());
    EXPECT_TRUE(holds(site_stats(site, "members")["refused"], "/members/page.html"));

    const DownloadOptions network = users.options();
    const auto flat = engine.extract_info(feed, false, std::nullopt, network);
    ASSERT_TRUE(flat.has_value());
    EXPECT_TRUE(flat->is_playlist);
    EXPECT_EQ(flat->playlist_entries.size(), 1u);
    EXPECT_TRUE(holds(site_stats(site, "proxied")["served"], "/feed/custom.xml"));
    EXPECT_FALSE(holds(site_stats(site, "proxied")["served"], "/members/page.html"));

    EXPECT_EQ(engine.fetch_entry_details(feed, hear, cancel, network),
              YtdlpEngine::DetailsEnd::Complete);
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0].index, 1);
    users.expect_page_read_through_it();
}

// While an analysis reads the cookies, their copy is the user's alone: in a folder only the
// owner may open, itself readable by the owner only, though the user's own file is readable by
// all; it goes when the analysis ends. The entry page is slow, so the copy is seen while the
// tool waits for it.
inline void expect_private_cookies_copy_during_analysis(const YtdlpEngine& engine) {
    namespace fs = std::filesystem;
    const MemberNetwork users;
    const auto& site = users.site;
    const auto& temp = users.temp;
    const auto& cookies = users.cookies;
    fs::permissions(cookies, fs::perms::owner_read | fs::perms::owner_write |
                                 fs::perms::group_read | fs::perms::others_read);
    // The cookies alone: the slow page is asked for directly.
    DownloadOptions network = users.options();
    network.proxy.clear();
    const std::string slow = "/slow/entry/1.html?delay_ms=3000";

    std::optional<MediaInfo> info;
    std::string failure;
    std::thread analysis([&] {
        try {
            info = engine.extract_info(site.url(slow), false, std::nullopt, network);
        } catch (const std::exception& e) {
            failure = e.what();
        }
    });
    // The page is asked for once the tool has read its cookies; the answer takes 3 s.
    const bool asked = wait_for([&] { return holds(site_stats(site, "slow")["served"], slow); },
                                std::chrono::seconds(60));
    std::vector<std::string> folders;
    std::optional<fs::perms> folder_mode;
    std::optional<fs::perms> file_mode;
    std::string copied;
    if (asked) {
        folders = names_in(temp.path());
        if (folders.size() == 1) {
            const fs::path folder = temp.path() / folders[0];
            folder_mode = fs::status(folder).permissions() & fs::perms::all;
            file_mode = fs::status(folder / "cookies.txt").permissions() & fs::perms::all;
            copied = read_file(folder / "cookies.txt");
        }
    }
    analysis.join();

    ASSERT_TRUE(asked) << "the tool never asked for the page";
    EXPECT_EQ(failure, "");
    ASSERT_TRUE(info.has_value());
    ASSERT_EQ(folders.size(), 1u) << testing::PrintToString(folders);
    EXPECT_TRUE(folders[0].starts_with("tavisk-cookies-")) << folders[0];
    EXPECT_EQ(folder_mode, fs::perms::owner_all);
    EXPECT_EQ(file_mode, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(copied, read_file(cookies));
    EXPECT_EQ(names_in(temp.path()), std::vector<std::string>{});
}

}  // namespace tavisk::test
