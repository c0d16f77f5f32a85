// The CFDI 4.0 engine's issue operations: the ERP documents an invoice is issued from (a sales
// invoice made from a sales document, a point-of-sale invoice made from a ticket) and the two
// CFDI 4.0 writers that build, check, seal and store their XML.
//
// TFacturaEFormV40 has these operations as members through this base; the engine gives them
// its transaction, its opened certificate and key (AbrirSellos) and its gCadenaOriginal. No
// operation starts, commits or rolls back the transaction. An operation that fails undoes its
// own writes (a savepoint) and reports the reason in `Error`, so that no half-written invoice,
// counter or folio use waits for the caller's commit.
//
// Series counters are read WITH LOCK: two invoices of one series, issued at the same time, get
// distinct folios, the second waiting for the first's transaction to end.
#pragma once

#include <string>
#include <string_view>

#include "cfdi/common/seal.h"
#include "platform/db/db.h"
#include "platform/text/datetime.h"
#include "platform/text/decimal.h"

namespace cfdi40 {

// The arguments of RenglonDoctoVe: one source line copied into the new document.
struct RenglonVe {
    int pedId = 0;      // the source document
    int pedDetId = 0;   // the source line
    int doctoVeId = 0;  // the new document
    int articuloId = 0;
    text::Decimal unidades, precio, importe, pctjeDscto, dsctoArt, pctjeDsctoCli, dsctoExtra, pctjeDsctoVol,
        pctjeDsctoPromo, pctjeComis;
    std::string rol, notas, claArt;
};

// The arguments of NuevaFacturaPv: the header of a point-of-sale invoice.
struct NuevaFacturaPv {
    std::string MetodoPagoSAT;  // "PUE" or "PPD"
    std::string Serie;
    std::string dDescripcion;
    std::string ClaveCli;
    std::string TipoDscto;
    std::string ImpuestoIncluido;
    std::string VUsoCFDI;
    text::Decimal TipoCambio, DsctoImpte, DsctoPctje;
    int ClienteId = 0;
    int ConsigId = 0;
    int CajaId = 0;
    int MonedaId = 0;
    int LugarExp = 0;  // 0: the main place of issue
    text::DateTime Fecha;
};

class DocumentosEmision {
public:
    virtual ~DocumentosEmision() = default;

    // Sales invoices from sales documents (sales_invoice.cpp).

    // A new invoice of series `serie` from the sales document `DoctoPedID` (order, remission):
    // header, every line, links, the payment form for cash terms, the fiscal-folio use, totals,
    // application and its sealed CFDI 4.0; then the series counter advances. Its DOCTO_VE_ID, or
    // 0 with "Error general al crear la factura: " + the reason and nothing written. The source's
    // row is locked first and a source already invoiced is refused ("El documento " + its folio
    // + " ya se facturó anteriormente. "), so that one document never becomes two invoices.
    int CreaDoctoVe(int DoctoPedID, int LugarExp, int ConsigId, int FormaCobroId, std::string_view serie,
                    std::string_view UsoCFDI, std::string_view lDescripcion, std::string& Error);
    // The header of a new sales document copied from `pedId`; its id, or 0 with
    // "[Encabezado] Docto: " + ("factura" for type "F") + " - " + the reason.
    int NuevoDoctoVe(int pedId, int LugarExp, int dirCliId, std::string_view tipoDocto, std::string_view folio,
                     std::string_view UsoCFDI, std::string_view lDescripcion, std::string& Error);
    // One line and its links; False with "[Detalle]: " + the reason.
    bool RenglonDoctoVe(const RenglonVe& r, std::string& Error);
    // The series' next number; a series id that names no row changes nothing.
    bool ModificaFoliosSiguientes(const text::Decimal& consecutivo, int serieId, std::string& Error);
    // New ids from the ERP's generators; they raise the database's error.
    int ObtenerDoctoId();
    int GetCatalogoId();
    // The address `ConsigId` copied to customer `ClienteId` (or the one he has under that name);
    // its DIR_CLI_ID, or 0 with the reason.
    int AgregaConsig(int ConsigId, int ClienteId, std::string& Error);

    // The CFDI 4.0 writers (xml_writer.cpp). Each builds the document, checks it against the
    // schema and the amount rules, seals it over its cadena original and stores it in the
    // document's fiscal-folio row; the XML text, or "" with the reason in `Error` and nothing
    // stored. The sales writer's reasons start with "Xml :".
    std::string GeneraXmlVe40(int DoctoVeId, std::string_view TipoComp, std::string& Error);
    std::string GeneraXmlPv40(int DoctoPvId, std::string_view TipoComp, std::string& Error);

    // Point-of-sale invoices from tickets (pos_invoice.cpp).

    // The invoice header with its folio; its DOCTO_PV_ID, or 0 with the reason and nothing
    // written (also the folio's counter and use).
    int NuevaFacturaPv(const NuevaFacturaPv& f, std::string& Error);
    // The next folio of a CFDI series of one to three characters, with its fiscal-folio use;
    // "" with "Al asignar folio " + the reason.
    std::string AsignaFolioFactura(int DoctoId, std::string_view Serie, std::string_view TipoDocto,
                                   std::string_view Modulo, std::string& Error);
    bool CopiarDetallePv(int DoctoOrigen, int DoctoDest, std::string_view ModifEncab, std::string& Error);
    bool FormasCobroPV(int IdTicket, int DoctoPvId, std::string& Error);
    bool AplicaDoctoPv(int DoctoPvId, std::string_view SoloLectura, std::string_view ImptoIncluido, std::string& Error);

    // The SAT payment method NuevoDoctoVe chose and the folio of CreaDoctoVe's invoice.
    std::string gmetodoPagoSat;
    std::string FolioFacVENuew;

protected:
    // What the engine lends these operations.
    virtual db::Transaction& issueTransaction() = 0;
    virtual const cfdi::Sellos& issueSellos() = 0;
    virtual std::string& issueCadenaOriginal() = 0;
    // The folder that holds the tax authority's schemas ("sat" beside the program).
    virtual std::string issueSchemaFolder() = 0;
};

}  // namespace cfdi40
