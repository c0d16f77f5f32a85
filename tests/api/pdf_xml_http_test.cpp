// GET_PDF_XML over HTTP on a copy of the demo company with the shipped templates beside the
// program: the PDFs of 4.0, 3.3 and 3.2 invoices and of a remission as a person reads them
// (pdftotext, and zbar for the QR code), the 3.3 template when the 4.0 one is missing, the
// stored XML in Windows-1252, the error bodies and their logs, and two companies asking for one
// folio at once.
#include <gtest/gtest.h>

#include <pugixml.hpp>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <thread>

#include "platform/text/base64.h"
#include "platform/text/encoding.h"
#include "support/files.h"
#include "support/pdf_reading.h"
#include "support/printed_form.h"
#include "support/service_fixture.h"
#include "util/amount_words.h"

namespace {

namespace fs = std::filesystem;

// A 3.2 point-of-sale invoice of the test's own, stamped with the fixture's real 3.2 document.
constexpr int kFactura32 = 19501;

std::string compact(const std::string& s) {
    std::string out;
    for (char c : s)
        if (c != ' ' && c != '\n' && c != '\r') out += c;
    return out;
}

// The document as pugixml writes it, for comparing two texts of one document.
std::string canonical(const std::string& xml) {
    pugi::xml_document doc;
    EXPECT_TRUE(doc.load_string(xml.c_str())) << xml.substr(0, 200);
    std::ostringstream out;
    doc.document_element().print(out, "", pugi::format_raw);
    return out.str();
}

class PdfXmlTest : public testsupport::ServiceTest {
protected:
    static void SetUpTestSuite() {
        ServiceTest::SetUpTestSuite();
        for (const auto& f : fs::directory_iterator(std::string(std::getenv("ZQ_SOURCE_DIR")) + "/templates"))
            if (f.path().extension() == ".fr3")
                service().writeFile(f.path().filename().string(), zq::test::readFile(f.path().string()));
        sql("INSERT INTO DOCTOS_PV (DOCTO_PV_ID, TIPO_DOCTO, FOLIO, FECHA, CLIENTE_ID, MODALIDAD_FACTURACION) VALUES "
            "(" +
            std::to_string(kFactura32) + ", 'F', 'FPM000032', '2017-06-01', 13, 'CFDI')");
        sql("INSERT INTO DOCTOS_PV_DET (DOCTO_PV_DET_ID, DOCTO_PV_ID, CLAVE_ARTICULO, ARTICULO_ID, UNIDADES, "
            "PRECIO_UNITARIO, PRECIO_TOTAL_NETO, POSICION) VALUES (19502, " +
            std::to_string(kFactura32) + ", 'COM-001', 1022, 1, 249.00, 249.00, 1)");
        db::Connection cn = connect(key());
        db::Transaction tr(cn);
        tr.start();
        db::Statement q(tr);
        q.sql(
            "INSERT INTO USOS_FOLIOS_FISCALES (USO_FOLIO_ID, FOLIOS_FISCALES_ID, FOLIO, FECHA, SISTEMA, DOCTO_ID, XML) "
            "VALUES (19501, 16002, 32, '2017-06-01', 'PV', :ID, :XML)");
        q.setInt("ID", kFactura32);
        q.setText("XML", zq::test::readFixture("cfdi/cfdi32-real.xml"));
        q.execute();
        tr.commit();
    }

    static void sql(const std::string& statement) { execute(key(), statement); }
    static std::string value(const std::string& query) { return firstValue(key(), query); }
    static std::string storedXml(int id) {
        return value("SELECT XML FROM USOS_FOLIOS_FISCALES WHERE DOCTO_ID = " + std::to_string(id));
    }

