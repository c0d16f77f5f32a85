// A fiscal document as the data sets its PDF prints it from, one set of columns for every
// version (CFD 2.2, CFDI 3.2, 3.3 and 4.0): a value the version lacks is empty. Every value is
// the document's text as written (amounts, rates and unit prices with the decimals it has), so
// that the printed document cannot disagree with the one the tax authority holds.
//
//   dsComprobante    one row: the header, global information, issuer, receiver, totals, stamp
//                    and a Pagos 2.0 complement's totals (TOTALES_PAGOS, "label: value" lines)
//   dsConceptos      the concepts in order, each with its taxes as text lines (IMPUESTOS) and
//                    its pedimentos, property accounts, third party and parts (DETALLE)
//   dsImpuestos      the document's taxes by tax and rate, transferred then withheld
//   dsRelacionados   the related documents, with their type of relation
//   dsPagos          the payments of a payment complement (1.0 or 2.0), with 2.0's ImpuestosP
//   dsDoctosPagados  the documents those payments pay; PAGO is the payment's number (from 1),
//                    TIPO_CAMBIO the document's rate to the payment (TipoCambioDR, EquivalenciaDR),
//                    DETALLE 1.0's method, 2.0's tax object and ImpuestosDR as lines
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <pugixml.hpp>

#include "platform/report/report.h"

namespace cfdi {

using ConjuntosPdf = std::vector<std::pair<std::string, report::DataSet>>;

// The data sets of the document whose root element is `comprobante`. A null node gives every
// set with its columns and no rows (dsComprobante with one empty row).
ConjuntosPdf ConjuntosPdfDocumento(pugi::xml_node comprobante);
// The same from the document's text; text that does not parse gives the empty sets.
ConjuntosPdf ConjuntosPdfDocumento(std::string_view xml);

// The common name of a tax code ("001" ISR, "002" IVA, "003" IEPS); a name stays as it is.
std::string NombreImpuesto(std::string_view impuesto);

}  // namespace cfdi
