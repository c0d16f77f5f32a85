// descifrarTexto: the AES-256 key built from the deployment's text, reversed in groups of four,
// the ERP's base64 rules, and the failures of a payload that does not hold what it says.
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include "data/data_module.h"
#include "erp/text_decryption.h"
#include "log_folder.h"
#include "platform/text/base64.h"
#include "platform/text/encoding.h"

namespace {

// Each pair of digits becomes one raw byte, so "8e" gives 0x8E. The bound i + 1 < size drops an
// odd last digit instead of reading a half pair.
std::string fromHex(std::string_view hex) {
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    return out;
}

// Swaps the outer and the inner bytes of each full group, so 00 01 02 03 becomes 03 02 01 00; a
// tail shorter than four stays as it is. Applied twice it gives the input back, so the tests can
// use it in both directions, from clave to AES key and from AES key to clave.
std::string reversedInFours(std::string key) {
    for (std::size_t i = 0; i + 3 < key.size(); i += 4)
        std::swap(key[i], key[i + 3]), std::swap(key[i + 1], key[i + 2]);
    return key;
}

// Lowest byte first: 17 gives 11 00 00 00. The braces build the string from a list of characters,
// so zero bytes are kept instead of ending it.
std::string lengthPrefix(std::uint32_t n) {
    return {static_cast<char>(n & 0xFF), static_cast<char>(n >> 8 & 0xFF), static_cast<char>(n >> 16 & 0xFF),
            static_cast<char>(n >> 24 & 0xFF)};
}

// The test's own encryption: standard AES-256-ECB, zero-filled blocks.
std::string encrypt(const std::string& aesKey, std::string plain) {
    // Rounds up to whole blocks, 33 bytes to 48, while 16 stays 16. With padding off, OpenSSL
    // fails at the final step on a partial block.
    plain.resize((plain.size() + 15) / 16 * 16, '\0');
    std::string out(plain.size() + 16, '\0');
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int n = 0, m = 0;
    EVP_EncryptInit_ex(ctx, EVP_aes_256_ecb(), nullptr, reinterpret_cast<const unsigned char*>(aesKey.data()), nullptr);
    // OpenSSL pads by default and would add a whole block after data that already fills its
    // blocks. The setting belongs after the init call, which sets up the context.
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &n,
                      reinterpret_cast<const unsigned char*>(plain.data()), static_cast<int>(plain.size()));
    EVP_EncryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(out.data()) + n, &m);
    EVP_CIPHER_CTX_free(ctx);
    out.resize(static_cast<std::size_t>(n + m));
    return out;
}

// Gives the message of a std::runtime_error, or a fixed text when nothing is thrown, so a missing
// failure shows up as a plain mismatch. Exceptions of other kinds pass through to the test
// framework.
std::string failure(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "no failure";
}

TEST(DescifrarTexto, Fips197VectorThroughTheReversedKey) {
    // The standard key is handed over already reversed, so the result is right only if
    // descifrarTexto reverses it back. The expected bytes go through cp1252ToUtf8 because the
    // function returns UTF-8.
    const std::string fipsKey = fromHex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
    const std::string payload = lengthPrefix(16) + fromHex("8ea2b7ca516745bfeafc49904b496089");
    std::string plain = erp::descifrarTexto(text::base64Encode(payload), reversedInFours(fipsKey));
    EXPECT_EQ(plain, text::cp1252ToUtf8(fromHex("00112233445566778899aabbccddeeff")));
}

TEST(DescifrarTexto, KeyFromTheFirstSixCharacters) {
    // Six characters, each followed by a zero byte, make 12 bytes, and 20 more zeros fill the 32
    // of an AES-256 key. The explicit 12 keeps the literal from ending at its first zero.
    EXPECT_EQ(erp::descifradoClave("ABCDEFGH1234"), std::string("A\0B\0C\0D\0E\0F\0", 12) + std::string(20, '\0'));
    EXPECT_EQ(erp::descifradoClave("ABCDEFZZZZZZ"), erp::descifradoClave("ABCDEFGH1234"));
    // Ñ takes two bytes in UTF-8 but one in Windows-1252, 0xD1, and it is that single byte that
    // enters the key.
    EXPECT_EQ(erp::descifradoClave("ÑBCDEFGH1234").substr(0, 2), std::string("\xD1\0", 2));
}

