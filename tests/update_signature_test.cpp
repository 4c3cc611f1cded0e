// The update's digest and signature checks against the crypto library the program is linked
// with. The Windows build links a libcrypto cut down to what these need, and the updater's own
// suite does not run there, so these are what tell that nothing they need was cut.
#include "app/core/update_signature.h"

#include <cstddef>
#include <gtest/gtest.h>
#include <memory>
#include <openssl/evp.h>
#include <stdexcept>
#include <string>

#include "app/core/https_transfer.h"

#include "signing_keys.h"

namespace tavisk::update {
namespace {

using test::base64;
using test::KeyPtr;
using test::make_key;
using test::public_key_base64;
using test::sign_raw;

std::string from_hex(const std::string& hex) {
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return out;
}

TEST(UpdateSignatureTest, AcceptsTheMakersSignatureOfThatMessageOnly) {
    const KeyPtr key = make_key();
    const KeyPtr other = make_key();
    const std::string digest(64, 'a');
    const std::string message = signed_message("2.0", digest);
    const std::string signature = sign_raw(key.get(), message);
    const std::string public_key = public_key_base64(key.get());

    EXPECT_TRUE(verify_signature(message, base64(signature), public_key));

    EXPECT_FALSE(verify_signature(signed_message("2.1", digest), base64(signature), public_key));
    std::string damaged = signature;
    damaged[10] = static_cast<char>(damaged[10] ^ 0x01);
    EXPECT_FALSE(verify_signature(message, base64(damaged), public_key));
    EXPECT_FALSE(verify_signature(message, base64(signature), public_key_base64(other.get())));
    EXPECT_FALSE(verify_signature(message, base64(signature.substr(0, 63)), public_key));
    EXPECT_FALSE(verify_signature(message, "@@@@", public_key));
    EXPECT_FALSE(verify_signature(message, base64(signature), base64(std::string(31, 'k'))));
}

// RFC 8032's first Ed25519 test vector (the empty message), made by another implementation.
TEST(UpdateSignatureTest, AcceptsThePublishedTestVector) {
    const std::string public_key =
        from_hex("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
    const std::string signature = from_hex(
        "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e3970"
        "1cf9b46bd25bf5f0595bbe24655141438e7a100b");
    EXPECT_TRUE(verify_signature("", base64(signature), base64(public_key)));
    EXPECT_FALSE(verify_signature("x", base64(signature), base64(public_key)));
}

// FIPS 180-2's examples, fed whole and in pieces as a download arrives.
TEST(Sha256Test, GivesTheStandardsDigestsWholeOrInPieces) {
    const struct {
        std::string message;
        std::string digest;
    } cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    };
    for (const auto& c : cases) {
        net::Sha256 whole;
        ASSERT_TRUE(whole.ok());
        whole.update(c.message);
        EXPECT_EQ(whole.hex(), c.digest) << c.message;

        net::Sha256 pieces;
        for (const char byte : c.message) {
            pieces.update(std::string(1, byte));
        }
        EXPECT_EQ(pieces.hex(), c.digest) << c.message;
    }

    net::Sha256 million;
    const std::string block(1000, 'a');
    for (int i = 0; i < 1000; ++i) {
        million.update(block);
    }
    EXPECT_EQ(million.hex(), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

}  // namespace
}  // namespace tavisk::update
