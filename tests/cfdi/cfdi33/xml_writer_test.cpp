// GeneraXmlVe on the demo's invoice F00000002, changed case by case inside the engine's own
// transaction: the stored XML held against the tools of the tax authority's world (xmllint with
// its schema, xsltproc with its cadena transform, openssl with the embedded certificate), and
// the document's edge cases as a table on the XML text.
#include <gtest/gtest.h>

#include <functional>

#include "../common/sat_transform.h"
#include "fixture.h"
#include "platform/text/base64.h"
#include "support/test_database.h"

namespace {

using cfdi33_test::InvoicingTest;

constexpr int kFactura = 30008;  // F00000002: client 2, a 3 % discount, two lines of IVA 16 %

// Gives both tables one way to change the demo invoice and produce its XML. write() never commits,
// and the cases are written as changes to the untouched invoice, so none may rely on what an
// earlier one did.
class XmlWriterTest : public InvoicingTest {
protected:
    // The document is kept twice because its two forms differ: what GeneraXmlVe returns and what
    // it left in the folio-use row. A refusal must leave both empty.
    struct Result {
        std::string returned, stored, error;
        // The ERP's tax line furthest out among those of lines sold at nothing, as a refusal
        // names it ("BOT-001 (renglón 1) se vende en 0.00 y tiene IEPS de -0.69"), read from
        // the ERP's rows; "" when there is none.
        std::string sinBase;
    };

    // Runs the changes, recomputes the invoice's totals as the request does, and writes the XML.
    static Result write(const std::vector<std::string>& changes) {
        // A new engine for each call; the changes, the totals, the XML and the reads below all go
        // through it, so they see one another without a commit.
        auto e = engine();
        std::string error;
        // The seal files have to be open before the XML is generated, since the document is sealed
        // with them. EXPECT is used because ASSERT cannot be used in a function that returns a
        // value.
        EXPECT_TRUE(e->AbrirSellos("csd.cer", "csd.key", "12345678a", error)) << error;
        for (const auto& statement : changes) {
            auto& q = e->IBQuery4();
            q.sql(statement);
            q.execute();
        }
        // Has to run after the changes and before the XML is generated; otherwise the totals would
        // still be those of the invoice before its quantities, prices or taxes were changed.
        e->CalcTotVe(kFactura, "S");
        Result r;
        r.returned = e->GeneraXmlVe(kFactura, "F", r.error);
        // What the engine's transaction stored, as the data module (UTF-8) reads it back.
        auto& q = e->IBQuery4();
        q.sql("SELECT XML FROM USOS_FOLIOS_FISCALES WHERE DOCTO_ID = :ID AND SISTEMA = 'VE'");
        q.setInt("ID", kFactura);
        q.open();
        // A missing row and a row without XML both give an empty text, which is what the refusal
        // test expects of "nothing stored".
        r.stored = q.eof() ? std::string() : q.field("XML").asString();
        // The same query object is given another statement next, so the open result is closed
        // first.
        q.close();
        // Finds, straight from the ERP's tables, the tax lines whose net sale is zero or less but
        // whose tax is more than a cent away from zero. The largest comes first whatever its sign,
        // and ties go to the earlier line. The text is put together as the refusal words it, so
        // the two can be compared directly.
        q.sql(
            "SELECT FIRST 1 D.CLAVE_ARTICULO || ' (renglón ' || D.POSICION || ') se vende en 0.00 y tiene ' || "
            "T.NOMBRE || ' de ' || I.IMPORTE_IMPUESTO AS LINEA FROM IMPUESTOS_DOCTOS_VE_DET I "
            "JOIN DOCTOS_VE_DET D ON D.DOCTO_VE_DET_ID = I.DOCTO_VE_DET_ID "
            "JOIN IMPUESTOS M ON M.IMPUESTO_ID = I.IMPUESTO_ID "
            "JOIN TIPOS_IMPUESTOS T ON T.TIPO_IMPTO_ID = M.TIPO_IMPTO_ID "
            "WHERE I.DOCTO_VE_ID = :ID AND I.VENTA_NETA <= 0 AND ABS(I.IMPORTE_IMPUESTO) > 0.01 "
            "ORDER BY ABS(I.IMPORTE_IMPUESTO) DESC, D.POSICION");
        q.setInt("ID", kFactura);
        q.open();
        r.sinBase = q.eof() ? std::string() : q.field("LINEA").asString();
        return r;
    }

