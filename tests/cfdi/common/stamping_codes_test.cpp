/*
 * Holds the lookup of stamping codes to a table of exact texts, with "" expected where a code has
 * none.
 */
#include <gtest/gtest.h>

#include "cfdi/common/stamping_codes.h"

namespace {

TEST(CodigosError, GivesTheProviderTextOfAKnownCodeOnly) {
    // 304 is named inside the text of 303 yet yields "" itself, and " 702" must miss because codes
    // are matched untrimmed.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"702", "Combinación de usuario/contraseña invalida (No Aplica para Superusuario)."},
        {"303",
         "Sello no corresponde al emisor; el RFC del Certificado no es el mismo RFC del Emisor   304: Certificado "
         "revocado o caduco."},
        {"123", "CSD no está en la Lista de Contribuyentes con Obligación (SCO)."},
        {"923", "Complemento Acreditamiento de IEPS no vigente."},
        {"304", ""},
        {"000", ""},
        {"999", ""},
        {" 702", ""},
        {"", ""},
    };
    // A mismatch prints its code and the remaining rows still run.
    for (const auto& [code, text] : cases) EXPECT_EQ(cfdi::CodigosError(code), text) << code;
}

}  // namespace