    // The reply's "resultado", which must be the only member of a JSON object.
    static std::string resultado(const testsupport::HttpReply& reply) {
        EXPECT_EQ(reply.status, 200);
        const auto body = json(reply);
        EXPECT_TRUE(body.is_object() && body.size() == 1 && body.contains("resultado")) << reply.body;
        return body.is_object() && body.contains("resultado") && body["resultado"].is_string()
                   ? body["resultado"].get<std::string>()
                   : std::string();
    }
    static testsupport::HttpReply pedir(int id, const std::string& tipo, const std::string& empresa = "") {
        return call("POST", "GET_PDF_XML", {empresa.empty() ? key() : empresa, std::to_string(id), tipo});
    }
    static std::string pdf(int id, const std::string& tipo = "PDF", const std::string& empresa = "") {
        return text::base64Decode(resultado(pedir(id, tipo, empresa)));
    }
    static std::string folder() { return service().folder(); }
    static void guardaXml(int id, const std::string& xml) {
        db::Connection cn = connect(key());
        db::Transaction tr(cn);
        tr.start();
        db::Statement q(tr);
        q.sql("UPDATE USOS_FOLIOS_FISCALES SET XML = :XML WHERE DOCTO_ID = :ID")
            .setText("XML", xml)
            .setInt("ID", id)
            .execute();
        tr.commit();
    }
    // The stored XML of document `id` replaced for the life of the object.
    struct OtroXml {
        OtroXml(int id, const std::string& xml) : id(id), antes(storedXml(id)) { guardaXml(id, xml); }
        ~OtroXml() { guardaXml(id, antes); }
        int id;
        std::string antes;
    };

