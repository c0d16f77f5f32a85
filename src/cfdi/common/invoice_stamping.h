// Stamping of a sealed invoice with the provider and the record of the stamp, as both engines
// do it (TimbrarFac33, TimbrarFac40), over the engine's transaction:
//
//  0. the document's stamping is marked under way for this process and the others
//     (StampingUnderWay) until the call ends, unless the caller marked it before; a mark that
//     cannot be held is refused as an exchange that cannot be put on record (2); while the
//     provider is waited for, the mark is watched, and taken again should the server restart;
//  1. the answers kept in files for the company go into its history (moveKeptAnswers, when the
//     program folder changed since it last held none of the company's);
//  2. the exchange goes on record (a pending history row, committed on its own, openExchange)
//     before the sealed XML of the invoice's folio-use row (by DOCTO_ID and SISTEMA) goes to the
//     host and path given (stamping_exchange.h); a row without XML is refused and nothing is
//     sent, and so is an exchange that cannot be put on record;
//  3. when the provider's headers came but its body then failed (a stall until the time-out, a
//     connection closed early, more than kMaxAnswerBytes, the exchange's deadline passed), what
//     came is kept (recordAnswer: the history, or a file when the database fails) with the
//     announced UUID and code, and the failure names that UUID: the provider may have stamped;
//  4. a refusal, or a connection that failed before the request went out, raises with the
//     pending row removed; a request that went out without an answer (a time-out, a connection
//     lost) raises saying the provider may have stamped, the row left pending;
//  5. an accepted answer is kept the same way, its bytes unchanged, before anything reads it;
//     when the call's attachment was lost while the provider was waited for (a database server
//     restarted), the answer and then the stamp are written through a new one (call.reattach),
//     taken as soon as the server answers, until the exchange's time (kExchangeBound from the
//     post) has passed; when it could not be committed to the history nothing more is written;
//  6. an empty answer, one that is no XML, one without a TimbreFiscalDigital carrying a UUID,
//     and one that is not the document sent (another cadena original, or a stamp whose SelloCFD
//     is not the document's seal) raise, the invoice left unstamped;
//  7. when the source document is certified already (the same answer brought to it by another
//     call) nothing more is written; otherwise the REPOSITORIO_CFDI
//     row, the stamp on the folio-use row (PROV_CERT "CDIGITAL", FECHA_HORA_TIMBRADO, XML, UUID,
//     CFDI_ID) and the certified flag of the source document are written and wait in the
//     transaction for the caller's commit. The XML both rows hold is the stamped document as
//     received less a leading byte-order mark, a character Latin-1 lacks written as its
//     character reference (the ERP's columns are Latin-1).
//
// Every failure after the provider accepted, a database error included, raises CfdiError with
// its message followed by acceptedText: the UUID and where the answer is kept. The messages are
// each engine's own: the version picks them (and the repository row's form).
//
// completeFromHistory brings an answer the history holds onto its sealed, unstamped invoice,
// as step 7 would have.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "cfdi/common/document.h"
#include "cfdi/common/stamping_exchange.h"
#include "erp/row_lock.h"
#include "platform/db/db.h"

