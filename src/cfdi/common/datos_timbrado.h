// The twelve values read back from a stamped fiscal document, which the PDF rendering prints.
#pragma once

#include <string>

namespace cfdi {

struct DatosTimbrado {
    std::string gSelloDigital;   // the issuer's seal
    std::string gCertificado;    // the issuer's certificate (base64), trimmed
    std::string gNoCertificado;  // its number, trimmed
    std::string gFechaXml;       // the document's date
    std::string gRfcEmisor;
    std::string gRfcReceptor;
    std::string gCadenaOriginalTimbre;  // the stamp's cadena original
    std::string gUUID;                  // the stamp's folio
    std::string gSelloSat;
    std::string gCertificadoSAT;  // the number of the tax authority's certificate
    std::string gFechaTimbrado;
    std::string gSelloCFD;  // the issuer's seal as the stamp repeats it
};

}  // namespace cfdi
