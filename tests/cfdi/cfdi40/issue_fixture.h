// The CFDI 4.0 issue operations on a fresh demo copy: an engine with the test CSD opened, and
// the checks every issued document must pass with the tax authority's own tools.
#pragma once

#include <pugixml.hpp>

#include <memory>
#include <string>

#include "../cfdi33/fixture.h"
#include "cfdi/cfdi40/factura_e_form_v40.h"

namespace cfdi40_test {

// A connected 4.0 engine with its transaction started and the test CSD opened.
class Emisor : public cfdi40::TFacturaEFormV40 {
public:
    explicit Emisor(const zq::test::TestDatabase& db);
    db::Transaction& tr() { return trTrans(); }
    // The column V of the first row of a query in the engine's transaction ("" without a row).
    std::string value(const std::string& query);
    void run(const std::string& statement);
};

// The header of a point-of-sale invoice of `serie` for client 2 at register 1, in pesos, now.
cfdi40::NuevaFacturaPv facturaPv(const std::string& serie);
// Completes the point-of-sale invoice `id` made for `ticket`: the ticket's lines copied, its
// payments taken and the invoice applied, each expected to succeed; then its XML written. The
// XML, or "" with the reason in `error`.
std::string completaFacturaPv(cfdi40::TFacturaEFormV40& e, int id, int ticket, std::string& error);

class IssueTest : public cfdi33_test::InvoicingTest {
protected:
    static std::unique_ptr<Emisor> emisor();
};

// xmllint with the repository's 4.0 schema, the cadena of the tax authority's transform equal to
// `cadena`, the seal verified by openssl with the embedded certificate, and the amount rules
// (SubTotal and Descuento the concepts' sums, Total = SubTotal - Descuento + transferred -
// withheld).
void expectIssued(const std::string& xml, const std::string& cadena);

// The attribute of the first element of that local name, "(none)" when absent.
std::string attribute(const pugi::xml_document& doc, const std::string& element, const std::string& name);
int count(const pugi::xml_document& doc, const std::string& element);

}  // namespace cfdi40_test
