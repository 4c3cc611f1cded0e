#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "app/core/metadata.h"

// The metadata dialog's form without its controls: what a field shows and what Save keeps.
namespace tavisk {

// The text the field for key shows: its value in metadata, or "" when the key is missing.
std::string metadata_field_text(const Metadata& metadata, std::string_view key);

// All nine keys of METADATA_FIELDS, each with the text field_text gives for it trimmed of white
// space at both ends; blank fields are kept as "" so the caller sees every key.
Metadata metadata_from_fields(const std::function<std::string(std::string_view key)>& field_text);

}  // namespace tavisk