    static std::string errorLogs() {
        std::string all;
        for (const auto& e : fs::directory_iterator(folder()))
            if (e.path().filename().string().starts_with("Log_Err-GET_PDF_XML_"))
                all += text::latin1ToUtf8(zq::test::readFile(e.path().string())) + "\n";
        return all;
    }
};

// What a stamped document's PDF must show, from its stored XML (3.2 names are lower case).
struct Timbre {
    std::string uuid, sello, selloSat, rfcEmisor, rfcReceptor;
    std::string cadena{};  // the stamp's cadena, built after the others
};

Timbre timbreDe(const std::string& xml) {
    pugi::xml_document doc;
    doc.load_string(xml.c_str());
    const pugi::xml_node root = doc.document_element();
    auto attr = [](pugi::xml_node n, const char* a, const char* b) {
        return std::string(n.attribute(a) ? n.attribute(a).value() : n.attribute(b).value());
    };
    const pugi::xml_node tfd = root.child("cfdi:Complemento").child("tfd:TimbreFiscalDigital");
    Timbre t{.uuid = tfd.attribute("UUID").value(),
             .sello = attr(root, "Sello", "sello"),
             .selloSat = attr(tfd, "SelloSAT", "selloSAT"),
             .rfcEmisor = attr(root.child("cfdi:Emisor"), "Rfc", "rfc"),
             .rfcReceptor = attr(root.child("cfdi:Receptor"), "Rfc", "rfc")};
    std::string cadena =
        "||" + attr(tfd, "Version", "version") + "|" + t.uuid + "|" + tfd.attribute("FechaTimbrado").value() + "|";
    if (tfd.attribute("RfcProvCertif")) cadena += std::string(tfd.attribute("RfcProvCertif").value()) + "|";
    cadena += attr(tfd, "SelloCFD", "selloCFD") + "|" + tfd.attribute("noCertificadoSAT").value() +
              tfd.attribute("NoCertificadoSAT").value() + "||";
    t.cadena = cadena;
    return t;
}

// The QR text of a stamped document's PDF: the verification address with the stamp's values.
std::string qrDe(const Timbre& t, double totalPagar) {
    char total[32];
    std::snprintf(total, sizeof total, "%.2f", totalPagar);
    std::string tt = total;
    if (tt.starts_with("0.")) tt.erase(0, 1);
    return "https://verificacfdi.facturaelectronica.sat.gob.mx/default.aspx?&id=" + t.uuid + "&re=" + t.rfcEmisor +
           "&rr=" + t.rfcReceptor + "&tt=" + tt + "&fe=" + t.sello.substr(t.sello.size() - 8);
}

TEST_F(PdfXmlTest, StampedInvoicesAndARemission) {
    struct Case {
        std::string what;
        int id;
        std::string tipo, folio, titulo;
        double total;
    };
    const std::vector<Case> cases = {
        {"4.0 sales invoice", 16003, "PDF", "FA0000002", "FACTURA CFDI 4.0", 2373.36},
        {"4.0 ticket invoice", 22001, "PDF", "FPM000002", "FACTURA CFDI 4.0", 727.32},
        {"3.3 sales invoice", 16004, "PDF", "FA0000003", "FACTURA", 1823.52},
        {"3.3 point-of-sale invoice", 16502, "PDF", "FPM000001", "FACTURA", 796.92},
        {"3.2 point-of-sale invoice", kFactura32, "PDF", "FPM000032", "FACTURA", 288.84},
        {"remission", 16002, "R", "RA0000001", "REMISIÓN", 2373.36},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string documento = pdf(c.id, c.tipo);
        ASSERT_TRUE(documento.starts_with("%PDF-")) << documento.substr(0, 200);
        const std::string leido = zq::test::pdfText(documento, folder());
        const std::string letra = util::NumLet(util::Currency::fromDouble(c.total), 1, 1);
        for (const std::string& s : {c.folio, c.titulo + "\n", letra})
            EXPECT_NE(zq::test::squeezed(leido + " ").find(zq::test::squeezed(s)), std::string::npos) << s << "\n"
                                                                                                      << leido;
        EXPECT_EQ(leido.find("FACTURA CFDI 4.0") != std::string::npos, c.titulo == "FACTURA CFDI 4.0");
        const std::string qr = zq::test::qrText(documento, folder());
        if (c.tipo == "R") {
            EXPECT_EQ(qr, "");  // a remission prints no stamp
            EXPECT_EQ(leido.find("UUID"), std::string::npos) << leido;
            continue;
        }
        const Timbre t = timbreDe(storedXml(c.id));
        ASSERT_FALSE(t.selloSat.empty());
        for (const std::string& s : {t.uuid, t.sello, t.selloSat, t.cadena})
            EXPECT_NE(compact(leido).find(compact(s)), std::string::npos) << s << "\n" << leido;
        EXPECT_EQ(qr, qrDe(t, c.total));
    }
}

// 3.3 invoices print every value as the stored XML holds it, each at its place: the accents and
// eñes of the issuer, the receiver, the terms and the concepts, of a sales invoice and of a
// point-of-sale one, whatever encoding the stored document declares; the QR code is the XML's.
TEST_F(PdfXmlTest, Invoices33PrintTheirAccentsAsTheXmlHoldsThem) {
    const auto cambia = [](std::string xml, const std::string& de, const std::string& a) {
        const size_t at = xml.find(de);
        EXPECT_NE(at, std::string::npos) << de;
        return at == std::string::npos ? xml : xml.replace(at, de.size(), a);
    };
    std::string venta = storedXml(16004);
    venta = cambia(venta, "Nombre=\"ESCUELA KEMPER URGATE\"", "Nombre=\"COMPAÑÍA ÁRBOL DE LA MONTAÑA, S.A. DE C.V.\"");
    venta = cambia(venta, "Descripcion=\"Gel antibacterial 500 ml\"",
                   "Descripcion=\"Jabón líquido de manzanilla, piña y limón 500 ml\"");
    const std::string mostrador = storedXml(16502);
    struct Case {
        std::string what;
        int id;
        std::string xml, folio;
        double total;
        std::vector<std::string> acentos;  // what the XML must hold for the case to mean anything
    };
    const std::vector<Case> cases = {
        {"3.3 sales invoice",
         16004,
         venta,
         "FA0000003",
         1823.52,
         {"COMPAÑÍA ÁRBOL DE LA MONTAÑA", "LIBRERÍA ÁLVARO OBREGÓN", "Crédito 30 días", "piña y limón"}},
        {"3.3 point-of-sale invoice",
         16502,
         mostrador,
         "FPM000001",
         796.92,
         {"LIBRERÍA ÁLVARO OBREGÓN", "Crédito 30 días", "Ratón óptico inalámbrico", "en español"}},
        {"3.3 point-of-sale invoice declaring Latin-1",
         16502,
         cambia(mostrador, "encoding=\"UTF-8\"", "encoding=\"ISO-8859-1\""),
         "FPM000001",
         796.92,
         {"ISO-8859-1", "Ratón óptico inalámbrico"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OtroXml guardado(c.id, c.xml);
        const std::string xml = storedXml(c.id);
        for (const std::string& a : c.acentos) ASSERT_NE(xml.find(a), std::string::npos) << a;
        const std::string documento = pdf(c.id);
        ASSERT_TRUE(documento.starts_with("%PDF-")) << documento.substr(0, 200);
        pugi::xml_document doc;
        ASSERT_TRUE(doc.load_string(xml.c_str()));
        const std::vector<zq::test::PdfLine> lines = zq::test::pdfLines(zq::test::pdfWords(documento, folder()));
        zq::test::cadaValorEnSuLugar(lines, doc.document_element());
        zq::test::bajoEtiqueta(lines, "Folio:", c.folio);
        EXPECT_EQ(zq::test::qrText(documento, folder()), qrDe(timbreDe(xml), c.total));
    }
}

// Without the 4.0 template a 4.0 invoice is rendered with the 3.3 one, its own stamp printed.
TEST_F(PdfXmlTest, MissingTemplateOf40FallsBackTo33) {
    fs::rename(folder() + "/Factura_VE_CFDI40.fr3", folder() + "/aparte.fr3");
    const std::string documento = pdf(16003);
    fs::rename(folder() + "/aparte.fr3", folder() + "/Factura_VE_CFDI40.fr3");
    const std::string leido = zq::test::pdfText(documento, folder());
    EXPECT_EQ(leido.find("FACTURA CFDI 4.0"), std::string::npos);
    EXPECT_NE(leido.find("FACTURA"), std::string::npos);
    EXPECT_NE(leido.find("A84D3E90-5C17-4F2B-8B6A-1E9F27C0D4B3"), std::string::npos) << leido;
}

// The stored document as the XML layer writes it, in Windows-1252, for every kind of document
// and whatever the case of the file type.
TEST_F(PdfXmlTest, StoredXmlInWindows1252) {
    struct Case {
        std::string what;
        int id;
        std::string tipo;
    };
    for (const Case& c : std::vector<Case>{{"4.0 sales invoice", 16003, "XML"},
                                           {"3.3 sales invoice", 16004, "XML"},
                                           {"4.0 ticket invoice", 22001, "XML"},
                                           {"3.2 point-of-sale invoice", kFactura32, "XML"},
                                           {"receipt with its payment complement", 16204, "XML"},
                                           {"point-of-sale credit note", 22002, "XML"},
                                           {"lower case", 16003, "xml"}}) {
        SCOPED_TRACE(c.what);
        const std::string bytes = text::base64Decode(resultado(pedir(c.id, c.tipo)));
        EXPECT_TRUE(bytes.starts_with("<?xml version=\"1.0\"?>")) << bytes.substr(0, 80);
        EXPECT_FALSE(text::isValidUtf8(bytes) && bytes.find("\xC3") != std::string::npos);
        if (c.id != kFactura32) {  // the others are client 13's, whose name has accents
            EXPECT_NE(bytes.find("LIBRER\xCD"
                                 "A \xC1LVARO OBREG\xD3N"),
                      std::string::npos)
                << bytes.substr(0, 3000);
        }
        EXPECT_EQ(canonical(text::cp1252ToUtf8(bytes)), canonical(storedXml(c.id)));
    }
    // The file type is read without regard to case; another one answers nothing of its own.
    EXPECT_TRUE(pdf(16004, "pdf").starts_with("%PDF-"));
    EXPECT_TRUE(pdf(16002, "r").starts_with("%PDF-"));
    const auto otro = pedir(16004, "ZIP");
    EXPECT_EQ(otro.status, 200);
    EXPECT_EQ(json(otro).dump().find("resultado"), std::string::npos) << otro.body;
}

// Failures answer a JSON body with the step the call reached, also for messages with quotes,
// and each leaves its error log.
TEST_F(PdfXmlTest, ErrorBodies) {
    struct Case {
        std::string what;
        int id;
        std::string tipo, mensaje;
    };
    const std::vector<Case> cases = {
        {"no XML", 30007, "PDF", "No existe el XML del documento indicado. dm40.gPaso_   ::exception"},
        {"no XML", 30007, "XML", "No existe el XML del documento indicado. dm40.gPaso_   ::exception"},
        // A credit note has a stamped XML, but the PDF is printed of invoices: it says so.
        {"credit note", 22002, "PDF",
         "El documento 22002 de punto de venta no es una factura (tipo C): solo se imprimen facturas y remisiones. "
         "dm40.gPaso_   ::exception"},
        {"receipt", 16204, "PDF",
         "Ocurrió un error al generar el PDF 3.3. Error: No hay una plantilla para este tipo de documento. "
         "dm40.gPaso_1_2   ::exception"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what + " " + c.tipo);
        const auto reply = pedir(c.id, c.tipo);
        EXPECT_EQ(reply.status, 200);
        const auto body = json(reply);
        EXPECT_EQ(body, nlohmann::ordered_json::parse(R"({"resultado":{"mensaje_": ")" + c.mensaje +
                                                      R"(", "status": 500}})"));
        EXPECT_NE(errorLogs().find(text(reply)), std::string::npos);
    }

    // A remission whose template's query fails with a quoted value in the database's message.
    const std::string plantilla = zq::test::readFile(folder() + "/DOCTO_REM.fr3");
    service().writeFile(
        "DOCTO_REM.fr3",
        "<TfrxReport><Datasets><item DataSet=\"dsX\" DataSetName=\"dsX\"/></Datasets><TfrxDataPage Name=\"Data\">"
        "<TfrxFIBQuery Name=\"dsX\" UserName=\"dsX\" SQL.Text=\"SELECT CAST('12&quot;x' AS INTEGER) AS N FROM "
        "RDB$DATABASE\"/></TfrxDataPage><TfrxReportPage Name=\"P\"><TfrxMasterData Name=\"M\" Height=\"20\" "
        "DataSet=\"dsX\" DataSetName=\"dsX\"><TfrxMemoView Name=\"V\" Width=\"100\" Height=\"10\" "
        "Text=\"[dsX.&quot;N&quot;]\"/>"
        "</TfrxMasterData></TfrxReportPage></TfrxReport>");
    const auto reply = pedir(16002, "R");
    service().writeFile("DOCTO_REM.fr3", plantilla);
    const auto body = json(reply);
    ASSERT_TRUE(body.contains("resultado") && body["resultado"].contains("mensaje_")) << reply.body;
    const std::string mensaje = body["resultado"]["mensaje_"];
    EXPECT_TRUE(mensaje.starts_with("Ocurrió un error al generar el PDF 4.0. Error: ")) << mensaje;
    EXPECT_NE(mensaje.find("\"12\"x\""), std::string::npos) << mensaje;
    EXPECT_TRUE(mensaje.ends_with(" dm40.gPaso_1_2   ::exception")) << mensaje;
}

// Two companies ask for the same folio at once: each gets the PDF of its own data.
TEST_F(PdfXmlTest, OneFolioOfTwoCompaniesAtOnce) {
    const std::string otra = addCompany("OTRA");
    // The issuer's name prints from the stored document itself.
    execute(otra, "UPDATE DATOS_EMPRESA SET NOMBRE = 'DISTRIBUIDORA DEL GOLFO'");
    execute(otra,
            "UPDATE USOS_FOLIOS_FISCALES SET XML = REPLACE(XML, 'ESCUELA KEMPER URGATE', 'DISTRIBUIDORA DEL GOLFO') "
            "WHERE SISTEMA = 'VE' AND DOCTO_ID = 16003");
    for (int vuelta = 0; vuelta < 3; ++vuelta) {
        std::string pdfs[2];
        std::thread a([&] { pdfs[0] = pdf(16003); });
        std::thread b([&] { pdfs[1] = pdf(16003, "PDF", otra); });
        a.join();
        b.join();
        const std::string propio = zq::test::pdfText(pdfs[0], folder()), ajeno = zq::test::pdfText(pdfs[1], folder());
        EXPECT_NE(propio.find("ESCUELA KEMPER URGATE"), std::string::npos) << propio;
        EXPECT_EQ(propio.find("DISTRIBUIDORA DEL GOLFO"), std::string::npos);
        EXPECT_NE(ajeno.find("DISTRIBUIDORA DEL GOLFO"), std::string::npos) << ajeno;
        EXPECT_EQ(ajeno.find("ESCUELA KEMPER URGATE"), std::string::npos);
    }
}

// A dollar invoice says so in words: the currency is the XML's, and pesos keep their text.
TEST_F(PdfXmlTest, TheAmountInWordsNamesTheInvoicesCurrency) {
    const std::string pesos = zq::test::squeezed(zq::test::pdfText(pdf(16003), folder()));
    EXPECT_NE(pesos.find("DOS MIL TRESCIENTOS SETENTA Y TRES PESOS 36/100 MN"), std::string::npos) << pesos;
    std::string xml = storedXml(16003);
    const size_t at = xml.find("Moneda=\"MXN\"");
    ASSERT_NE(at, std::string::npos);
    xml.replace(at, 12, "Moneda=\"USD\" TipoCambio=\"17.2345\"");
    OtroXml usd(16003, xml);
    const std::string dolares = zq::test::squeezed(zq::test::pdfText(pdf(16003), folder()));
    EXPECT_NE(dolares.find("DOS MIL TRESCIENTOS SETENTA Y TRES DOLARES 36/100 USD"), std::string::npos) << dolares;
    EXPECT_EQ(dolares.find("PESOS"), std::string::npos);
}

// A 4.0 invoice that was sealed and never stamped says so, in the call's usual error body.
TEST_F(PdfXmlTest, AnUnstampedInvoiceSaysItIsNotStamped) {
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_string(storedXml(16003).c_str()));
    pugi::xml_node complemento = doc.document_element().child("cfdi:Complemento");
    ASSERT_TRUE(complemento.child("tfd:TimbreFiscalDigital"));
    doc.document_element().remove_child(complemento);
    std::ostringstream out;
    doc.save(out, "", pugi::format_raw);
    OtroXml sellado(16003, out.str());
    const auto reply = pedir(16003, "PDF");
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(
        json(reply),
        nlohmann::ordered_json::parse(
            R"({"resultado":{"mensaje_": "El documento no está timbrado. dm40.gPaso_L1   ::exception", "status": 500}})"))
        << reply.body;

    // A CFD 2.2 is sealed and never stamped: it is not refused as an unstamped CFDI.
    pugi::xml_document cfd;
    ASSERT_TRUE(cfd.load_string(storedXml(kFactura32).c_str()));
    cfd.document_element().attribute("version").set_value("2.2");
    cfd.document_element().append_attribute("noAprobacion") = "98765";
    cfd.document_element().append_attribute("anoAprobacion") = "2011";
    cfd.document_element().remove_child(cfd.document_element().child("cfdi:Complemento"));
    std::ostringstream texto;
    cfd.save(texto, "", pugi::format_raw);
    OtroXml cfd22(kFactura32, texto.str());
    const auto otra = pedir(kFactura32, "PDF");
    EXPECT_EQ(otra.body.find("no está timbrado"), std::string::npos) << otra.body;
}

}  // namespace
