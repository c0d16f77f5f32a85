/*
 * Decides which CFDI uses a tax regime allows and brings a receiver's fields into line with that.
 * receptorConReglas works on its own copy: it first overwrites the fields of a generic RFC, then
 * detects the global document, and last checks the use against the regime as it stands by then.
 * Codes are compared as exact text.
 */
#include "cfdi/common/receiver_rules.h"

#include <algorithm>
#include <array>

#include "platform/text/strings.h"

namespace cfdi {
namespace {

// The regimes each use of the catalogue allows.
constexpr std::array<std::string_view, 11> kEmpresariales = {"601", "603", "606", "612", "620", "621",
                                                             "622", "623", "624", "625", "626"};
constexpr std::array<std::string_view, 9> kPersonales = {"605", "606", "607", "608", "611", "612", "614", "615", "625"};
// The only one of the three regime lists that holds 616, which is why that regime is left with S01
// and CP01.
constexpr std::array<std::string_view, 19> kTodos = {"601", "603", "605", "606", "607", "608", "610",
                                                     "611", "612", "614", "615", "616", "620", "621",
                                                     "622", "623", "624", "625", "626"};

constexpr std::array<std::string_view, 10> kDeducciones = {"D01", "D02", "D03", "D04", "D05",
                                                           "D06", "D07", "D08", "D09", "D10"};
constexpr std::array<std::string_view, 11> kGastosEInversiones = {"G01", "G02", "G03", "I01", "I02", "I03",
                                                                  "I04", "I05", "I06", "I07", "I08"};

template <std::size_t N>
bool contiene(const std::array<std::string_view, N>& lista, std::string_view v) {
    return std::find(lista.begin(), lista.end(), v) != lista.end();
}

}  // namespace

bool esRfcGenerico(std::string_view rfc) { return rfc == kRfcPublicoGeneral || rfc == kRfcExtranjero; }

// The use picks the list and the regime is looked up in it: "D01" with "605" is allowed through
// kPersonales, while "G03" with "605" is not, as kEmpresariales lacks 605.
bool usoPermitido(std::string_view uso, std::string_view regimen) {
    if (uso == "S01" || uso == "CP01") return contiene(kTodos, regimen);
    if (uso == "CN01") return regimen == "605";
    if (contiene(kDeducciones, uso)) return contiene(kPersonales, regimen);
    if (contiene(kGastosEInversiones, uso)) return contiene(kEmpresariales, regimen);
    return false;
}

Receptor40 receptorConReglas(Receptor40 r, std::string_view lugarExpedicion) {
    if (esRfcGenerico(r.rfc)) {
        r.regimen = kRegimenSinObligaciones;
        r.uso = kUsoSinEfectos;
        r.domicilioFiscal = lugarExpedicion;
    }
    // Case and outer blanks do not count, so " Publico en General " matches and is rewritten in
    // its fixed form. The foreign generic RFC never sets the flag here.
    if (r.rfc == kRfcPublicoGeneral && text::upper(text::trim(r.nombre)) == kNombrePublicoGeneral) {
        r.nombre = kNombrePublicoGeneral;
        r.global = true;
    }
    // Regime 616 allows no use with fiscal effects.
    if (r.regimen == kRegimenSinObligaciones && !usoPermitido(r.uso, r.regimen)) r.uso = kUsoSinEfectos;
    return r;
}

}  // namespace cfdi