    // Matches by local name, so the cfdi: prefix does not matter, and takes the first such
    // element. A missing element gives a null node in pugixml, whose attributes are null too, so
    // both cases end as "(none)", distinct from an attribute that is present but empty.
    static std::string attribute(const std::string& xml, const std::string& element, const std::string& name) {
        pugi::xml_document doc;
        doc.load_string(xml.c_str());
        pugi::xml_node node = doc.select_node(("//*[local-name()='" + element + "']").c_str()).node();
        pugi::xml_attribute a = node.attribute(name.c_str());
        return a ? a.value() : "(none)";
    }
};

// Checks the unchanged invoice with tools that share no code with the engine, so an error in the
// engine's own idea of the format or of the seal cannot hide itself.
TEST_F(XmlWriterTest, TheStoredDocumentPassesTheTaxAuthoritysTools) {
    Result r = write({});
    ASSERT_EQ(r.error, "");
    // The two forms begin differently: the returned text declares no encoding, while the stored
    // one declares UTF-8.
    EXPECT_TRUE(r.returned.starts_with("<?xml version=\"1.0\"?>")) << r.returned.substr(0, 60);
    ASSERT_TRUE(r.stored.starts_with("<?xml version=\"1.0\" encoding=\"UTF-8\"?>")) << r.stored.substr(0, 60);
    // The accented name has to survive the database's character set and come back as UTF-8, in
    // keeping with the declaration above.
    EXPECT_NE(r.stored.find("Nombre=\"Papelería La Pluma de Oro, S.A. de C.V.\""), std::string::npos);
    EXPECT_EQ(attribute(r.stored, "Comprobante", "NoCertificado"), "30001000000500003416");

    EXPECT_EQ(cfdi_test::schemaErrors33(r.stored), "");

    // The seal is made over the cadena of the authority's own transform.
    const std::string cadena =
        cfdi_test::xsltproc(cfdi_test::satTransform("3/cadenaoriginal_3_3/cadenaoriginal_3_3.xslt"), r.stored);
    // The cadena starts with the version, the series and the folio; a failed transform stops the
    // test here instead of showing up as a bad signature.
    ASSERT_TRUE(cadena.starts_with("||3.3|F|2|")) << cadena;
    // The key comes from the certificate embedded in the document, decoded from Base64, so this
    // also proves that Certificado and Sello belong together.
    EXPECT_EQ(cfdi_test::signatureErrors(text::base64Decode(attribute(r.stored, "Comprobante", "Certificado")),
                                         attribute(r.stored, "Comprobante", "Sello"), cadena),
              "");
}

// Each case applies its SQL to the demo invoice and then looks for exact pieces of text, attribute
// order included. A change in how the writer orders or formats attributes therefore breaks these
// cases even if the XML still means the same.
TEST_F(XmlWriterTest, EdgeCasesOnTheXmlText) {
    const std::string f = std::to_string(kFactura);
    // A subquery in parentheses that stands for the id of the invoice's first line, so it can be
    // put wherever a statement needs a value.
    const std::string line = "(SELECT MIN(DOCTO_VE_DET_ID) FROM DOCTOS_VE_DET WHERE DOCTO_VE_ID = " + f + ")";
    // Several expected texts follow from the amounts. At nine digits, 123456789.12 plus the other
    // line's 465.00 gives the SubTotal 123457254.12. A price of 0.004 keeps its three decimals,
    // and 1000 units of it make an Importe of 4.00. Quantities show at least two decimals, as in
    // 1.00, but keep more when they have them, as in 0.125. The customs number is stored with
    // single spaces and written with double ones.
    struct Case {
        const char* name;
        // Run in this order, before the totals are computed again.
        std::vector<std::string> changes;
        std::vector<std::string> present;  // texts the document holds
        std::vector<std::string> absent;   // texts it does not
    } cases[] = {
        {"base",
         {},
         {"Serie=\"F\"", "Folio=\"2\"", "FormaPago=\"99\"", "MetodoPago=\"PPD\"", "Moneda=\"MXN\"",
          "TipoDeComprobante=\"I\"", "LugarExpedicion=\"86000\"", "Descuento=\"", "UsoCFDI=\"G01\""},
         {"TipoCambio"}},
        {"series @",
         {"UPDATE FOLIOS_FISCALES SET SERIE = '@' WHERE FOLIOS_FISCALES_ID = 1"},
         {"Folio=\"2\""},
         {"Serie="}},
        {"PUE with two forms",
         {"UPDATE DOCTOS_VE SET METODO_PAGO_SAT = 'PUE' WHERE DOCTO_VE_ID = " + f,
          "INSERT INTO FORMAS_COBRO_DOCTOS (FORMA_COBRO_DOC_ID, NOM_TABLA_DOCTOS, DOCTO_ID, FORMA_COBRO_ID, "
          "CLAVE_SIS_FORMA_COB) VALUES (-1, 'DOCTOS_VE', " +
              f + ", 1, 'CC')",
          "INSERT INTO FORMAS_COBRO_DOCTOS (FORMA_COBRO_DOC_ID, NOM_TABLA_DOCTOS, DOCTO_ID, FORMA_COBRO_ID, "
          "CLAVE_SIS_FORMA_COB) VALUES (-1, 'DOCTOS_VE', " +
              f + ", 3, 'CC')"},
         {"FormaPago=\"01,03\"", "MetodoPago=\"PUE\""},
         {}},
        {"dollars with their rate",
         {"UPDATE DOCTOS_VE SET MONEDA_ID = 2, TIPO_CAMBIO = 17.25 WHERE DOCTO_VE_ID = " + f},
         {"Moneda=\"USD\"", "TipoCambio=\"17.25\""},
         {}},
        {"no discount", {"UPDATE DOCTOS_VE SET DSCTO_PCTJE = 0 WHERE DOCTO_VE_ID = " + f}, {}, {"Descuento="}},
        {"nine-digit amounts",
         {"UPDATE DOCTOS_VE SET DSCTO_PCTJE = 0 WHERE DOCTO_VE_ID = " + f,
          "UPDATE DOCTOS_VE_DET SET UNIDADES = 1, PRECIO_UNITARIO = 123456789.12 WHERE DOCTO_VE_DET_ID = " + line},
         {"ValorUnitario=\"123456789.12\"", "Importe=\"123456789.12\"", "Cantidad=\"1.00\"",
          "SubTotal=\"123457254.12\""},
         {}},
        {"quantities with their own decimals",
         {"UPDATE DOCTOS_VE_DET SET UNIDADES = 0.125 WHERE DOCTO_VE_DET_ID = " + line},
         {"Cantidad=\"0.125\""},
         {}},
        {"a price below a cent",
         {"UPDATE DOCTOS_VE_DET SET UNIDADES = 1000, PRECIO_UNITARIO = 0.004 WHERE DOCTO_VE_DET_ID = " + line},
         {"Cantidad=\"1000.00\" ClaveUnidad=", "ValorUnitario=\"0.004\" Importe=\"4.00\""},
         {}},
        {"an exempt line",
         {"UPDATE DOCTOS_VE_DET SET ARTICULO_ID = 2101 WHERE DOCTO_VE_DET_ID = " + line},
         {"Impuesto=\"002\" TipoFactor=\"Exento\"/>"},
         {"TipoFactor=\"Exento\" TasaOCuota", "TasaOCuota=\"0.000000\""}},
        // A document without taxes carries no taxes element: a zero transfer no concept carries is refused.
        {"no taxes", {"UPDATE CLIENTES SET COBRAR_IMPUESTOS = 'N' WHERE CLIENTE_ID = 2"}, {}, {"Base=", "Impuestos"}},
        {"IEPS listed in the document",
         {"UPDATE DOCTOS_VE_DET SET ARTICULO_ID = 1049 WHERE DOCTO_VE_DET_ID = " + line},
         {"Impuesto=\"003\" TipoFactor=\"Tasa\" TasaOCuota=\"0.080000\"",
          "<Traslado xmlns=\"http://www.sat.gob.mx/cfd/3\" Impuesto=\"003\" TipoFactor=\"Tasa\" "
          "TasaOCuota=\"0.080000\" "
          "Importe=\"160.40\"/>"},
         {}},
        {"withholding client",
         {"UPDATE CLIENTES SET RETIENE_IMPUESTOS = 'S' WHERE CLIENTE_ID = 2",
          "UPDATE DOCTOS_VE_DET SET ARTICULO_ID = 1061 WHERE DOCTO_VE_DET_ID = " + line},
         {"<Retencion Base=\"", "Impuesto=\"002\" TipoFactor=\"Tasa\" TasaOCuota=\"0.106667\"",
          "TotalImpuestosRetenidos=\"165.75\"", "Impuesto=\"002\" Importe=\"165.75\"/></cfdi:Retenciones>"},
         {}},
        {"withholding client without withheld taxes",
         {"UPDATE CLIENTES SET RETIENE_IMPUESTOS = 'S' WHERE CLIENTE_ID = 2"},
         {},
         {"Retenci", "TotalImpuestosRetenidos"}},
        {"customs",
         {"INSERT INTO ADUANAS (ADUANA_ID, NOMBRE) VALUES (90401, 'Manzanillo')",
          "INSERT INTO PEDIMENTOS (PEDIMENTO_ID, CLAVE, ADUANA_ID) VALUES (90402, '15 48 3009 0001234', 90401)",
          "INSERT INTO CAPAS_PEDIMENTOS (CAPA_PEDIMENTO_ID, PEDIMENTO_ID) VALUES (90403, 90402)",
          "INSERT INTO USOS_CAPAS_PEDIMENTOS (USO_CAPA_PEDIMENTO_ID, CAPA_PEDIMENTO_ID, DOCTO_IN_DET_ID) "
          "SELECT 90404, 90403, MIN(I.DOCTO_IN_DET_ID) FROM DOCTOS_ENTRE_SIS S JOIN DOCTOS_IN_DET I ON "
          "I.DOCTO_IN_ID = S.DOCTO_DEST_ID WHERE S.DOCTO_FTE_ID = " +
              f + " AND S.CLAVE_SIS_DEST = 'IN'"},
         {"<InformacionAduanera NumeroPedimento=\"15  48  3009  0001234\"/>"},
         {}},
    };
    for (const auto& c : cases) {
        Result r = write(c.changes);
        // Stops the test at the first case with an error, because the text checks below would have
        // no document to search.
        ASSERT_EQ(r.error, "") << c.name;
        for (const auto& text : c.present) EXPECT_NE(r.stored.find(text), std::string::npos) << c.name << ": " << text;
        for (const auto& text : c.absent) EXPECT_EQ(r.stored.find(text), std::string::npos) << c.name << ": " << text;
        // The pieces of text may all be right in a document that is still malformed, so the schema
        // is applied to every case as well.
        EXPECT_EQ(cfdi_test::schemaErrors33(r.stored), "") << c.name;
    }
}

// Each case makes the invoice impossible to express or invalid, and the outcome must be the exact
// message with no XML returned or stored. Some refusals come from missing data, others from
// amounts that do not add up within the allowed limits, and the last from the schema itself.
TEST_F(XmlWriterTest, DocumentsTheAuthorityRefusesAreNeitherSealedNorStored) {
    const std::string f = std::to_string(kFactura);
    // The messages call this line "renglón 1", so the cases depend on the lowest line id being the
    // first line of the invoice.
    const std::string line = "(SELECT MIN(DOCTO_VE_DET_ID) FROM DOCTOS_VE_DET WHERE DOCTO_VE_ID = " + f + ")";
    // Messages are compared whole, amounts included, so a change in the demo data or in how totals
    // are computed shows up here too.
    struct Case {
        const char* name;
        std::vector<std::string> changes;
        std::string error;
        bool sinBase = false;  // the line named is the ERP's furthest out among those sold at nothing
    } cases[] = {
        {"no payment method",
         {"UPDATE DOCTOS_VE SET METODO_PAGO_SAT = NULL WHERE DOCTO_VE_ID = " + f},
         "El Método de pago SAT del documento Microsip es incorrecta."},
        // An income document carries both its payment method and its payment form.
        {"PUE without forms",
         {"UPDATE DOCTOS_VE SET METODO_PAGO_SAT = 'PUE' WHERE DOCTO_VE_ID = " + f},
         "El CFDI no cumple la regla del SAT de método y forma de pago: un comprobante de ingreso lleva FormaPago."},
        {"another method",
         {"UPDATE DOCTOS_VE SET METODO_PAGO_SAT = 'XYZ' WHERE DOCTO_VE_ID = " + f},
         "El CFDI no cumple la regla del SAT de método y forma de pago: un comprobante de ingreso lleva MetodoPago "
         "(PUE o "
         "PPD)."},
        {"no postal code",
         {"UPDATE DOCTOS_VE SET LUGAR_EXPEDICION_ID = NULL WHERE DOCTO_VE_ID = " + f,
          "DELETE FROM REGISTRY WHERE NOMBRE = 'CodigoPostal'"},
         "El código postal del lugar de expedición es incorrecto."},
        {"currency without a key",
         {"UPDATE DOCTOS_VE SET MONEDA_ID = 3, TIPO_CAMBIO = 18.97 WHERE DOCTO_VE_ID = " + f,
          "DELETE FROM CLAVES_CAT_SEC WHERE NOMBRE_TABLA = 'MONEDAS' AND ELEM_ID = 3"},
         "La moneda Euro no tiene clave SAT registrada en Microsip."},
        {"article without its SAT key",
         {"DELETE FROM DATOS_ADICIONALES WHERE ELEM_ID = (SELECT ARTICULO_ID FROM "
          "DOCTOS_VE_DET WHERE DOCTO_VE_DET_ID = " +
          line + ")"},
         "El artículo ESC-008 (renglón 1) no tiene clave SAT registrada en Microsip."},
        {"unit without its row",
         {"UPDATE ARTICULOS SET UNIDAD_VENTA = 'Bulto' WHERE ARTICULO_ID = (SELECT ARTICULO_ID FROM DOCTOS_VE_DET "
          "WHERE DOCTO_VE_DET_ID = " +
          line + ")"},
         "La unidad de venta Bulto del artículo ESC-008 (renglón 1) no tiene clave SAT registrada en Microsip."},
        {"no line",
         {"DELETE FROM DOCTOS_VE_DET WHERE DOCTO_VE_ID = " + f},
         "El y/o artículo(s), no tienen clave SAT registrada en Microsip."},
        {"a tax the document cannot carry",
         {"UPDATE TIPOS_IMPUESTOS SET NOMBRE = 'ISH' WHERE TIPO_IMPTO_ID = 45",
          "UPDATE DOCTOS_VE_DET SET ARTICULO_ID = 1049 WHERE DOCTO_VE_DET_ID = " + line},
         "Impuesto no soportado: ISH (artículo ESC-008 (renglón 1))."},
        {"a withholding the document cannot carry",
         {"UPDATE CLIENTES SET RETIENE_IMPUESTOS = 'S' WHERE CLIENTE_ID = 2",
          "UPDATE TIPOS_IMPUESTOS SET NOMBRE = 'Cedular retenido' WHERE TIPO_IMPTO_ID = 3",
          "UPDATE DOCTOS_VE_DET SET ARTICULO_ID = 1061 WHERE DOCTO_VE_DET_ID = " + line},
         "Impuesto no soportado: Cedular retenido (artículo ESC-008 (renglón 1))."},
        {"freight the concepts do not carry",
         {"UPDATE DOCTOS_VE SET FLETES = 100 WHERE DOCTO_VE_ID = " + f},
         "Ningún importe dentro de los límites que el SAT admite a los conceptos y sus impuestos suma el total del "
         "documento (2467.64)."},
        // The ERP withholds 10.666667 % (IVA 2/3): 49989.65 on 468652.93, where the six decimals
        // of the document's rate, 0.106667, allow 49989.80 to 49989.81.
        {"a withholding no six-decimal rate can carry",
         {"UPDATE CLIENTES SET RETIENE_IMPUESTOS = 'S' WHERE CLIENTE_ID = 2",
          "UPDATE DOCTOS_VE SET DSCTO_PCTJE = 0 WHERE DOCTO_VE_ID = " + f,
          "UPDATE DOCTOS_VE_DET SET ARTICULO_ID = 1061, UNIDADES = 1, PRECIO_UNITARIO = 468652.93, PCTJE_DSCTO = 0 "
          "WHERE DOCTO_VE_DET_ID = " +
              line},
         "El artículo ESC-008 (renglón 1) tiene IVA retenido de 49989.65 sobre 468652.93, que no es su tasa 0.106667 "
         "(el SAT admite de 49989.80 a 49989.81): el CFDI 3.3 no puede expresarlo."},
        // On 16800.14 the ERP's 1792.01 is a cent below what 0.106667 allows, which other amounts
        // make up for: the freight is the reason, not that line.
        {"freight, and a withholding a cent beyond its bounds",
         {"UPDATE CLIENTES SET RETIENE_IMPUESTOS = 'S' WHERE CLIENTE_ID = 2",
          "UPDATE DOCTOS_VE SET DSCTO_PCTJE = 0, FLETES = 100 WHERE DOCTO_VE_ID = " + f,
          "UPDATE DOCTOS_VE_DET SET ARTICULO_ID = 1061, UNIDADES = 1, PRECIO_UNITARIO = 16800.14, PCTJE_DSCTO = 0 "
          "WHERE DOCTO_VE_DET_ID = " +
              line},
         "Ningún importe dentro de los límites que el SAT admite a los conceptos y sus impuestos suma el total del "
         "documento (18378.70)."},
        // A line discounted 100 % of an IEPS article whose price with IEPS is rounded to a
        // reduction factor, for a client not subject to IEPS: its net sale, and so the base of
        // its taxes, is nothing, but the ERP keeps the IEPS the rounded price adds, and the IVA on
        // it, which no concept can state and the document's total counts.
        {"a line sold at nothing that keeps taxes in the ERP",
         {"UPDATE ARTICULOS SET FACTOR_RED_PRECIO_CON_IMPTO = 0.50 WHERE ARTICULO_ID = 1049",
          "UPDATE DOCTOS_VE_DET SET CLAVE_ARTICULO = 'BOT-001', ARTICULO_ID = 1049, UNIDADES = 3, "
          "PRECIO_UNITARIO = 17.3445, PCTJE_DSCTO = 100 WHERE DOCTO_VE_DET_ID = " +
              line},
         "El artículo BOT-001 (renglón 1) se vende en 0.00 y tiene IEPS de -0.69: el CFDI 3.3 no puede expresar un "
         "impuesto sin base. Revise el descuento y los impuestos de ese renglón en Microsip.",
         true},
        {"an income line at no price",
         {"UPDATE CLIENTES SET COBRAR_IMPUESTOS = 'N' WHERE CLIENTE_ID = 2",
          "UPDATE DOCTOS_VE_DET SET PRECIO_UNITARIO = 0 WHERE DOCTO_VE_DET_ID = " + line},
         "El CFDI no cumple la regla del SAT de valor unitario: el ValorUnitario del concepto 1 de un comprobante de "
         "ingreso "
         "no es mayor que cero."},
        {"no CFDI use",
         {"UPDATE DOCTOS_VE SET USO_CFDI = NULL WHERE DOCTO_VE_ID = " + f},
         "El CFDI no cumple el esquema del SAT: Element '{http://www.sat.gob.mx/cfd/3}Receptor', attribute 'UsoCFDI': "
         "[facet 'minLength'] The "
         "value '' has a length of '0'; this underruns the allowed minimum length of '1'."},
    };
    for (const auto& c : cases) {
        Result r = write(c.changes);
        // EXPECT lets the remaining cases run, so one changed message does not hide the others.
        EXPECT_EQ(r.error, c.error) << c.name;
        // The table already pins the message as a literal; this ties it to the ERP's rows as well.
        // If the query in write() found no such tax line, sinBase would be empty and the
        // comparison would fail, so the case cannot pass on a line that no longer fits it.
        if (c.sinBase) {
            EXPECT_EQ(r.error, "El artículo " + r.sinBase +
                                   ": el CFDI 3.3 no puede expresar un impuesto sin base. Revise el descuento y los "
                                   "impuestos de ese renglón en Microsip.")
                << c.name;
        }
        EXPECT_EQ(r.returned, "") << c.name;
        // The folio-use row holds no XML in the demo data, so an empty text here means the refused
        // document was not written.
        EXPECT_EQ(r.stored, "") << c.name;
    }
}

}  // namespace
