/*
 * Sets up an engine that can issue invoices and judges what it issues from outside. Emisor opens
 * the company and the seal, facturaPv and completaFacturaPv take a ticket to its XML, and
 * expectIssued examines that XML with xmllint, xsltproc and openssl before adding up its amounts.
 * The statements of a test run in the engine's own transaction, so they see its uncommitted work.
 */
#include "issue_fixture.h"

#include <fstream>

#include "../common/sat_transform.h"
#include "cfdi/common/amounts.h"
#include "platform/text/base64.h"
#include "support/command.h"
#include "support/files.h"

namespace cfdi40_test {

// Uses EXPECT because GoogleTest's ASSERT macros return from the function and cannot be used in a
// constructor.
Emisor::Emisor(const zq::test::TestDatabase& db) {
    std::string error;
    EXPECT_TRUE(Conexion(db.name(), error)) << error;
    trTrans().start();
    EXPECT_TRUE(AbrirSellos("csd.cer", "csd.key", "12345678a", error)) << error;
}

// A separate query object leaves the engine's own queries untouched; the statement must name its
// result column V.
std::string Emisor::value(const std::string& query) {
    cfdi::EngineQuery q(trTrans());
    q.sql(query);
    q.open();
    return q.text("V");
}

void Emisor::run(const std::string& statement) {
    cfdi::EngineQuery q(trTrans());
    q.sql(statement);
    q.execute();
}

cfdi40::NuevaFacturaPv facturaPv(const std::string& serie) {
    cfdi40::NuevaFacturaPv f;
    f.MetodoPagoSAT = "PUE";
    f.Serie = serie;
    f.dDescripcion = "Factura del ticket";
    f.ClaveCli = "C0002";
    f.TipoDscto = "P";
    f.ImpuestoIncluido = "N";
    f.VUsoCFDI = "G03";
    f.TipoCambio = text::Decimal::fromInt(1);
    f.ClienteId = 2;
    f.ConsigId = 302;
    f.CajaId = 1;
    f.MonedaId = 1;
    f.Fecha = text::now();
    return f;
}

std::string completaFacturaPv(cfdi40::TFacturaEFormV40& e, int id, int ticket, std::string& error) {
    EXPECT_TRUE(e.CopiarDetallePv(ticket, id, "N", error)) << error;
    EXPECT_TRUE(e.FormasCobroPV(ticket, id, error)) << error;
    EXPECT_TRUE(e.AplicaDoctoPv(id, "N", "N", error)) << error;
    // Drops what the earlier steps may have left, so a text found by the caller comes from
    // GeneraXmlPv40.
    error.clear();
    return e.GeneraXmlPv40(id, "F", error);
}

std::unique_ptr<Emisor> IssueTest::emisor() { return std::make_unique<Emisor>(database()); }

// Matches by local name, so the namespace prefix does not matter. If no element matches, pugixml
// gives a null node whose attribute is null as well, which ends in "(none)"; an attribute present
// but empty gives "".
std::string attribute(const pugi::xml_document& doc, const std::string& element, const std::string& name) {
    pugi::xml_node node = doc.select_node(("//*[local-name()='" + element + "']").c_str()).node();
    pugi::xml_attribute a = node.attribute(name.c_str());
    return a ? a.value() : "(none)";
}

int count(const pugi::xml_document& doc, const std::string& element) {
    return static_cast<int>(doc.select_nodes(("//*[local-name()='" + element + "']").c_str()).size());
}

namespace {

// A missing or unreadable amount counts as zero, so an invoice without Descuento agrees with
// concepts that have none.
text::Decimal amount(pugi::xml_node node, const char* name) {
    return cfdi::parseAmount(node.attribute(name).value()).value_or(text::Decimal{});
}

}  // namespace

void expectIssued(const std::string& xml, const std::string& cadena) {
    zq::test::TempDir dir;
    // The unnamed stream closes at the end of the statement, so the file is complete before
    // xmllint opens it. The files below rely on the same.
    std::ofstream(dir.file("cfdi.xml"), std::ios::binary) << xml;
    auto lint = zq::test::runCommand({"xmllint", "--noout", "--schema",
                                      zq::test::fixturePath("sat/cfdi40-with-complements.xsd"), dir.file("cfdi.xml")});
    EXPECT_EQ(lint.exitCode, 0) << lint.err;

    const std::string reference =
        cfdi_test::xsltproc(cfdi_test::satTransform("4/cadenaoriginal_4_0/cadenaoriginal_4_0.xslt"), xml);
    EXPECT_EQ(cadena, reference);

    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_string(xml.c_str()));
    // The seal is verified over the transform's text, not over the caller's `cadena`, so this
    // check stands even if the comparison above failed.
    std::ofstream(dir.file("cadena.txt"), std::ios::binary) << reference;
    std::ofstream(dir.file("sello.bin"), std::ios::binary)
        << text::base64Decode(attribute(doc, "Comprobante", "Sello"));
    std::ofstream(dir.file("cert.der"), std::ios::binary)
        << text::base64Decode(attribute(doc, "Comprobante", "Certificado"));
    // The Certificado attribute holds a DER certificate in base64, while openssl dgst expects a
    // public key in a file of its own, so the key is extracted first.
    auto pub =
        zq::test::runCommand({"openssl", "x509", "-inform", "DER", "-in", dir.file("cert.der"), "-pubkey", "-noout"});
    ASSERT_EQ(pub.exitCode, 0) << pub.err;
    std::ofstream(dir.file("pub.pem"), std::ios::binary) << pub.out;
    auto verify = zq::test::runCommand({"openssl", "dgst", "-sha256", "-verify", dir.file("pub.pem"), "-signature",
                                        dir.file("sello.bin"), dir.file("cadena.txt")});
    EXPECT_EQ(verify.out, "Verified OK\n") << verify.err;

    pugi::xml_node root = doc.document_element();
    text::Decimal importes, descuentos;
    for (auto c : doc.select_nodes("//*[local-name()='Concepto']")) {
        importes = cfdi::add(importes, amount(c.node(), "Importe"));
        descuentos = cfdi::add(descuentos, amount(c.node(), "Descuento"));
    }
    EXPECT_EQ(cfdi::compare(amount(root, "SubTotal"), importes), 0) << root.attribute("SubTotal").value();
    EXPECT_EQ(cfdi::compare(amount(root, "Descuento"), descuentos), 0) << root.attribute("Descuento").value();
    // Only a direct child is taken, because each concept can carry an Impuestos of its own.
    // Without the node both totals below count as zero.
    pugi::xml_node impuestos = root.child("cfdi:Impuestos");
    // For example, 3824.15 - 956.04 + 458.90 - 0 gives 3327.01.
    text::Decimal esperado =
        cfdi::subtract(cfdi::add(cfdi::subtract(amount(root, "SubTotal"), amount(root, "Descuento")),
                                 amount(impuestos, "TotalImpuestosTrasladados")),
                       amount(impuestos, "TotalImpuestosRetenidos"));
    EXPECT_EQ(cfdi::compare(amount(root, "Total"), esperado), 0) << root.attribute("Total").value();
}

}  // namespace cfdi40_test
