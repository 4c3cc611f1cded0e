#pragma once

#include <string>
#include <string_view>

#include "app/core/updater.h"

// How a manifest proves it comes from the maker. The manifest carries `sha256` (the archive's
// SHA-256, 64 hexadecimal digits) and `signature` (base64 of the 64-byte Ed25519 signature of
// signed_message). Signing the checksum together with the version ties one archive to one
// version, so a valid signature can be neither moved to another archive nor replayed to offer
// an old release as new.
namespace tavisk::update {

// "tavisk-update\n{version}\n{sha256 in lower case}\n", as UTF-8.
std::string signed_message(std::string_view version, std::string_view sha256);

// The text form of a manifest value: a string as it stands, anything else as compact JSON (a
// number in its shortest decimal form).
std::string text_form(const Json& value);

// True when signature_base64 is a valid Ed25519 signature of message under public_key_base64
// (the raw 32-byte key). A key or signature that does not decode is simply not valid.
bool verify_signature(std::string_view message, std::string_view signature_base64,
                      std::string_view public_key_base64);

}  // namespace tavisk::update
