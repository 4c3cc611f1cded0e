#pragma once

#include <cstdint>
#include <fmt/format.h>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Every text a user sees or hears passes through here. Core knows no toolkit: the window puts a
// Translator in place at start-up, filled from its catalogues, and until then (and in core's
// tests) every text is its English source.
//
// Marked for extraction (make pot) by these names: tr, trn, trc, tr_format and trn_format take
// their texts as written; N_ marks a text in a table that is translated where it is shown.
namespace tavisk {

class Translator {
  public:
    virtual ~Translator() = default;
    // Empty when the catalogue has no translation; context may be empty.
    virtual std::string text(std::string_view context, std::string_view source) const = 0;
    virtual std::string plural(std::string_view one, std::string_view many,
                               std::uint64_t count) const = 0;
};

// Called once, before any thread that shows text starts; the translator lives to the end. Tests
// put theirs in place and take it away again (nullptr).
void set_translator(std::unique_ptr<const Translator> translator);

std::string tr(std::string_view source);
// The same source text may need two translations in two places: an accelerator of a menu item
// is unique within its menu (the context names it, "File menu").
std::string trc(std::string_view context, std::string_view source);
// "1 download", "3 downloads": the catalogue's plural forms choose.
std::string trn(std::string_view one, std::string_view many, std::uint64_t count);

// A translated sentence with its places filled, "{title}" by name: a translation may put them
// in any order. A translation whose places do not fit (which the catalogue check refuses) gives
// the English sentence rather than none.
template <typename... Args>
std::string tr_format(std::string_view source, Args&&... args) {
    try {
        return fmt::format(fmt::runtime(tr(source)), std::forward<Args>(args)...);
    } catch (const fmt::format_error&) {
        return fmt::format(fmt::runtime(source), std::forward<Args>(args)...);
    }
}

template <typename... Args>
std::string trn_format(std::string_view one, std::string_view many, std::uint64_t count,
                       Args&&... args) {
    try {
        return fmt::format(fmt::runtime(trn(one, many, count)), std::forward<Args>(args)...);
    } catch (const fmt::format_error&) {
        return fmt::format(fmt::runtime(count == 1 ? one : many), std::forward<Args>(args)...);
    }
}

}  // namespace tavisk

// Marks a text for extraction only.
#ifndef N_
#define N_(text) text
#endif
