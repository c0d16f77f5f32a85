// Decryption of texts that the ERP's tools encrypt: base64 of a 32-bit little-endian length
// followed by AES-256-ECB blocks. The key is built from a 12-character text of the
// deployment ("Conexion.ini", section "CIFRADO", key "TEXTO"; there is no built-in one): the
// UTF-16LE code units of its first six characters, then zeros to 32 bytes, each group of four
// bytes reversed before it is used as a standard AES-256 key. One routine serves the data
// module and both invoicing engines.
#pragma once

#include <string>
#include <string_view>

namespace erp {

// The 32 key bytes as built from the text, before the reversal.
std::string descifradoClave(std::string_view texto);

// The plain text, read as Windows-1252 and returned as UTF-8. Base64 is read as the ERP
// writes it: characters outside the alphabet are skipped and a cleaned length of 4k+1
// decodes nothing. Throws std::runtime_error with a Spanish message when the data holds no
// length, the length is negative or beyond the decrypted data.
std::string descifrarTexto(std::string_view str, std::string_view clave);
// With the key of "Conexion.ini"; a missing or malformed "TEXTO" fails as well.
std::string descifrarTexto(std::string_view str);

}  // namespace erp
