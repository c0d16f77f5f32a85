// The issuer's seal, shared by both invoicing engines: the certificate and private key files
// (the CSD the tax authority issues: certificate DER, key as encrypted PKCS#8) are loaded and
// checked together, and a cadena original is signed with RSA-SHA256 into base64.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/crypto/crypto.h"

namespace cfdi {

// The loaded certificate with the private key that belongs to it.
struct CertificadoSellos {
    crypto::Certificate certificado;
    crypto::PrivateKey llave;
};

// What AbrirSellos leaves: the certificate and its key, the certificate in base64 (one line)
// and its number, the serial's bytes as characters (20 digits for a CSD).
struct Sellos {
    std::optional<CertificadoSellos> gCertVerif;
    std::string gCertificado;
    std::string gNoCertificado;
};

// Loads the two files (paths as given) with the key's password. True when both load and the
// key is the certificate's; `sellos` then holds them. False with the reason in `Error`, the
// previous certificate released and the texts kept: a file that is missing or unreadable, no
// certificate in the certificate file, "La contraseña de la llave privada es incorrecta o la
// llave no es PKCS#8.", "La llave privada no corresponde al certificado.". A number that is
// not 20 characters long still loads, with "Número de Serie (longitud <> 20)  " in `Error`.
// The password never appears in a message.
bool AbrirSellos(std::string_view PathCert, std::string_view PathKey, std::string_view Password, Sellos& sellos,
                 std::string& Error);

// The base64 RSA-SHA256 signature of the cadena's UTF-8 bytes. Throws CfdiError when no
// certificate is loaded, or "El certificado del emisor no está vigente." outside its validity
// period (checked here, where a seal is made, not where the files are opened).
std::string SellaFactura(const Sellos& sellos, std::string_view CadOriginal);

}  // namespace cfdi
