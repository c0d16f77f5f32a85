/*
 * Decrypts Base64 texts that hold a four-byte length followed by AES-256 blocks in ECB mode. The
 * one-argument call loads the configured text on each use, derives a key from it and hands both to
 * the two-argument call. That one decodes, splits off the length, reorders the key bytes,
 * decrypts, cuts the result and converts it from Windows-1252 to UTF-8. Unusable input or
 * configuration raises std::runtime_error.
 */
#include "erp/text_decryption.h"

#include <cstdint>
#include <stdexcept>

#include "erp/conexion.h"
#include "platform/crypto/crypto.h"
#include "platform/text/base64.h"
#include "platform/text/encoding.h"
#include "platform/text/ini.h"
#include "platform/text/strings.h"

namespace erp {
namespace {

bool isBase64Char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

std::string decodeBase64(std::string_view str) {
    std::size_t n = 0;
    for (char c : str) n += isBase64Char(c);
    // Padding and line breaks are not counted. One character left over carries only 6 bits, less
    // than a byte, so the text is refused as empty and descifrarTexto then reports the lack of a
    // length.
    if (n % 4 == 1) return {};
    return text::base64Decode(str);
}

// UTF-16 code units of a UTF-8 text, as many as `count` at most.
std::u16string utf16Units(std::string_view utf8, std::size_t count) {
    std::u16string out;
    // The loop below reads continuation bytes without checking the end, so it depends on complete
    // sequences.
    std::string valid = text::toValidUtf8(utf8);
    for (std::size_t i = 0; i < valid.size() && out.size() < count;) {
        auto b = static_cast<unsigned char>(valid[i]);
        int len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
        char32_t cp = len == 1 ? b : len == 2 ? b & 0x1F : len == 3 ? b & 0x0F : b & 0x07;
        for (int k = 1; k < len; ++k) cp = cp << 6 | (static_cast<unsigned char>(valid[i + k]) & 0x3F);
        i += len;
        if (cp >= 0x10000) {
            // Splits into a surrogate pair: U+1F600 leaves 0xF600, which gives D83D and DE00. When
            // only one place is left, just the first half is kept.
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            if (out.size() < count) out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
    }
    return out;
}

}  // namespace

std::string descifradoClave(std::string_view texto) {
    // Six units at most fill bytes 0 to 11, low byte first, so "A" gives 41 00; the remaining
    // bytes stay zero.
    std::string key(32, '\0');
    std::u16string units = utf16Units(texto, 6);
    for (std::size_t i = 0; i < units.size(); ++i) {
        key[2 * i] = static_cast<char>(units[i] & 0xFF);
        key[2 * i + 1] = static_cast<char>(units[i] >> 8);
    }
    return key;
}

std::string descifrarTexto(std::string_view str, std::string_view clave) {
    std::string buffer = decodeBase64(str);
    if (buffer.size() < 4) throw std::runtime_error("El texto cifrado no es válido: no contiene su longitud.");
    // The length is stored low byte first: 05 00 00 00 means 5.
    std::int32_t length =
        static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<unsigned char>(buffer[0])) |
                                  static_cast<std::uint32_t>(static_cast<unsigned char>(buffer[1])) << 8 |
                                  static_cast<std::uint32_t>(static_cast<unsigned char>(buffer[2])) << 16 |
                                  static_cast<std::uint32_t>(static_cast<unsigned char>(buffer[3])) << 24);
    std::string cipher = buffer.substr(4);
    // A short last block is decrypted with zeros after it; the length cuts the excess.
    cipher.resize((cipher.size() + 15) / 16 * 16, '\0');
    std::string key(clave);
    // Reverses the bytes within each group of four, so 41 00 42 00 becomes 00 42 00 41. A caller
    // passing its own key must supply it in the order before this swap.
    for (std::size_t i = 0; i + 3 < key.size(); i += 4) {
        std::swap(key[i], key[i + 3]);
        std::swap(key[i + 1], key[i + 2]);
    }
    std::string plain = crypto::aes256EcbDecrypt(key, cipher);
    // A prefix with its top bit set reads as negative. The upper limit is the padded size: 20
    // cipher bytes are filled to 32, so lengths up to 32 pass.
    if (length < 0 || static_cast<std::size_t>(length) > plain.size())
        throw std::runtime_error("El texto cifrado no es válido: la longitud " + std::to_string(length) +
                                 " no corresponde a sus datos.");
    // Cut before converting, because the length counts Windows-1252 bytes and UTF-8 may need more.
    return text::cp1252ToUtf8(std::string_view(plain).substr(0, static_cast<std::size_t>(length)));
}

std::string descifrarTexto(std::string_view str) {
    std::string texto = text::IniFile::load(conexionIniPath()).read("CIFRADO", "TEXTO");
    // Checked here because descifradoClave accepts a text of any length and would leave the
    // unfilled bytes zero.
    if (text::characters(texto).size() != 12)
        throw std::runtime_error(
            "No se ha configurado el texto de cifrado de 12 caracteres (Conexion.ini, sección CIFRADO, clave TEXTO).");
    return descifrarTexto(str, descifradoClave(texto));
}

}  // namespace erp
