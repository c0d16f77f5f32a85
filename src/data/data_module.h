// TfrmDataModule: the per-call ERP data module. A REST call creates one, connects it with
// Conexion to the database its key names, runs its statements in the one transaction
// trTrans on the reusable datasets, and closes it with CerrarTrans and Desconectar (the
// destructor does both). An instance belongs to one call on one thread.
//
//   TfrmDataModule dm;
//   std::string error;
//   if (!dm.Conexion(key, error)) ...;            // may throw DatabaseNameError
//   dm.trTrans().start();
//   auto& q = dm.IBQuery();
//   q.clear();
//   q.add("SELECT NOMBRE FROM DATOS_EMPRESA");
//   q.open();
//   dm.CerrarTrans();
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cfdi/common/datos_timbrado.h"
#include "cfdi/common/stamped_reader.h"
#include "cfdi/model/model.h"
#include "data/client_writer.h"
#include "platform/db/db.h"
#include "platform/xml/xml.h"
#include "util/amount_words.h"

namespace data {

// The header of a new sales order ("P") or quotation ("C") for NuevoPedido. An id of 0 takes
// the default: the client of the key, the first branch, the warehouse of the client's portal
// user, the client's principal address (the billing address defaults to the ship-to one),
// the client's salesperson or else the default one. Dates are "dd/mm/yyyy" texts; an empty
// delivery date is today.
struct PedidoNuevo {
    std::string dClaveCliente = {}, dSerie = {}, dDescripcion = {}, dFechaVigenciaEntrega = {}, TipoDocto = {},
                OrdenCompra = {}, FechaOC = {};
    int dAlmacenId = 0, ViaEmbarqueID = 0, DirCliId = 0, DirFacId = 0, VendedorID = 0, SucursalID = 0, ClienteId = 0;
};

class TfrmDataModule {
public:
    TfrmDataModule();
    ~TfrmDataModule();
    TfrmDataModule(const TfrmDataModule&) = delete;
    TfrmDataModule& operator=(const TfrmDataModule&) = delete;

    // Reads "Conexion.ini" anew and attaches (UTF8). False with the message in `error` on
    // failure; throws DatabaseNameError for a refused key or a database file that does not exist.
    bool Conexion(std::string_view baseDatos, std::string& error);
    void VerificaVersionIni();           // gVersionBD from "VERSIONMSP" ("2020")
    std::string AplicarDivPedidosIni();  // "DIVIDIR_PEDIDOS", "N" when missing
    // Closes every dataset, rolls back what is open and ends the transaction.
    void CerrarTrans();
    void Desconectar();
    bool connected() const;

    static std::string LeerParams(std::string_view parametro, int noParam);
    static std::string LimpiarCadena(std::string& cadena);
    static void GeneraLogs(std::string_view metodo, std::string_view candea);
    static void LogErrores(std::string_view modulo, std::string_view mensaje);
    // data/text_decryption.h, with the key of "Conexion.ini".
    static std::string descifrarTexto(std::string_view Str);

    // Throw std::logic_error before Conexion succeeded.
    db::Connection& IBDatabase1();
    db::Transaction& trTrans();

    // Reusable datasets: the caller writes their SQL before each statement.
    db::Statement& IBQuery();
    db::Statement& IBQuery1();
    db::Statement& IBQuery2();
    db::Statement& IBQuery3();
    db::Statement& IBQuery4();
    db::Statement& IBQuery5();
    db::Statement& IBQuery7();
    db::Statement& IBQuery8();
    db::Statement& IBQuery9();
    db::Statement& tr2_IBQuery();
    db::Statement& dsQuery1();
    db::Statement& dsSaldo1();
    db::Statement& dsArtSeRPed();

    // Statements with their fixed SQL.
    db::Statement& spGenDoctoId();
    db::Statement& spGenCatId();
    db::Statement& spCalcTotalesVe();
    db::Statement& spCalTotalesVM();
    db::Statement& spAplicaDoctoVM();
    db::Statement& spRegComp();
    db::Statement& spPrecioImpto();
    db::Statement& spGetPrecioArtCli();
    db::Statement& spGenDoctoLigaId();
    db::Statement& spGenTempId();
    db::Statement& dsSerPed();

