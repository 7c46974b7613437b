// Checks the cipher's wire forms against a server side computed here with OpenSSL directly: the
// modular exponentiations, the byte orders, Base64 and AES are all done without the classes under
// test, so that a byte-order mistake cannot hide behind two equal implementations agreeing.
#include "qvsdk/cipher/detail/DHEncryption.h"

#include "cipher/CipherTestSupport.h"

#include <gtest/gtest.h>

#include <openssl/bn.h>

namespace qvsdk {
namespace {

using test::Bignum;
using test::Bytes;

/// The server's half of the agreement.
struct Server {
    Bignum P = test::bignumFromHex(test::kSkip1024ModulusHex);
    Bignum G = test::bignumFromHex("02");
    Bignum privateValue{BN_new()};
    Bignum publicValue;
    Bytes iv;
    Bytes key;

    Server() {
        BN_rand(privateValue.get(), 160, BN_RAND_TOP_ONE, BN_RAND_BOTTOM_ANY);
        publicValue = test::modExp(G.get(), privateValue.get(), P.get());
    }

    std::string publicKeyWireForm() const { return test::opensslBase64(test::minimalLittleEndian(publicValue.get())); }

    /// Reads the client's "PublicKey" text and derives vector and key from the shared secret.
    void agree(const std::string& clientPublicKey) {
        const auto littleEndian = test::opensslDecodeBase64(clientPublicKey).value();
        Bignum clientValue(BN_lebin2bn(littleEndian.data(), static_cast<int>(littleEndian.size()), nullptr));
        const Bignum secret = test::modExp(clientValue.get(), privateValue.get(), P.get());
        const Bytes material = test::littleEndian(secret.get(), 128);
        iv.assign(material.begin(), material.begin() + 16);
        key.assign(material.begin() + 16, material.begin() + 48);
    }

    std::string encrypt(const std::string& text) const {
        return test::opensslBase64(test::opensslAes256Cbc(true, key, iv, test::bytesOf(text)).value());
    }

    std::optional<std::string> decrypt(const std::string& cipherText) const {
        const auto plain = test::opensslAes256Cbc(false, key, iv, test::opensslDecodeBase64(cipherText).value());
        if (!plain) {
            return std::nullopt;
        }
        return std::string(plain->begin(), plain->end());
    }
};

TEST(DHEncryptionInteropTest, ClientPublicKeyIsTwoToThePrivateValueLittleEndianWithAZeroByte) {
    const Server server;
    for (int round = 0; round < 8; ++round) {
        const auto client = DHEncryption::create();
        ASSERT_TRUE(client);
        const Bignum expected = test::modExp(server.G.get(), client->keyPair()->privateKey().valPtr(), server.P.get());
        Bytes wire = test::minimalLittleEndian(expected.get());
        wire.push_back(0x00);
        EXPECT_EQ(client->publicKeyEncoded(), test::opensslBase64(wire));
    }
}

TEST(DHEncryptionInteropTest, CredentialsTravelUnderTheKeyTheServerDerives) {
    for (int round = 0; round < 8; ++round) {
        Server server;
        const auto client = DHEncryption::create();
        server.agree(client->publicKeyEncoded());
        client->generateSecretKeyFromString(server.publicKeyWireForm());
        ASSERT_TRUE(client->pbe());
        EXPECT_EQ(Bytes(client->pbe()->iv().begin(), client->pbe()->iv().end()), server.iv);
        EXPECT_EQ(Bytes(client->pbe()->key().begin(), client->pbe()->key().end()), server.key);

        for (const std::string text : {"admin", "p\xC3\xA4sswort", "", "<Command><Name>GetViews</Name></Command>"}) {
            EXPECT_EQ(client->encrypt(text), server.encrypt(text));
            EXPECT_EQ(server.decrypt(client->encrypt(text).value()), text);
            EXPECT_EQ(client->decrypt(server.encrypt(text)), text);
        }
    }
}

}  // namespace
}  // namespace qvsdk
