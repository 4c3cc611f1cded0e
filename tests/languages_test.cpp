/*
 * Checks how the language of the program is chosen and how its texts are then looked up. A stored
 * setting is first reduced to a shipped code or "system", and language_to_use turns that, together
 * with the user's own list, into the language spoken. Texts go through the tr family, which gives
 * the English source whenever no fitting translation is loaded. A catalogue is in force only
 * during the life of a ScopedCatalogue, so the order of scopes matters in the last test.
 */
#include "app/config/languages.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "app/config/settings.h"
#include "app/core/translation.h"

#include "test_support.h"

namespace tavisk {
namespace {

TEST(Languages, AStoredValueIsAShippedCodeOrSystemElseEnglish) {
    const struct {
        // Json rather than a string, so that values of the wrong type can be stored too: a number,
        // a list and null.
        Json stored;
        std::string taken;
    } cases[] = {
        {"de", "de"},
        {"pt_BR", "pt_BR"},
        {"system", "system"},
        {"en", "en"},
        // Not shipped, not in the form the catalogues' folders have, or not a language at all.
        {"it", "en"},
        {"DE", "en"},
        {"pt-BR", "en"},
        {"de/../../../../etc", "en"},
        {"", "en"},
        {std::string(10000, 'd'), "en"},
        {42, "en"},
        {Json::array({"de"}), "en"},
        {nullptr, "en"},
    };
    for (const auto& c : cases) {
        // Cut to 40 characters because one row holds a value of 10,000.
        SCOPED_TRACE(c.stored.dump().substr(0, 40));
        test::TempDir dir;
        Settings settings(dir.path());
        settings.set("general", "language", c.stored);
        // Read through a second object on the same folder, so the answer has to come from what
        // set() stored and not from the first object's memory.
        EXPECT_EQ(Settings(dir.path()).language(), c.taken);
    }
}

// With it_IT, es_MX and de_DE the first has no translation, the second is served by "es", and the
// third is no longer considered.
TEST(Languages, SystemFollowsTheFirstOfTheUsersLanguagesThatIsShipped) {
    using List = std::vector<std::string>;
    const struct {
        List user;
        std::string spoken;
    } cases[] = {
        {{"de_DE.UTF-8"}, "de"},
        {{"de_AT@euro"}, "de"},
        {{"fr-CA"}, "fr"},
        {{"pt_BR.UTF-8"}, "pt_BR"},
        {{"pt-BR"}, "pt_BR"},
        // The only Portuguese shipped stands in for the others.
        {{"pt_PT"}, "pt_BR"},
        {{"pt"}, "pt_BR"},
        // The first that a translation serves, in the user's order.
        {{"it_IT", "es_MX", "de_DE"}, "es"},
        {{"C.UTF-8", "POSIX", "fr_FR"}, "fr"},
        {{"C"}, "en"},
        {{"ja_JP.UTF-8"}, "en"},
        {{}, "en"},
        {{"en_GB"}, "en"},
    };
    for (const auto& c : cases) {
        // front() must not be called on an empty list, which is one of the rows.
        SCOPED_TRACE(c.user.empty() ? std::string("(none)") : c.user.front());
        EXPECT_EQ(language_to_use("system", c.user), c.spoken);
    }
    // A chosen language is that one, whatever the system's.
    EXPECT_EQ(language_to_use("fr", {"de_DE"}), "fr");
    // A chosen code that is not shipped gives English; the user's German is consulted only for
    // "system".
    EXPECT_EQ(language_to_use("xx", {"de_DE"}), "en");
}

// Core's sentences without a translator are their English sources, places filled.
TEST(Translation, WithoutACatalogueTextsAreTheirSources) {
    EXPECT_EQ(tr("Settings saved."), "Settings saved.");
    EXPECT_EQ(trc("File menu", "E&xit"), "E&xit");
    // trn picks the form but leaves the place unfilled; trn_format below does both.
    EXPECT_EQ(trn("{count} download", "{count} downloads", 1), "{count} download");
    EXPECT_EQ(trn_format("{count} download", "{count} downloads", 3, fmt::arg("count", 3)),
              "3 downloads");
    // The arguments are given in another order than the places, which are matched by name.
    EXPECT_EQ(
        tr_format("Saved to {path}: {title}.", fmt::arg("title", "Intro"), fmt::arg("path", "/m")),
        "Saved to /m: Intro.");
}

TEST(Translation, ACatalogueIsUsedAndATranslationWhosePlacesDoNotFitGivesTheSource) {
    {
        // The context and the text of a menu entry are joined by the character \004 into one key.
        // An octal escape takes at most three digits, so the E after it stays a letter.
        const test::ScopedCatalogue catalogue(
            {
                {"Saved to {path}: {title}.", "{title} liegt in {path}."},
                {"Broken {title}.", "Kaputt {titel}."},
                {"File menu\004E&xit", "&Beenden"},
            },
            {{"{count} download", {"{count} Download", "{count} Downloads"}}},
            test::ScopedCatalogue::Plain::InEveryContext);
        // The translation names the places in the opposite order, and each still gets its own
        // value.
        EXPECT_EQ(tr_format("Saved to {path}: {title}.", fmt::arg("title", "Intro"),
                            fmt::arg("path", "/m")),
                  "Intro liegt in /m.");
        // The translation asks for {titel}, which no argument supplies, so the English source is
        // filled instead.
        EXPECT_EQ(tr_format("Broken {title}.", fmt::arg("title", "Intro")), "Broken Intro.");
        EXPECT_EQ(trc("File menu", "E&xit"), "&Beenden");
        // The same text in another menu is another entry of the catalogue.
        EXPECT_EQ(trc("Edit menu", "E&xit"), "E&xit");
        EXPECT_EQ(trn_format("{count} download", "{count} downloads", 2, fmt::arg("count", 2)),
                  "2 Downloads");
        EXPECT_EQ(tr("Not in the catalogue."), "Not in the catalogue.");
    }
    // The catalogue's scope has ended, and the source text is back.
    EXPECT_EQ(trc("File menu", "E&xit"), "E&xit");
}

}  // namespace
}  // namespace tavisk
