// A fiscal document as the data sets its PDF prints it from, one set of columns for every
// version (CFD 2.2, CFDI 3.2, 3.3 and 4.0): a value the version lacks is empty. Every value is
// the document's text as written (amounts, rates and unit prices with the decimals it has), so
// that the printed document cannot disagree with the one the tax authority holds.
//
//   dsComprobante    one row: the header, global information, issuer, receiver, totals and stamp
//   dsConceptos      the concepts in order, each with its taxes as text lines
//   dsImpuestos      the document's taxes by tax and rate, transferred then withheld
//   dsRelacionados   the related documents, with their type of relation
//   dsPagos          the payments of a payment complement (1.0 or 2.0)
//   dsDoctosPagados  the documents those payments pay; PAGO is the payment's number (from 1),
//                    TIPO_CAMBIO the document's rate to the payment (TipoCambioDR, EquivalenciaDR)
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
