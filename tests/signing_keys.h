/*
 * Makes a throwaway Ed25519 key in memory, signs messages with it and gives its public half as
 * base64 text. The KeyPtr from make_key owns the key; the other functions only borrow the raw
 * pointer, so it must outlive each call.
 */
#pragma once

// Ed25519 keys and signatures made at test time, for the update's signature checks.

#include <cstddef>
#include <memory>
#include <openssl/evp.h>
#include <stdexcept>
#include <string>

namespace tavisk::test {

using KeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

inline KeyPtr make_key() {
    KeyPtr key(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"), &EVP_PKEY_free);
    if (!key) {
        throw std::runtime_error("cannot make an Ed25519 key");
    }
    return key;
}

inline std::string base64(const std::string& bytes) {
    // Four characters for each started group of three bytes, plus one for the NUL that
    // EVP_EncodeBlock writes: 32 bytes need 4 * 11 + 1 = 45.
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                       reinterpret_cast<const unsigned char*>(bytes.data()),
                                       static_cast<int>(bytes.size()));
    // The returned length leaves out the NUL, so 32 bytes end as 44 characters.
    out.resize(static_cast<std::size_t>(length));
    return out;
}

inline std::string public_key_base64(EVP_PKEY* key) {
    std::string raw(32, '\0');
    std::size_t length = raw.size();
    EVP_PKEY_get_raw_public_key(key, reinterpret_cast<unsigned char*>(raw.data()), &length);
    return base64(raw);
}

// The signature's 64 bytes as they are.
inline std::string sign_raw(EVP_PKEY* key, const std::string& message) {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                    &EVP_MD_CTX_free);
    std::string signature(64, '\0');
    std::size_t length = signature.size();
    // The digest stays null because Ed25519 does its own hashing, and it signs the whole message
    // in one call, not in pieces.
    if (EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key) != 1 ||
        EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
                       reinterpret_cast<const unsigned char*>(message.data()),
                       message.size()) != 1) {
        throw std::runtime_error("cannot sign");
    }
    return signature;
}

}  // namespace tavisk::test
