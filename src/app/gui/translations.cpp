/*
 * Connects the program's text lookups to the toolkit's message catalogues. use_language installs
 * the toolkit's translation object, tells it where to look, and loads the catalogues. Only when
 * the program's own one loads does it register ToolkitTranslator, which passes each later lookup
 * to that same object.
 */
#include "app/gui/translations.h"

#include <memory>

#include <wx/intl.h>
#include <wx/translation.h>

#include "app/app_info.h"
#include "app/config/languages.h"
#include "app/core/translation.h"
#include "app/utils/file_utils.h"
#include "app/utils/logger.h"

namespace tavisk {

namespace {

// Our catalogue through the toolkit's: the toolkit has parsed its plural forms already.
class ToolkitTranslator : public Translator {
  public:
    std::string text(std::string_view context, std::string_view source) const override {
        const wxString* found = wxTranslations::Get()->GetTranslatedString(
            wxString::FromUTF8(source.data(), source.size()), APP_PACKAGE,
            wxString::FromUTF8(context.data(), context.size()));
        return found == nullptr ? std::string() : found->utf8_string();
    }

    std::string plural(std::string_view one, std::string_view /*many*/,
                       std::uint64_t count) const override {
        // A catalogue files a plural message under its singular text, so only that is the key; the
        // count picks the form by the language's own rule.
        const wxString* found = wxTranslations::Get()->GetTranslatedString(
            wxString::FromUTF8(one.data(), one.size()), static_cast<unsigned>(count), APP_PACKAGE);
        return found == nullptr ? std::string() : found->utf8_string();
    }
};

}  // namespace

std::string use_language(const std::string& language, const std::filesystem::path& program) {
    auto* translations = new wxTranslations;
    wxTranslations::Set(translations);  // the toolkit owns it from here
    // The source texts are already in this language, so no catalogue is loaded and no translator
    // is set.
    if (language == SOURCE_LANGUAGE) {
        return language;
    }
    // The prefixes must be known before the catalogues are added below, because the lookup happens
    // then.
    for (const auto& folder : {program / "locale", program / ".." / "share" / "locale"}) {
        wxFileTranslationsLoader::AddCatalogLookupPathPrefix(
            wxString::FromUTF8(path_to_utf8(folder)));
    }
    translations->SetLanguage(wxString::FromUTF8(language));
    // The toolkit's own texts (its dialogs' buttons) come from its catalogue, which may be absent.
    translations->AddStdCatalog();
    if (!translations->AddCatalog(APP_PACKAGE)) {
        logger()->warn(
            "No catalogue for the language \"{}\" was found; the program speaks English.",
            language);
        return std::string(SOURCE_LANGUAGE);
    }
    set_translator(std::make_unique<ToolkitTranslator>());
    return language;
}

}  // namespace tavisk
