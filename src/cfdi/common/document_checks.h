// The checks a CFDI passes before it is sealed, so that nothing the tax authority refuses is
// sealed, stored and handed to the stamping provider:
//  - the authority's schema with the complements this system uses, from the copy installed
//    beside the program ("sat/cfdi33-with-complements.xsd", "sat/cfdi40-with-complements.xsd");
//  - the arithmetic rules: SubTotal = the sum of the concepts' Importe; Descuento = the sum of
//    their Descuento; each document tax line (transfers by Impuesto, TipoFactor and
//    TasaOCuota, withholdings by Impuesto) = the sum of the concepts' lines of that kind, each
//    kind the concepts carry listed once, and a transfer's Base (4.0) the sum of their bases; TotalImpuestosTrasladados and TotalImpuestosRetenidos
//    = the sums of the document's lines; Total = SubTotal - Descuento + transferred - withheld;
//    TipoCambio present when Moneda is neither MXN nor XXX.
// Sums are compared at the decimals the document writes the total with.
//  - the authority's other validation rules, one row each in a table (document_checks.cpp):
//    amounts within their bounds at their own decimals (cfdi/common/tax_bounds.h), the
//    currency's decimals and rate, the exempt form, ValorUnitario above zero for income,
//    MetodoPago on income and with FormaPago, the generic RFCs, InformacionGlobal exactly for
//    the general public, UsoCFDI per regime (the catalogue of receiver_rules.h), ObjetoImp
//    against the concept's taxes, and the payment complement's amounts and rates.
#pragma once

#include <pugixml.hpp>

#include <string>
#include <string_view>

namespace cfdi {

// "" when the rules hold, else the first rule broken, in words.
std::string checkAmounts(pugi::xml_node document);

// "" when the authority's other rules hold, else the first one broken: its name and what breaks
// it ("límites de los impuestos: ...").
std::string checkRules(pugi::xml_node document);

// "" when the text is valid by the schema of its version (3.3 or 4.0) found in
// `schemaFolder`, else the schema's message. Throws CfdiError for another version and when the
// schema cannot be read.
std::string checkSchema(const std::string& schemaFolder, std::string_view xml);

// The three checks, schema first; throws CfdiError at the first failure:
// "El CFDI no cumple el esquema del SAT: " + the schema's message,
// "Los importes del CFDI no cuadran: " + the sum that does not add up,
// "El CFDI no cumple la regla del SAT de " + the rule broken.
void checkBeforeSealing(const std::string& schemaFolder, std::string_view xml);

}  // namespace cfdi
