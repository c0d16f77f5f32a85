// The CFDI 4.0 issue operations on a fresh demo copy: an issuer over its own ISO8859_1
// connection and transaction, with the test CSD opened, and the checks every issued document
// must pass with the tax authority's own tools.
#pragma once

#include <pugixml.hpp>

#include <memory>
#include <string>

#include "cfdi/cfdi40/issue_documents.h"
#include "../cfdi33/fixture.h"

namespace cfdi40_test {

class Emisor : public cfdi40::DocumentosEmision {
public:
    Emisor(const zq::test::TestDatabase& db, const std::string& folder);
    db::Transaction& tr() { return tr_; }
    // The column V of the first row of a query in the issuer's transaction ("" without a row).
    std::string value(const std::string& query);
    void run(const std::string& statement);

    cfdi::Sellos sellos;
    std::string cadena;

protected:
    db::Transaction& issueTransaction() override { return tr_; }
    const cfdi::Sellos& issueSellos() override { return sellos; }
    std::string& issueCadenaOriginal() override { return cadena; }
    std::string issueSchemaFolder() override { return folder_ + "/sat"; }

private:
    db::Connection cn_;
    db::Transaction tr_;
    std::string folder_;
};

// The header of a point-of-sale invoice of `serie` for client 2 at register 1, in pesos, now.
cfdi40::NuevaFacturaPv facturaPv(const std::string& serie);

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