TEST(DescifrarTexto, PayloadsBuiltByTheTest) {
    const std::string clave = erp::descifradoClave("KEMPERUR2024");
    const std::string aesKey = reversedInFours(clave);
    // 33 bytes in Windows-1252: three blocks, the last one mostly zeros cut by the length.
    const std::string secret = "Contraseña de la llave: 12345678a";
    const std::string cp1252 = text::utf8ToCp1252(secret);
    // The prefix counts Windows-1252 bytes before zero filling: 33 here, although the blocks take
    // 48 and the UTF-8 text has 34.
    std::string body = lengthPrefix(static_cast<std::uint32_t>(cp1252.size())) + encrypt(aesKey, cp1252);
    std::string b64 = text::base64Encode(body);

    struct Case {
        std::string name, input, expected;
    } cases[] = {
        {"plain", b64, secret},
        {"line breaks and padding are skipped", b64.substr(0, 10) + "\r\n" + b64.substr(10) + "==", secret},
        {"length zero", text::base64Encode(lengthPrefix(0) + encrypt(aesKey, "x")), ""},
    };
    for (const auto& c : cases) EXPECT_EQ(erp::descifrarTexto(c.input, clave), c.expected) << c.name;
}

TEST(DescifrarTexto, FailingInputs) {
    const std::string clave = erp::descifradoClave("KEMPERUR2024");
    // Three characters fill one block of 16 bytes, so 17 is the smallest length that goes beyond
    // the data.
    const std::string block = encrypt(reversedInFours(clave), "abc");
    // In the 4k+1 case, 4 + 16 bytes take 27 base64 characters without padding; "AB" makes them
    // 29, which is 4 * 7 + 1.
    struct Case {
        std::string name, input, message;
    } cases[] = {
        {"empty", "", "El texto cifrado no es válido: no contiene su longitud."},
        {"three bytes", text::base64Encode("abc"), "El texto cifrado no es válido: no contiene su longitud."},
        {"cleaned length 4k+1 decodes nothing", text::base64Encode(lengthPrefix(3) + block) + "AB",
         "El texto cifrado no es válido: no contiene su longitud."},
        {"negative length", text::base64Encode(lengthPrefix(0xFFFFFFFF) + block),
         "El texto cifrado no es válido: la longitud -1 no corresponde a sus datos."},
        {"length beyond the data", text::base64Encode(lengthPrefix(17) + block),
         "El texto cifrado no es válido: la longitud 17 no corresponde a sus datos."},
    };
    for (const auto& c : cases) EXPECT_EQ(failure([&] { erp::descifrarTexto(c.input, clave); }), c.message) << c.name;
}

TEST(DescifrarTexto, TheDeploymentTextComesFromConexionIni) {
    zq::test::LogFolder folder;
    const std::string payload =
        text::base64Encode(lengthPrefix(5) + encrypt(reversedInFours(erp::descifradoClave("KEMPERUR2024")), "clave"));
    const std::string missing =
        "No se ha configurado el texto de cifrado de 12 caracteres (Conexion.ini, sección CIFRADO, clave TEXTO).";
    EXPECT_EQ(failure([&] { data::TfrmDataModule::descifrarTexto(payload); }), missing);
    // KEMPER would give the same key as the full text, since only six characters enter it, so this
    // failure can come only from the rule of 12 characters.
    folder.write("Conexion.ini", "[CIFRADO]\r\nTEXTO=KEMPER\r\n");
    EXPECT_EQ(failure([&] { data::TfrmDataModule::descifrarTexto(payload); }), missing);
    folder.write("Conexion.ini", "[CONEXION]\r\nDATOS=/x/\r\n[CIFRADO]\r\nTEXTO=KEMPERUR2024\r\n");
    EXPECT_EQ(data::TfrmDataModule::descifrarTexto(payload), "clave");
}

}  // namespace