    // Folios (folios.cpp). Rellena (also named RellenaFolio): erp::Rellena, the folio as the
    // ERP writes it.
    static std::string Rellena(std::string_view cadena);
    static std::string Rellena(std::string_view cadena, std::string& SerieVnta);
    static std::string RellenaFolio(std::string_view cadena);
    // The next folio of the series for the document type, advancing the series in the
    // module's transaction. The series row stays locked until that transaction ends, so
    // concurrent callers wait for each other (a wait that runs out is reported as a busy
    // series). "" with the message in `error` on failure: no such series, an empty series or
    // one of more than three characters (nothing written), a database failure.
    std::string AsignaFolioFacVe(int doctoVeId, std::string_view serie, std::string_view tipoDocto, std::string& error);
    // How many lock timeouts of the database a folio waits for its series before the series
    // is reported busy: documents of one series queue for it, each holding it until it commits.
    // The engines' rule, db::openLocked's: six waits, and a row another document changed and
    // committed meanwhile is read again.
    int folioLockWaits = 6;
    // True, with "Ya existe un documento con el folio " + folio in `error`, when a sales
    // document of that type has the folio; false clears `error`. Database failures raise.
    bool ExisteFolio(std::string_view folio, std::string_view tipoDocto, std::string& error);

    // Sales orders and quotations (order_writer.cpp, order_lines.cpp), all in the module's
    // transaction; the caller commits or rolls back. Each returns 0 (or false) with the
    // message in `Error` on failure.
    //
    // The header in DOCTOS_VE, pending and not applied, numbered from the series: the new id,
    // and the folio in `Folio`. Failures read "Error al generar el encabezado.\rError: " + the
    // reason + "\r Version BD: " + gVersionBD.
    int NuevoPedido(const PedidoNuevo& pedido, std::string& Error, std::string& Folio);
    // The portal's free fields Campo1..Campo7 in LIBRES_PED_VE (Campo8..Campo10 have no column).
    int InsertaCamposParticulares(int DoctoVeId, const std::array<std::string, 10>& campos, std::string& Error);
    // The ERP totals the document from its lines, and it is set applied.
    bool AplicaDoctoVe(int DoctoVeId, std::string_view SoloLectura, std::string& Error);
    // One line in DOCTOS_VE_DET (a kit, ES_JUEGO "S" and not stocked, with role "J" and its
    // components); the new line id. When `Detalle` is "S" it receives the line as a JSON object.
    int DetallePedido(int DoctoVeId, int ArticuloId, double Unidades, double PrecioUnitario, double Descuento,
                      double ImpTotal, std::string_view ClaveArt, std::string_view Nota, std::string& Error,
                      std::string& Detalle);
    bool RegistraComponentes(int DoctoVeDetId, std::string& Error);
    // A staging line of the route split in ZQRUTA_DOCTOS_VE_DET under the temporary folio
    // `pFolioEnc`; its id. Database failures raise.
    int Det_Pedido_Aux(int pArticuloId, int pPosicion, double pUnidades, double pPrecioUnitario, double pDscto,
                       double pPctjeDsctoPromo, double pPctjeDsctoVol, double PctjeDsctoCli, std::string_view pFolioEnc,
                       std::string_view pNotas, std::string_view Rol, std::string_view ClaveArticulo);

    // A new id from the ERP's generators GEN_DOCTO_ID (documents, lines, clients) and
    // GEN_CATALOGO_ID (catalogue rows).
    std::int64_t NuevoDoctoId();
    std::int64_t NuevoCatalogoId();

    // Clients (client_writer.cpp), in the module's transaction; the caller commits or rolls
    // back. Finds the client by key (exactly), else by name (without regard to case; of
    // several, the lowest id), creates the country, state and city its address names when
    // missing, and creates or updates the client, its main address and its key. The client's
    // id, or 0 with "Error al generar el cliente: \r" + the reason in `Error`.
    int NuevoCliente(const ClienteNuevo& cliente, std::string& Error);

