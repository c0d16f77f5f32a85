// The documents the statement, the document lists and the document detail fill: their element
// names and nesting, as the endpoints touch them.
#include <gtest/gtest.h>

#include "api/documents/docto_cliente.h"
#include "api/documents/documentos_cliente.h"
#include "api/documents/estado_cuenta.h"
#include "api/documents/facturas_cli.h"

namespace {

// GetXML ends its text with this line break, and puts another after the XML declaration when the
// document has one.
const std::string kEnd = "\r\n";

// Elements are created on first access and stay in that order, so the sequence of calls below
// fixes the expected text. Moving a call changes the result.
TEST(EstadoCuenta, GroupsInTheOrderTheStatementTouchesThem) {
    xml::Document doc;
    doc.SetXML("<?xml version=\"1.0\" encoding=\"UTF-8\" ?><EstadoCuenta></EstadoCuenta>");
    doc.Activate();
    auto edoCta = estado_cuenta::GetEstadoCuenta(doc);
    edoCta.Get_Empresa().Set_Nombre("La \\\"Única\\\"");
    edoCta.Get_Cliente().Set_RFC("LAO970423PX5");
    edoCta.Get_Saldos().Set_Anticipos("1500.00");
    // Get_Saldos is called a second time and must return the same element: both values end up in
    // one Saldos.
    edoCta.Get_Saldos().Set_SaldoAnterior("5394.00");
    edoCta.Get_Saldo().Set_PorAcreditar("0.00");
    edoCta.Get_Vencido().Set_PRCTJ_Dias1_30("14.99");
    edoCta.Get_PorVencer().Set_PrctjActual("34.29");
    auto detalles = edoCta.Get_Detalles();
    detalles.Add().Set_Folio("B");
    detalles.Add().Set_SaldoFinal("2697.00");
    // Goes in front of the two items already added, so "B" moves from index 0 to 1 and the
    // SaldoFinal item to 2.
    detalles.Insert(0).Set_Folio("A");
    // The result is not used; the access alone leaves an empty CargosVencidos at the end.
    edoCta.Get_CargosVencidos();
    EXPECT_EQ(detalles.GetCount(), 3);
    EXPECT_EQ(detalles.Get_Detalle(1).Get_Folio(), "B");
    EXPECT_EQ(detalles.Get_Detalle(0).Get_Cargos(), "");  // read, so now present and empty
    // The declaration comes back without the encoding it was loaded with. Cargos, which was read,
    // is written as a pair of tags, while CargosVencidos, which never had a text, is written as a
    // single one. The backslashes in Nombre are ordinary characters and stay.
    EXPECT_EQ(doc.GetXML(),
              "<?xml version=\"1.0\"?>" + kEnd +
                  "<EstadoCuenta><Empresa><Nombre>La \\\"Única\\\"</Nombre></Empresa>"
                  "<Cliente><RFC>LAO970423PX5</RFC></Cliente>"
                  "<Saldos><Anticipos>1500.00</Anticipos><SaldoAnterior>5394.00</SaldoAnterior></Saldos>"
                  "<Saldo><PorAcreditar>0.00</PorAcreditar></Saldo>"
                  "<Vencido><PRCTJ_Dias1_30>14.99</PRCTJ_Dias1_30></Vencido>"
                  "<PorVencer><PrctjActual>34.29</PrctjActual></PorVencer>"
                  "<Detalles><Detalle><Folio>A</Folio><Cargos></Cargos></Detalle><Detalle><Folio>B</Folio></Detalle>"
                  "<Detalle><SaldoFinal>2697.00</SaldoFinal></Detalle></Detalles><CargosVencidos/></EstadoCuenta>" +
                  kEnd);
}

TEST(Facturas, AnInvoiceHoldsItsValuesOnceInTheOrderWritten) {
    xml::Document doc;
    auto factura = facturas_cli::GetFacturas(doc).Add();
    factura.Set_DoctoPvId(16004);
    factura.Set_Cliente("librería \"x\"");
    // Replaces the first value in place: Cliente appears once, still ahead of Folio. This document
    // was not loaded from text, so the output has no declaration.
    factura.Set_Cliente("librería \\\"x\\\"");
    factura.Set_Folio("FA0000003");
    factura.Set_Fecha("04/12/2023");
    EXPECT_EQ(factura.Get_DoctoPvId(), 16004);
    EXPECT_EQ(doc.GetXML(),
              "<Facturas><Factura><DoctoPvId>16004</DoctoPvId><Cliente>librería \\\"x\\\"</Cliente>"
              "<Folio>FA0000003</Folio><Fecha>04/12/2023</Fecha></Factura></Facturas>" +
                  kEnd);
}

TEST(DoctosFacRem, ListedItemsStayEmpty) {
    xml::Document doc;
    auto list = documentos_cliente::GetDoctosFacRem(doc);
    list.Add();
    list.Add();
    EXPECT_EQ(doc.GetXML(), "<DoctosFacRem><DoctoFacRem/><DoctoFacRem/></DoctosFacRem>" + kEnd);
    // Comes after the comparison because reading an absent element creates it, which would put a
    // PDF inside the second item.
    EXPECT_EQ(list.Get_DoctoFacRem(1).Get_PDF(), "");
}

TEST(DocumentoVentas, ADocumentWithoutLinesHoldsAnEmptyPartidas) {
    xml::Document doc;
    auto docto = docto_cliente::GetDocumentoVentas(doc);
    docto.Get_Empresa().Set_RegimenFiscal("601");
    docto.Get_DatosDocumento().Set_Total("5394");
    docto.Get_Cliente().Set_Domicilio("Av. Juárez #95");
    // Asking for the list is enough to create it, which is how a document without lines still gets
    // its Partidas element.
    auto partidas = docto.Get_Partidas();
    EXPECT_EQ(doc.GetXML(),
              "<DocumentoVentas><Empresa><RegimenFiscal>601</RegimenFiscal></Empresa>"
              "<DatosDocumento><Total>5394</Total></DatosDocumento>"
              "<Cliente><Domicilio>Av. Juárez #95</Domicilio></Cliente><Partidas/></DocumentoVentas>" +
                  kEnd);
    // The list object obtained before GetXML still works on the same document afterwards.
    partidas.Add().Set_NombreArticulo("Papel");
    EXPECT_EQ(partidas.Get_Partida(0).Get_NombreArticulo(), "Papel");
}

}  // namespace
