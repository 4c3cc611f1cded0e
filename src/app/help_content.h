#pragma once

#include <string>

// The fixed texts of the help and about dialogs: plain text, lines separated by "\n" and ending
// with one, so that a screen reader can walk them line by line in a read-only text field.
namespace tavisk {

// Made when shown, in the language of the translations then in place.
//
// The user manual: title block, table of contents, the numbered sections and a closing block.
std::string help_content();

// Name, version, copyright, the notices of the outside components and the statement of use.
std::string about_content();

}  // namespace tavisk