    // Point-of-sale documents (pos_writer.cpp), in the module's transaction: Enc_Docto_PV once,
    // Det_Docto_PV per line, Aplica_Docto_VM once; the caller commits or rolls back.
    //
    // The header of a sale at the register `vCaja_Id`, which must have an opening not yet
    // closed: the new DOCTO_PV_ID, and in `vFolio` the register's next folio (its series of
    // FOLIOS_CAJAS, type "V", and the consecutive number, advanced; the row stays locked until
    // the transaction ends). A branch of 0 is the first branch. On failure 0, an empty folio and
    // "Error al generar el encabezado de la venta. " + the reason in `Error`.
    int Enc_Docto_PV(std::string_view vTipoDocumento, std::string_view vClaveCliente, int vCaja_Id, int vCajero_Id,
                     int vCliente_Id, int vAlmacen_Id, int vVendedor_Id, int SucursalID, std::string& Error,
                     std::string& vFolio);
    // One line, its price taken as tax-included and its net total as units x price (the
    // discount reaches the totals through the ERP's computation): the new line id, or 0 with
    // the message in `Error`. The notes are not stored. A failure to get the id raises.
    int Det_Docto_PV(int vEncId, int vArticuloID, int vVendedor_Id, double vUnidades, double vPrecioUnitario,
                     double vDscto, std::string_view vClaveArtDev, std::string_view vNotas, std::string& Error);
    // The ERP totals the document from its lines and applies it; false with the message in `Error`.
    bool Aplica_Docto_VM(int& vEncId, std::string& Error);

    std::string gVersionBD;
    std::string gFechaPed;  // "IO_PET"
    std::string gFechaCot;  // "IO_COT"

    // Stamped documents (stamped_documents.cpp). The caller loads the stored XML into xmlTimbre;
    // a read-back leaves it as it was, puts working copies of the document into xmlFac and
    // xmlFacCopy, binds xmlFac's root into CFDI33, CFDI or CFD (the other two become null), and
    // fills datosTimbrado (the twelve values: datosTimbrado.gUUID, datosTimbrado.gSelloSat, ...)
    // and gCadenaOriginal. Failures raise cfdi::CfdiError or xml::Error and change nothing:
    // text that does not parse, a root of another version, a missing RFC, a missing stamp or
    // stamp attribute. The stamp is the TimbreFiscalDigital element inside Complemento, wherever
    // it stands among the complements.

    // The root's "Version" attribute of what xmlTimbre holds ("" for CFDI 3.2 and CFD 2.2, which
    // write "version"). `XML` is not read. An xmlTimbre holding no document is given an empty
    // CFDI 3.3 root and the result is "".
    std::string VensionXML(std::string_view XML);
    // A stamped CFDI 3.3.
    void ObtenerDatosFact33();
    // A stamped CFDI 3.2; or a CFD 2.2, which has no stamp: it sets the seal, certificate,
    // certificate number and date, clears the five stamp values, and keeps the RFCs and
    // gCadenaOriginalTimbre. A document whose cadena builder does not support one of its
    // complements is still read (the stamp values print without it) and leaves gCadenaOriginal
    // empty, in both readers.
    void ObtenerDatosFact();

    // The document's cadena original into gCadenaOriginal (cfdi/common/cadena_original.h);
    // raises for a document of another version or an unsupported complement, leaving
    // gCadenaOriginal empty.
    void GeneraCadenaOriginalCFDI33(xml::Document& CFDIxml);
    void GeneraCadenaOriginalCFDI(xml::Document& CFDIxml);  // CFDI 3.2
    void GeneraCadenaOriginalCFD(xml::Document& CFDxml);    // CFD 2.2

    // Documents as files (pdf_documents.cpp). CodificaPDF: the whole file in base64, without
    // line breaks; raises when it cannot be read. GeneraPDF renders nothing: it reads the
    // document's type and opens the template the type selects beside the program, and answers
    // ""; a failure raises "Ocurrió un error al generar el PDF. Error: " + the reason.
    static std::string CodificaPDF(const std::string& PdfPath);
    std::string GeneraPDF(std::string_view Folio, std::string_view TotalLetra, std::string_view Modulo,
                          std::string_view TipoFact, double TotalPagar, int IdDocto);

    // The amount in words (util/amount_words.h): NumLet(total, 1, 1) is what invoices print.
    static std::string NumLet(util::Currency mNum, int iIdioma, int iModo);

