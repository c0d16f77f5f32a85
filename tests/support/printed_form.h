// Reading the printed form of a fiscal document by position, as the shipped templates lay it
// out: each value of the XML, as the XML writes it, after its label or in its row and column
// of a table. Differences are reported as test failures.
#pragma once

#include <pugixml.hpp>

#include <string>
#include <vector>

#include "support/pdf_reading.h"

namespace zq::test {

// The text without blanks, line breaks and page breaks.
std::string sinBlancos(const std::string& s);

// `value` printed right after `label` on its line, at one of the label's places; a value
// that wraps goes on in the lines below, between the label's left edge and the right edge of
// its first line. An empty value is not looked for.
void bajoEtiqueta(const std::vector<PdfLine>& lines, const std::string& label, const std::string& value);

// Every fiscal value of the document whose root is `comprobante` at its place in the printed
// form: the header's after their labels, each concept's, document tax's, payment's and paid
// document's in its own row and column.
void cadaValorEnSuLugar(const std::vector<PdfLine>& lines, pugi::xml_node comprobante);

}  // namespace zq::test
