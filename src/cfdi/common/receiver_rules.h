// The tax authority's rules on a CFDI 4.0 receiver, as the 4.0 writer applies them before writing
// (the check before sealing, document_checks.h, verifies them with the same catalogue):
//  - the generic RFCs (XAXX010101000 for the general public, XEXX010101000 for a foreign
//    receiver) take regime 616, use S01 and the place of issue as their postcode;
//  - a general-public receiver named "PUBLICO EN GENERAL" makes the document a global one,
//    with InformacionGlobal;
//  - the use must be one the receiver's regime allows (regime 616 only allows S01 and CP01,
//    so any other use becomes S01).
#pragma once

#include <string>
#include <string_view>

namespace cfdi {

inline constexpr std::string_view kRfcPublicoGeneral = "XAXX010101000";
inline constexpr std::string_view kRfcExtranjero = "XEXX010101000";
inline constexpr std::string_view kNombrePublicoGeneral = "PUBLICO EN GENERAL";
inline constexpr std::string_view kRegimenSinObligaciones = "616";
inline constexpr std::string_view kUsoSinEfectos = "S01";

bool esRfcGenerico(std::string_view rfc);

// A receiver as the ERP describes it, and as the document must carry it.
struct Receptor40 {
    std::string rfc, nombre, domicilioFiscal, regimen, uso;
    // True when the document is a global one to the general public (InformacionGlobal).
    bool global = false;
};

// The receiver's values put right by the rules above; `lugarExpedicion` is the document's
// postcode. The name of a general-public receiver is compared in capitals, and written so.
Receptor40 receptorConReglas(Receptor40 r, std::string_view lugarExpedicion);

// Whether the receiver's regime allows the use (a regime or a use the catalogue does not know
// allows nothing).
bool usoPermitido(std::string_view uso, std::string_view regimen);

}  // namespace cfdi
