/*
 * Loads the issuer's certificate and private key and signs cadenas with them. AbrirSellos stops at
 * the first step that fails, with the reason in Error, and fills Sellos only once the key is known
 * to match the certificate. SellaFactura needs that loaded pair and checks the validity period on
 * each signature.
 */
#include "cfdi/common/seal.h"

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "cfdi/common/errors.h"
#include "platform/text/base64.h"
#include "platform/text/encoding.h"
#include "platform/text/strings.h"

namespace cfdi {
namespace {

// The file's bytes, or nullopt with the reason in `error`.
std::optional<std::string> readFile(std::string_view path, std::string& error) {
    // With an error_code the check reports a failed lookup as false instead of throwing. A
    // directory is refused here too.
    std::error_code ec;
    const std::filesystem::path p{std::string(path)};
    if (!std::filesystem::is_regular_file(p, ec)) {
        error = "No existe el archivo " + std::string(path) + ".";
        return std::nullopt;
    }
    std::ifstream in(p, std::ios::binary);
    if (!in) {
        error = "No se puede leer el archivo " + std::string(path) + ".";
        return std::nullopt;
    }
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

text::DateTime utcNow() {
    std::time_t t = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm tm{};
    gmtime_r(&t, &tm);
    // tm counts years from 1900 and months from 0, so 124 and 0 stand for January 2024.
    return {{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday}, {tm.tm_hour, tm.tm_min, tm.tm_sec, 0}};
}

}  // namespace

bool AbrirSellos(std::string_view PathCert, std::string_view PathKey, std::string_view Password, Sellos& sellos,
                 std::string& Error) {
    // Released before anything can fail, so that after a failed opening SellaFactura raises
    // instead of signing with the previous issuer's key.
    sellos.gCertVerif.reset();
    auto cer = readFile(PathCert, Error);
    if (!cer) return false;
    auto key = readFile(PathKey, Error);
    if (!key) return false;

    std::optional<crypto::Certificate> certificate;
    try {
        certificate.emplace(crypto::Certificate::load(*cer));
    } catch (const crypto::Error&) {
        Error = "El archivo " + std::string(PathCert) + " no contiene un certificado válido.";
        return false;
    }
    std::optional<crypto::PrivateKey> privateKey;
    try {
        privateKey.emplace(crypto::PrivateKey::loadEncryptedPkcs8(*key, Password));
    } catch (const crypto::Error& e) {
        Error = e.kind() == crypto::Error::Kind::Unsupported
                    ? "La llave privada no es una llave RSA."
                    : "La contraseña de la llave privada es incorrecta o la llave no es PKCS#8.";
        return false;
    }
    if (!privateKey->matches(*certificate)) {
        Error = "La llave privada no corresponde al certificado.";
        return false;
    }

    // Both texts are taken while the local certificate is still whole; the emplace below moves it
    // away.
    sellos.gCertificado = text::base64Encode(certificate->der());
    // Each Latin-1 byte becomes one character, so the length check below counts serial bytes even
    // if one is above 127.
    sellos.gNoCertificado = text::latin1ToUtf8(certificate->serialBytes());
    sellos.gCertVerif.emplace(CertificadoSellos{std::move(*certificate), std::move(*privateKey)});
    // This is a warning on a successful load, so callers must judge by the return value and not by
    // whether Error is empty.
    if (text::characters(text::trim(sellos.gNoCertificado)).size() != 20) Error = "Número de Serie (longitud <> 20)  ";
    return true;
}

std::string SellaFactura(const Sellos& sellos, std::string_view CadOriginal) {
    if (!sellos.gCertVerif) throw CfdiError("No se han abierto el certificado y la llave privada del emisor.");
    if (!sellos.gCertVerif->certificado.validAt(utcNow()))
        throw CfdiError("El certificado del emisor no está vigente.");
    return text::base64Encode(sellos.gCertVerif->llave.signSha256(CadOriginal));
}

}  // namespace cfdi