    // JSON pieces of an article or a client (json_pieces.cpp), run in the caller's transaction
    // on IBQuery3, IBQuery4 and dsSaldo1, so a caller's cursor on IBQuery, IBQuery1 or IBQuery2
    // survives. List pieces return their items, each followed by ","; getSaldosCli one object.
    // A failure leaves `error` = the piece's prefix + the message ("Existencia: ", "Precio: ",
    // "Impuestos: "; getSaldosCli none), returns "" and ends the module's transaction and
    // connection (the caller's further statements fail). `error` is never cleared by a piece.
    std::string getExsistenciasAlmArt(int articuloId, std::string& error);
    std::string getPreciosEmpArt(int articuloId, std::string& error);
    std::string getImptosArt(int articuloId, std::string& error);
    std::string ClavesArticulos(int articuloId, std::string& error);
    std::string getEmpaquesArt(int articuloId, std::string& error);
    std::string getSaldosCli(int clienteId, std::string& error);
    // The balance objects of the clients `ids` as getSaldosCli writes them, in a bounded number
    // of statements on dsSaldo1 whatever their number; a client the ERP lacks is left out.
    // Failures raise.
    std::map<std::int64_t, std::string> saldosClientes(const std::vector<std::int64_t>& ids);
    // The warehouses (the one given, every one for 0) with the stock the ERP reports for them.
    std::string getSucursalesAlmacenes(int almacenId, std::string& error);

    // Article images (article_images.cpp). The image's bytes in base64 with CR LF after every
    // 76 characters, "" when there is no such image or it is null; failures raise.
    std::string ObtenerImagenBase64(int imagenId);
    // An image's bytes in base64, in lines of 76 characters ("" for none), as
    // ObtenerImagenBase64 gives them.
    static std::string ImagenBase64(std::string_view bytes);
    static std::string LimpiarBase64(std::string_view base64);
    // Writes the article's first image into programFolder()/folderName/imageFile (plain names)
    // and leaves the full path in imageFile; clears `error`, sets "Imagen: " + message on failure.
    void GuardarImagen(int articuloId, std::string& imageFile, std::string& error, std::string_view folderName);

    // The article web-publication operations (publication_job.h) in the module's transaction.
    void BuscarArticulosLocales(int pgeneralId);
    bool RegistrarDatosG(std::string_view opcion, int grupoLineaId, int pgeneralId);
    bool RegistrarDatosL(std::string_view opcion, int lineaArticuloId, int pgeneralId);
    bool RegistrarDatosA(std::string_view opcion, int articuloId, int pgeneralId);
    int GenCatId();

    // The portal's request and reply documents, and stamped documents read back.
    xml::Document xmlWebservice;
    xml::Document xmlTimbre;
    xml::Document xmlFac;
    xml::Document xmlFacCopy;
    cfdi::DatosTimbrado datosTimbrado;
    std::string gCadenaOriginal;
    // Handles into xmlFac, valid until xmlFac is loaded again.
    cfdv33::IXMLComprobante33 CFDI33;
    cfdv32::IXMLComprobante CFDI;
    cfdv22::IXMLComprobanteCFD CFD;

private:
    // Folios (folios.cpp). The next folio of the register's sales (FOLIOS_CAJAS, type "V"),
    // advancing its consecutive number; "" with the message in `error` when the register has
    // no row, its series has more than three characters, or its row stays busy.
    std::string AsignaFolioCaja(int cajaId, std::string& error);
    // Opens `q`, a SELECT ... WITH LOCK of a folio row, with db::openLocked and folioLockWaits;
    // false when the row stays held.
    bool openLocked(db::Statement& q);
    // The series followed by the number, zero-padded to nine characters in all; a number wider
    // than its room is written whole.
    static std::string folioText(std::string_view serie, std::int64_t consecutivo);

    // The documents and fields the shared read-backs fill.
    cfdi::StampedDocuments stampedDocuments();

    enum Slot {
        kIBQuery,
        kIBQuery1,
        kIBQuery2,
        kIBQuery3,
        kIBQuery4,
        kIBQuery5,
        kIBQuery7,
        kIBQuery8,
        kIBQuery9,
        kTr2IBQuery,
        kDsQuery1,
        kDsSaldo1,
        kDsArtSeRPed,
        kSpGenDoctoId,
        kSpGenCatId,
        kSpCalcTotalesVe,
        kSpCalTotalesVM,
        kSpAplicaDoctoVM,
        kSpRegComp,
        kSpPrecioImpto,
        kSpGetPrecioArtCli,
        kSpGenDoctoLigaId,
        kSpGenTempId,
        kDsSerPed,
        kSlotCount
    };
    db::Statement& dataset(Slot slot, std::string_view fixedSql = {});

    std::optional<db::Connection> connection_;
    std::unique_ptr<db::Transaction> transaction_;
    std::array<std::unique_ptr<db::Statement>, kSlotCount> datasets_;
};

}  // namespace data
