/*
 * Moves tag values between a Metadata map and text fields. The way back asks only for the keys in
 * METADATA_FIELDS, so other keys of an earlier map are not carried over.
 */
#include "app/core/metadata_form.h"

#include "app/utils/unicode.h"

namespace tavisk {

std::string metadata_field_text(const Metadata& metadata, std::string_view key) {
    const auto found = metadata.find(std::string(key));
    return found != metadata.end() ? found->second : std::string();
}

Metadata metadata_from_fields(const std::function<std::string(std::string_view key)>& field_text) {
    Metadata metadata;
    for (const MetadataField& field : METADATA_FIELDS) {
        metadata[std::string(field.key)] = unicode::strip_space(field_text(field.key));
    }
    return metadata;
}

}  // namespace tavisk
