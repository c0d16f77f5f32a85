// Documents built through the models as the writers build them: exact text, and valid against
// the authority's schemas.
#include <gtest/gtest.h>

#include "cfdi/model/model.h"
#include "fixtures.h"

namespace {

template <typename Root>
void SchemaLocation(const Root& r, const std::string& ns, const std::string& xsd) {
    // The xsi prefix is declared before an attribute uses it. Both land ahead of Version in the
    // expected text, so this helper has to run before the other setters.
    r.SetAttribute("xmlns:xsi", "http://www.w3.org/2001/XMLSchema-instance");
    r.SetAttribute("xsi:schemaLocation", ns + " " + xsd);
}

// Any tax line with Base, Impuesto, TipoFactor, TasaOCuota and Importe.
template <typename Tax>
void SetTax(const Tax& t, const char* base, const char* impuesto, const char* tasa, const char* importe) {
    // Attributes are written in the order they are first set, so reordering these calls changes
    // the exact text that the invoice tests compare.
    t.Set_Base(base);
    t.Set_Impuesto(impuesto);
    t.Set_TipoFactor("Tasa");
    t.Set_TasaOCuota(tasa);
    t.Set_Importe(importe);
}

// Covers the exact 3.3 output: prefixes, attribute order, escaping and element order. After that
// come a schema check, a check that the schema does reject a damaged copy, and a read back from
// the text.
TEST(Build, Cfdi33Invoice) {
    xml::Document doc;
    doc.SetXML(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
        "<cfdi:Comprobante xmlns:cfdi=\"http://www.sat.gob.mx/cfd/3\"/>");
    auto r = cfdv33::GetComprobante33(doc);
    SchemaLocation(r, cfdv33::TargetNamespace, "http://www.sat.gob.mx/sitio_internet/cfd/3/cfdv33.xsd");
    r.Set_Version("3.3");
    r.Set_Serie("F");
    r.Set_Folio("12");
    r.Set_Fecha("2019-03-07T10:00:00");
    // The empty value reserves the place of Sello between Fecha and FormaPago. The real value set
    // at the end replaces it there instead of being appended after LugarExpedicion.
    r.Set_Sello("");
    r.Set_FormaPago("01");
    r.Set_NoCertificado("30001000000300023708");
    r.Set_Certificado("MIIB");
    r.Set_SubTotal("100.00");
    r.Set_Moneda("MXN");
    // 100.00 subtotal plus 16.00 transferred tax less 10.00 withheld tax gives 106.00.
    r.Set_Total("106.00");
    r.Set_TipoDeComprobante("I");
    r.Set_MetodoPago("PUE");
    r.Set_LugarExpedicion("76802");
    // The first call creates the element, so the getters must run in the sequence the schema
    // demands: CfdiRelacionados, Emisor, Receptor, Conceptos, Impuestos.
    auto relacionados = r.Get_CfdiRelacionados();
    relacionados.Set_TipoRelacion("04");
    // An item made by Add is written without the cfdi prefix and declares the namespace as its
    // default, while a child made by a getter on the prefixed root takes the prefix. Both belong
    // to the same namespace.
    relacionados.Add().Set_UUID("CEE4BE01-ADFA-4DEB-8421-ADD60F0BEDAC");
    auto emisor = r.Get_Emisor();
    emisor.Set_Rfc("AAA010101AAA");
    // The value is given raw; the ampersand is escaped when the document is written and appears as
    // an entity in the expected text.
    emisor.Set_Nombre("Empresa & Hijos");
    emisor.Set_RegimenFiscal("601");
    auto receptor = r.Get_Receptor();
    receptor.Set_Rfc("XAXX010101000");
    receptor.Set_UsoCFDI("G03");
    auto concepto = r.Get_Conceptos().Add();
    concepto.Set_ClaveProdServ("01010101");
    concepto.Set_Cantidad("1");
    concepto.Set_ClaveUnidad("H87");
    // The tab must come out as a character reference, because a parser turns a literal tab in an
    // attribute into a space. The double space stays as it is.
    concepto.Set_Descripcion("Caja\tde  tornillos");
    concepto.Set_ValorUnitario("100.00");
    concepto.Set_Importe("100.00");
    // Below Concepto the elements need neither prefix nor declaration, since they inherit the
    // default namespace that Concepto declares.
    auto traslado = concepto.Get_Impuestos().Get_TrasladosCon().Add();
    SetTax(traslado, "100.00", "002", "0.160000", "16.00");
    // Asking for Impuestos again finds the element made for the traslado, so both blocks end up
    // under one parent, Traslados first.
    auto retencion = concepto.Get_Impuestos().Get_RetencionesCon().Add();
    SetTax(retencion, "100.00", "001", "0.100000", "10.00");
    concepto.Get_InformacionAduanera().Add().Set_NumeroPedimento("15  48  3009  0001234");
    auto impuestos = r.Get_Impuestos();
    impuestos.Set_TotalImpuestosRetenidos("10.00");
    impuestos.Set_TotalImpuestosTrasladados("16.00");
    // The document totals take Retenciones before Traslados, the reverse of the order inside a
    // concept.
    auto ret = impuestos.Get_Retenciones().Add();
    ret.Set_Impuesto("001");
    ret.Set_Importe("10.00");
    // Filled by hand because a 3.3 total line has no Base, which SetTax would add.
    auto tra = impuestos.Get_Traslados().Add();
    tra.Set_Impuesto("002");
    tra.Set_TipoFactor("Tasa");
    tra.Set_TasaOCuota("0.160000");
    tra.Set_Importe("16.00");
    r.Set_Sello("c2VsbG8=");

    // The default declaration carried by items that Add places directly under a prefixed parent.
    const std::string ns = " xmlns=\"http://www.sat.gob.mx/cfd/3\"";
    // The declaration comes back without the encoding given in the input and is followed by CRLF,
    // and another CRLF ends the document.
    const std::string expected =
        "<?xml version=\"1.0\"?>\r\n"
        "<cfdi:Comprobante xmlns:cfdi=\"http://www.sat.gob.mx/cfd/3\" "
        "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xsi:schemaLocation=\"http://www.sat.gob.mx/cfd/3 "
        "http://www.sat.gob.mx/sitio_internet/cfd/3/cfdv33.xsd\" Version=\"3.3\" Serie=\"F\" Folio=\"12\" "
        "Fecha=\"2019-03-07T10:00:00\" Sello=\"c2VsbG8=\" FormaPago=\"01\" NoCertificado=\"30001000000300023708\" "
        "Certificado=\"MIIB\" SubTotal=\"100.00\" Moneda=\"MXN\" Total=\"106.00\" TipoDeComprobante=\"I\" "
        "MetodoPago=\"PUE\" LugarExpedicion=\"76802\">"
        "<cfdi:CfdiRelacionados TipoRelacion=\"04\"><CfdiRelacionado" +
        ns +
        " UUID=\"CEE4BE01-ADFA-4DEB-8421-ADD60F0BEDAC\"/></cfdi:CfdiRelacionados>"
        "<cfdi:Emisor Rfc=\"AAA010101AAA\" Nombre=\"Empresa &amp; Hijos\" RegimenFiscal=\"601\"/>"
        "<cfdi:Receptor Rfc=\"XAXX010101000\" UsoCFDI=\"G03\"/>"
        "<cfdi:Conceptos><Concepto" +
        ns +
        " ClaveProdServ=\"01010101\" Cantidad=\"1\" ClaveUnidad=\"H87\" Descripcion=\"Caja&#x9;de  tornillos\" "
        "ValorUnitario=\"100.00\" Importe=\"100.00\"><Impuestos><Traslados><Traslado Base=\"100.00\" "
        "Impuesto=\"002\" TipoFactor=\"Tasa\" TasaOCuota=\"0.160000\" Importe=\"16.00\"/></Traslados>"
        "<Retenciones><Retencion Base=\"100.00\" Impuesto=\"001\" TipoFactor=\"Tasa\" TasaOCuota=\"0.100000\" "
        "Importe=\"10.00\"/></Retenciones></Impuestos><InformacionAduanera "
        "NumeroPedimento=\"15  48  3009  0001234\"/></Concepto></cfdi:Conceptos>"
        "<cfdi:Impuestos TotalImpuestosRetenidos=\"10.00\" TotalImpuestosTrasladados=\"16.00\">"
        "<cfdi:Retenciones><Retencion" +
        ns +
        " Impuesto=\"001\" Importe=\"10.00\"/></cfdi:Retenciones>"
        "<cfdi:Traslados><Traslado" +
        ns +
        " Impuesto=\"002\" TipoFactor=\"Tasa\" TasaOCuota=\"0.160000\" Importe=\"16.00\"/></cfdi:Traslados>"
        "</cfdi:Impuestos></cfdi:Comprobante>\r\n";
    EXPECT_EQ(doc.GetXML(), expected);

    std::string errors = SchemaErrors(doc.GetXML(), "cfdi33-with-complements.xsd");
    if (errors != "skipped") {
        EXPECT_EQ(errors, "");
        std::string withoutVersion = expected;
        // The erased text is 14 characters long, leading space included. The capital V keeps the
        // search from stopping at the version of the XML declaration.
        withoutVersion.erase(withoutVersion.find(" Version=\"3.3\""), 14);
        // Without this control, a validator that accepted everything would pass the check above.
        EXPECT_NE(SchemaErrors(withoutVersion, "cfdi33-with-complements.xsd"), "") << "the validator sees faults";
    }

    // Read back from the text, the values are those written.
    xml::Document copy;
    // Parsing the output again shows that the tab survives and that the typed getters find
    // prefixed and unprefixed elements alike.
    copy.SetXML(doc.GetXML());
    auto c = cfdv33::GetComprobante33(copy).Get_Conceptos().Get_Concepto(0);
    EXPECT_EQ(c.Get_Descripcion(), "Caja\tde  tornillos");
    EXPECT_EQ(c.Get_Impuestos().Get_RetencionesCon().Get_RetencionCon(0).Get_TasaOCuota(), "0.100000");
}

// The payment writer's way: a Complemento item of the root's list, then prefixed children made
// with AddChild, whose namespace comes from the declaration set on the root.
TEST(Build, Cfdi33PaymentComplement) {
    xml::Document doc;
    doc.SetXML(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
        "<cfdi:Comprobante xmlns:cfdi=\"http://www.sat.gob.mx/cfd/3\"/>");
    auto r = cfdv33::GetComprobante33(doc);
    // The std::pair of the first entry fixes the element type of the list; the other braced
    // entries convert to it.
    for (auto [name, value] : {std::pair{"Version", "3.3"},
                               {"Fecha", "2019-03-07T10:00:00"},
                               {"TipoDeComprobante", "P"},
                               {"SubTotal", "0"},
                               {"Moneda", "XXX"},
                               {"Total", "0"},
                               {"LugarExpedicion", "76802"},
                               {"Folio", "124"},
                               {"Serie", "R"},
                               {"NoCertificado", "30001000000300023708"},
                               {"Certificado", "MIIB"},
                               {"Sello", ""}}) {
        r.SetAttribute(name, value);
    }
    r.SetAttribute("xmlns:xsi", "http://www.w3.org/2001/XMLSchema-instance");
    // This must be set before AddChild is given a pago10 name, because the prefix is looked up
    // through the ancestors of the new element.
    r.SetAttribute("xmlns:pago10", "http://www.sat.gob.mx/Pagos");
    // The value is a list of pairs, each a namespace followed by the location of its schema.
    r.SetAttribute("xsi:schemaLocation",
                   "http://www.sat.gob.mx/cfd/3 cfdv33.xsd http://www.sat.gob.mx/Pagos Pagos10.xsd");
    r.Get_Emisor().Set_Rfc("AAA010101AAA");
    r.Get_Emisor().Set_RegimenFiscal("601");
    r.Get_Receptor().Set_Rfc("XAXX010101000");
    r.Get_Receptor().Set_UsoCFDI("P01");
    auto concepto = r.Get_Conceptos().Add();
    for (auto [name, value] : {std::pair{"ClaveProdServ", "84111506"},
                               {"Cantidad", "1"},
                               {"ClaveUnidad", "ACT"},
                               {"Descripcion", "Pago"},
                               {"ValorUnitario", "0"},
                               {"Importe", "0"}}) {
        concepto.SetAttribute(name, value);
    }
    // Complemento is a list in 3.3, so Add has to create an item before anything can be put inside
    // it.
    auto pagos = r.Get_Complemento().Add().AddChild("pago10:Pagos");
    pagos.SetAttribute("Version", "1.0");
    auto pago = pagos.AddChild("pago10:Pago");
    pago.SetAttribute("FechaPago", "2019-03-07T10:00:00");
    pago.SetAttribute("FormaDePagoP", "03");
    pago.SetAttribute("MonedaP", "MXN");
    auto docto = pago.AddChild("pago10:DoctoRelacionado");
    docto.SetAttribute("IdDocumento", "CEE4BE01-ADFA-4DEB-8421-ADD60F0BEDAC");
    docto.SetAttribute("MonedaDR", "MXN");
    docto.SetAttribute("MetodoDePagoDR", "PPD");
    // Setting an attribute after a child has been added still works: Monto joins the start tag of
    // Pago, following MonedaP.
    pago.SetAttribute("Monto", "100.00");
    EXPECT_EQ(pagos.GetNamespaceURI(), "http://www.sat.gob.mx/Pagos");

    std::string text = doc.GetXML();
    EXPECT_NE(text.find("<cfdi:Conceptos><Concepto xmlns=\"http://www.sat.gob.mx/cfd/3\" ClaveProdServ="),
              std::string::npos);
    // Besides the attribute order, this shows that Pagos repeats no declaration of its own and
    // that Complemento directly follows Conceptos.
    EXPECT_NE(text.find("</cfdi:Conceptos><Complemento xmlns=\"http://www.sat.gob.mx/cfd/3\"><pago10:Pagos "
                        "Version=\"1.0\"><pago10:Pago FechaPago=\"2019-03-07T10:00:00\" FormaDePagoP=\"03\" "
                        "MonedaP=\"MXN\" Monto=\"100.00\"><pago10:DoctoRelacionado"),
              std::string::npos)
        << text;
    std::string errors = SchemaErrors(text, "cfdi33-with-complements.xsd");
    if (errors != "skipped") {
        EXPECT_EQ(errors, "");
    }
}

// The input has no XML declaration here, and the output gains none; the closing CRLF is still
// written.
TEST(Build, Cfdi40Invoice) {
    xml::Document doc;
    doc.SetXML("<cfdi:Comprobante xmlns:cfdi=\"http://www.sat.gob.mx/cfd/4\"/>");
    auto r = cfdv40::GetComprobante(doc);
    SchemaLocation(r, cfdv40::TargetNamespace, "http://www.sat.gob.mx/sitio_internet/cfd/4/cfdv40.xsd");
    r.Set_Version("4.0");
    r.Set_Fecha("2025-02-19T08:32:29");
    r.Set_Sello("");
    r.Set_NoCertificado("30001000000500003416");
    r.Set_Certificado("MIIB");
    r.Set_SubTotal("200.00");
    r.Set_Moneda("MXN");
    // Two units at 100.00 make 200.00, and 16 percent of that is 32.00, hence 232.00.
    r.Set_Total("232.00");
    r.Set_TipoDeComprobante("I");
    r.Set_Exportacion("01");
    // MetodoPago is set before FormaPago, and the expected text keeps that order. Attribute order
    // means nothing to the schema, only to the comparison of text.
    r.Set_MetodoPago("PUE");
    r.Set_FormaPago("01");
    r.Set_LugarExpedicion("86000");
    auto global = r.Get_InformacionGlobal();
    global.Set_Periodicidad("04");
    global.Set_Meses("02");
    // Takes a whole number and writes it as decimal text.
    global.Set_Año(2025);
    auto relacionados = r.Get_CfdiRelacionados();
    // In 4.0 the relations are a list of groups, each with its own type and UUIDs. Add makes the
    // group and Get_Item(0) reaches it again to add a UUID. The group is therefore an added item
    // and is written unprefixed, unlike the single element of 3.3.
    relacionados.Add().Set_TipoRelacion("01");
    relacionados.Get_Item(0).Add().Set_UUID("6F35D3B5-3651-5370-BC2C-14CDBE384CD7");
    auto emisor = r.Get_Emisor();
    emisor.Set_Rfc("EKU9003173C9");
    emisor.Set_Nombre("ESCUELA KEMPER URGATE");
    emisor.Set_RegimenFiscal("601");
    auto receptor = r.Get_Receptor();
    receptor.Set_Rfc("XAXX010101000");
    receptor.Set_Nombre("PUBLICO EN GENERAL");
    receptor.Set_DomicilioFiscalReceptor("86000");
    receptor.Set_RegimenFiscalReceptor("616");
    receptor.Set_UsoCFDI("S01");
    auto concepto = r.Get_Conceptos().Add();
    concepto.Set_ClaveProdServ("01010101");
    concepto.Set_Cantidad("2");
    concepto.Set_ClaveUnidad("ACT");
    concepto.Set_Descripcion("Venta");
    concepto.Set_ValorUnitario("100.00");
    concepto.Set_Importe("200.00");
    concepto.Set_ObjetoImp("02");
    auto traslado = concepto.Get_Impuestos().Get_Traslados().Add();
    SetTax(traslado, "200.00", "002", "0.160000", "32.00");
    auto impuestos = r.Get_Impuestos();
    impuestos.Set_TotalImpuestosTrasladados("32.00");
    auto tra = impuestos.Get_Traslados().Add();
    // A 4.0 total line does carry Base, so SetTax serves here as well as in the concept.
    SetTax(tra, "200.00", "002", "0.160000", "32.00");
    r.Set_Sello("c2VsbG8=");

    const std::string ns = " xmlns=\"http://www.sat.gob.mx/cfd/4\"";
    // The accented letter of the year attribute is spelled as its two UTF-8 bytes; the escape ends
    // at the letter o, which is no hexadecimal digit.
    const std::string expected =
        "<cfdi:Comprobante xmlns:cfdi=\"http://www.sat.gob.mx/cfd/4\" "
        "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xsi:schemaLocation=\"http://www.sat.gob.mx/cfd/4 "
        "http://www.sat.gob.mx/sitio_internet/cfd/4/cfdv40.xsd\" Version=\"4.0\" Fecha=\"2025-02-19T08:32:29\" "
        "Sello=\"c2VsbG8=\" NoCertificado=\"30001000000500003416\" Certificado=\"MIIB\" SubTotal=\"200.00\" "
        "Moneda=\"MXN\" Total=\"232.00\" TipoDeComprobante=\"I\" Exportacion=\"01\" MetodoPago=\"PUE\" "
        "FormaPago=\"01\" LugarExpedicion=\"86000\">"
        "<cfdi:InformacionGlobal Periodicidad=\"04\" Meses=\"02\" A\xC3\xB1o=\"2025\"/>"
        "<CfdiRelacionados" +
        ns +
        " TipoRelacion=\"01\"><CfdiRelacionado "
        "UUID=\"6F35D3B5-3651-5370-BC2C-14CDBE384CD7\"/></CfdiRelacionados>"
        "<cfdi:Emisor Rfc=\"EKU9003173C9\" Nombre=\"ESCUELA KEMPER URGATE\" RegimenFiscal=\"601\"/>"
        "<cfdi:Receptor Rfc=\"XAXX010101000\" Nombre=\"PUBLICO EN GENERAL\" DomicilioFiscalReceptor=\"86000\" "
        "RegimenFiscalReceptor=\"616\" UsoCFDI=\"S01\"/>"
        "<cfdi:Conceptos><Concepto" +
        ns +
        " ClaveProdServ=\"01010101\" Cantidad=\"2\" ClaveUnidad=\"ACT\" Descripcion=\"Venta\" "
        "ValorUnitario=\"100.00\" Importe=\"200.00\" ObjetoImp=\"02\"><Impuestos><Traslados><Traslado "
        "Base=\"200.00\" Impuesto=\"002\" TipoFactor=\"Tasa\" TasaOCuota=\"0.160000\" Importe=\"32.00\"/>"
        "</Traslados></Impuestos></Concepto></cfdi:Conceptos>"
        "<cfdi:Impuestos TotalImpuestosTrasladados=\"32.00\"><cfdi:Traslados><Traslado" +
        ns +
        " Base=\"200.00\" Impuesto=\"002\" TipoFactor=\"Tasa\" TasaOCuota=\"0.160000\" Importe=\"32.00\"/>"
        "</cfdi:Traslados></cfdi:Impuestos></cfdi:Comprobante>\r\n";
    EXPECT_EQ(doc.GetXML(), expected);

    std::string errors = SchemaErrors(doc.GetXML(), "cfdi40-with-complements.xsd");
    if (errors != "skipped") {
        EXPECT_EQ(errors, "");
    }
}

}  // namespace