namespace cfdi {

inline constexpr std::string_view kFalloTimbrado = "Ocurrió un error al momento de timbrar la factura electrónica";

// The values of a stamped CFDI that repository rows carry, read from its text without changing
// it; an absent attribute reads as "", an absent TipoCambio as "1.00", the UUID is the stamp's.
struct RepositoryValues {
    std::string folio, serie, fecha, total, subTotal, descuento, metodoPago, condicionesDePago, formaPago;
    std::string lugarExpedicion, moneda, tipoCambio, tipoDeComprobante;
    std::string rfcEmisor, regimenFiscalEmisor, rfcReceptor, nombreReceptor, usoCfdi, uuid;
};
// Raises CfdiError for text that is not XML.
RepositoryValues repositoryValues(std::string_view xml);

// The file name a repository row gives a stamped invoice: `rfc` + `label` + series + folio +
// "_" + the calendar date of `fecha` ("yyyy-mm-dd...") as yyyymmdd + ".xml".
std::string nombreArchivo(std::string_view rfc, std::string_view label, std::string_view serie, std::string_view folio,
                          std::string_view fecha);

// The REPOSITORIO_CFDI row of a stamped invoice of `version` (3.3, or 4.0 with VERSION '4.0'
// and its eight columns from LUGAR_EXPEDICION to USO_CFDI); its CFDI_ID, or 0 with
// "Error al inserta repositorio 3.3: - " (or 4.0) and the reason in `error`.
int insertaRepositorio(db::Transaction& transaction, std::string_view stampedXml, CfdVersion version,
                       std::string& error);

struct InvoiceStamping {
    db::Transaction& transaction;
    std::string programFolder;  // where an answer that cannot be recorded is saved
    CfdVersion version;         // Cfdi33 or Cfdi40
    int doctoId;
    std::string sistema;          // the folio-use row's SISTEMA: "VE", "PV"
    std::string certifiedUpdate;  // the flag's UPDATE, with the parameter :DOCTO_ID
    std::string host;             // "host[:port]"; empty refuses
    std::string path;
    std::string user, password;
    std::string serie;  // names the answer on record
    std::chrono::milliseconds timeout{60000};
    std::string company{};  // the key of the company: names its kept files
    Reconnect reconnect{};  // a new attachment to the company, from its pool (see recordAnswer)
    // The engine's company attached afresh in place of `transaction`'s attachment, lost while
    // the provider was waited for (cfdi::InvoicingEngine::reattach): its transaction, not
    // started, which the engine's caller commits from then on. Raises when none can be had.
    std::function<db::Transaction&()> reattach{};
};

struct StampedInvoice {
    std::string sent;      // the sealed text, as stored
    std::string received;  // the stamped text as stored (see 6 above)
    Stamp stamp;
    int cfdiId = 0;
    KeptAnswer kept;  // where the provider's answer is
    // The source document was certified already: this answer was brought to it by another call,
    // and nothing was written.
    bool stampedBefore = false;
};

// Raises CfdiError with the engine's message on every failure.
StampedInvoice stampInvoice(const InvoiceStamping& call);

// The stamping of a document under way, by company, system and document, from before its
// invoice's commit to after its stamp's: a call that would bring a kept answer onto the same
// invoice leaves it to the exchange under way. In this process it is a mark; for the others,
// given the attachment, it is the name "TIMBRADO <sistema> <id>" held in the company's database
// (erp::KeptNameHold, on an attachment of its own to the database of `connection`), which a
// process that dies lets go with its attachment. The first mark of a document in this process
// holds the name, and lets it go when it ends; a mark made inside it (stampInvoice's, under the
// caller's) holds nothing more. Raises the database's error when the name cannot be held.
class StampingUnderWay {
public:
    StampingUnderWay(std::string_view company, std::string_view sistema, int doctoId,
                     db::Connection* connection = nullptr);
    ~StampingUnderWay();
    StampingUnderWay(const StampingUnderWay&) = delete;
    StampingUnderWay& operator=(const StampingUnderWay&) = delete;
    // Whether a mark of the document is in this process.
    static bool contains(std::string_view company, std::string_view sistema, int doctoId);
    // While the provider is waited for: the document's name is watched, and taken again as soon
    // as the server answers should it be lost (erp::KeptNameHold::watch).
    void exchanging(bool on);

private:
    std::string key_;
    std::unique_ptr<erp::KeptNameHold> hold_;
};

// What a reply says of the invoice `folio` (the ERP's folio) whose stamping another call has
// under way, or has just finished: " La factura <folio> quedó guardada y sellada; otra solicitud
// la está timbrando en este momento, y es posible que el proveedor ya la haya timbrado. Pida de
// nuevo la factura del pedido en unos momentos para saber en qué estado quedó."
std::string underWayText(std::string_view folio);

// What a reply says of the invoice `folio` when the call could not tell whether another call has
// its stamping under way (its connection lost, or its server gone or hung, while it waited for
// the invoice's name or read its history), `why` being the failure: " La factura <folio> quedó
// guardada y sellada; no se pudo saber si otra solicitud la está timbrando en este momento ni si
// el proveedor ya la timbró (<why>). Pida de nuevo la factura del pedido en unos momentos para
// saber en qué estado quedó." Such a call never says the invoice stayed unstamped: a stamp may
// be on its way.
std::string unknownText(std::string_view folio, std::string_view why);

// An exchange without its answer on record may still be under way, its name lost with a server
// that restarted, until its deadline after the post and the check of its answer's commit passed.
inline constexpr std::chrono::milliseconds kExchangeBound = kExchangeDeadline + kCommitCheckBound;

// What a reply says of the invoice `folio` whose newest exchange has no answer on record and may
// still be under way (Completion::unsettled): " La factura <folio> quedó guardada y sellada; se
// envió al proveedor de timbrado el <fecha> y su respuesta aún no está en el historial de
// timbrado (ZQFACTURA_HIST_TIMBRES, HIST_TIMBRE_ID <id>): es posible que otra solicitud la siga
// timbrando y que el proveedor ya la haya timbrado. Pida de nuevo la factura del pedido en unos
// momentos para saber en qué estado quedó."
std::string unsettledText(std::string_view folio, const HistoryEntry& exchange);

// The history's answer for a sealed, unstamped invoice, brought onto it: the company's kept
// files go into the history first (the folder listed whatever its time), then the newest answer
// of the invoice (by `serie`, or its DOCTO_ID and SISTEMA) that holds its sealed document stamped
// (a stamp whose SelloCFD is the invoice's seal, on the same cadena original; an answer cut after
// the whole document counts) is written as stampInvoice writes an accepted one (the host, path,
// user and password take no part). Otherwise, when the newest exchange of the invoice is pending
// without its end noted and younger than kExchangeBound, `unsettled` is that exchange: it may
// still be under way; else `situation` says what the history holds of the invoice, for a reply:
// the UUID the provider gave and where its answer is, an exchange whose answer is not on record,
// or nothing. When the invoice's stamping is under way in another process (its name held, asked for
// up to the lock timeout while the call's transaction holds nothing of the invoice), `underWay`
// says so and nothing else is read. None, when it is under way in this process or it was stamped
// meanwhile: the refusal stands as it is. Raises on a failure of the database.
struct Completion {
    std::optional<StampedInvoice> stamped;
    std::string situation;
    bool underWay = false;
    std::optional<HistoryEntry> unsettled{};
};
Completion completeFromHistory(const InvoiceStamping& call);

}  // namespace cfdi
