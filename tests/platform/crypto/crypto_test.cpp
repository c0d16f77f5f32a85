// Certificates, encrypted PKCS#8 keys, RSA-SHA256 signatures and AES-256-ECB, checked against
// the tax authority's published test certificate, keys the tests make, and the FIPS-197 vector.
#include <gtest/gtest.h>

#include "platform/crypto/crypto.h"
#include "platform/text/base64.h"
#include "support/files.h"
#include "support/test_certificates.h"

namespace {

using crypto::Certificate;
using crypto::Error;
using crypto::PrivateKey;

std::string fromHex(std::string_view hex) {
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    return out;
}

Error::Kind kindOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const Error& e) {
        return e.kind();
    }
    ADD_FAILURE() << "no crypto::Error";
    return Error::Kind::Operation;
}

class CsdTest : public ::testing::Test {
protected:
    std::string cer_ = zq::test::readFixture("cfdi/certs/EKU9003173C9.cer");
    std::string key_ = zq::test::readFixture("cfdi/certs/EKU9003173C9.key");
};

TEST_F(CsdTest, PublishedTestCertificate) {
    Certificate cert = Certificate::load(cer_);
    EXPECT_EQ(cert.serialBytes(), "30001000000500003416");
    EXPECT_EQ(cert.der(), cer_);
    EXPECT_EQ(text::base64Encode(cert.der()).substr(0, 40), "MIIFsDCCA5igAwIBAgIUMzAwMDEwMDAwMDA1MDAw");
    EXPECT_LT(cert.notBefore(), cert.notAfter());
    EXPECT_EQ(cert.notAfter().date.year, 2027);
    EXPECT_TRUE(cert.validAt(cert.notBefore()));
    EXPECT_FALSE(cert.validAt({{cert.notAfter().date.year + 1, 1, 1}, {}}));

    PrivateKey key = PrivateKey::loadEncryptedPkcs8(key_, "12345678a");
    EXPECT_TRUE(key.matches(cert));
}

TEST_F(CsdTest, SignaturesAreDeterministicAndVerify) {
    Certificate cert = Certificate::load(cer_);
    PrivateKey key = PrivateKey::loadEncryptedPkcs8(key_, "12345678a");
    const std::string cadena = "||3.3|A|1|2019-01-01T00:00:00|Señor Núñez||";
    std::string a = key.signSha256(cadena);
    EXPECT_EQ(a.size(), 256u);
    EXPECT_EQ(key.signSha256(cadena), a);
    EXPECT_TRUE(crypto::verifySha256(cert, cadena, a));
    EXPECT_FALSE(crypto::verifySha256(cert, cadena + " ", a));
    EXPECT_FALSE(crypto::verifySha256(cert, cadena, "garbage"));
}

TEST_F(CsdTest, RefusedKeysAndCertificates) {
    auto made = zq::test::makeTestCertificate();
    struct Case {
        const char* name;
        std::function<void()> load;
        Error::Kind kind;
    } cases[] = {
        {"wrong password", [&] { PrivateKey::loadEncryptedPkcs8(key_, "12345678b"); }, Error::Kind::KeyDecrypt},
        {"empty password", [&] { PrivateKey::loadEncryptedPkcs8(key_, ""); }, Error::Kind::KeyDecrypt},
        {"certificate as key", [&] { PrivateKey::loadEncryptedPkcs8(cer_, "12345678a"); }, Error::Kind::KeyDecrypt},
        {"empty key", [&] { PrivateKey::loadEncryptedPkcs8("", "12345678a"); }, Error::Kind::KeyDecrypt},
        {"public key PEM", [&] { PrivateKey::loadEncryptedPkcs8(made.publicKeyPem, "12345678a"); },
         Error::Kind::KeyDecrypt},
        {"key as certificate", [&] { Certificate::load(key_); }, Error::Kind::Format},
        {"empty certificate", [&] { Certificate::load(""); }, Error::Kind::Format},
        {"broken PEM", [&] { Certificate::load("-----BEGIN CERTIFICATE-----\nAAAA\n"); }, Error::Kind::Format},
    };
    for (const auto& c : cases) EXPECT_EQ(kindOf(c.load), c.kind) << c.name;
}

TEST(TestCertificates, PemAndDerAgreeAndAnotherKeyDoesNotMatch) {
    auto made = zq::test::makeTestCertificate({.serial = "123", .validFromDays = -30, .validToDays = -1});
    Certificate der = Certificate::load(made.certificateDer);
    Certificate pem = Certificate::load(made.certificatePem);
    EXPECT_EQ(der.der(), pem.der());
    EXPECT_EQ(der.serialBytes(), "123");

    PrivateKey fromDer = PrivateKey::loadEncryptedPkcs8(made.keyPkcs8Der, "12345678a");
    PrivateKey fromPem = PrivateKey::loadEncryptedPkcs8(made.keyPkcs8Pem, "12345678a");
    EXPECT_TRUE(fromDer.matches(der));
    EXPECT_EQ(fromDer.signSha256("x"), fromPem.signSha256("x"));

    // Expired a day ago.
    EXPECT_LT(der.notAfter(), text::now());
    Certificate csd = Certificate::load(zq::test::readFixture("cfdi/certs/EKU9003173C9.cer"));
    EXPECT_FALSE(fromDer.matches(csd));
}

TEST(Aes, Fips197Aes256VectorAndBlockRules) {
    const std::string key = fromHex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
    const std::string cipher = fromHex("8ea2b7ca516745bfeafc49904b496089");
    EXPECT_EQ(crypto::aes256EcbDecrypt(key, cipher), fromHex("00112233445566778899aabbccddeeff"));
    EXPECT_EQ(crypto::aes256EcbDecrypt(key, cipher + cipher).size(), 32u);
    EXPECT_EQ(crypto::aes256EcbDecrypt(key, ""), "");
    EXPECT_EQ(kindOf([&] { crypto::aes256EcbDecrypt(key, cipher.substr(0, 15)); }), Error::Kind::Operation);
    EXPECT_EQ(kindOf([&] { crypto::aes256EcbDecrypt(key.substr(0, 16), cipher); }), Error::Kind::Operation);
}

}  // namespace
