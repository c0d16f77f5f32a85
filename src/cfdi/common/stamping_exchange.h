// The exchange with the stamping provider (PAC) that both invoicing engines make: where the
// provider is, the post of a sealed document, the provider's verdict read from its headers,
// the answer put on record before anything reads it, and the stamp found in the answer.
//
// The provider is configured in "Conexion.ini" beside the program, section "TIMBRADO", read
// anew at every call: "PRODUCCION" and "PRUEBAS" (host, optionally with ":port", of the
// production and test endpoints; there is no built-in host) and "CAFILE" (PEM certificates
// trusted besides the system's, relative to the program folder). The user and password travel
// as the header lines "usrws:" and "pwdws:" and only to the host posted to; they appear in no
// message.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cfdi/common/commit_check.h"
#include "platform/db/db.h"

namespace cfdi {

struct StampingSettings {
    std::string produccion;
    std::string pruebas;
    std::string caFile;  // absolute, "" when none is set
};
StampingSettings readStampingSettings(const std::string& programFolder);

inline constexpr std::string_view kSinDatosTimbrado = "No se ha configurado correctamente (Datos de timbrado).";

// The bounds of one exchange. A stamped CFDI is a few hundred KiB at most; an answer past the
// limit is kept up to it and taken as a cut body. The deadline counts from the post, however
// steadily the provider sends, so that no provider holds a request and its transaction longer.
inline constexpr std::size_t kMaxAnswerBytes = 16u * 1024 * 1024;
inline constexpr std::chrono::milliseconds kExchangeDeadline{120000};

struct StampingCall {
    std::string host;  // "host[:port]"; empty fails with kSinDatosTimbrado
    std::string path;  // "/timbre/timbrarV5.aspx" (3.3), "/timbre4/timbrarV5" (4.0)
    std::string user;
    std::string password;
    std::string body;  // the sealed document, UTF-8
    std::string caFile;
    std::chrono::milliseconds timeout{60000};  // each wait on the network
    std::chrono::milliseconds deadline = kExchangeDeadline;
    std::size_t maxAnswer = kMaxAnswerBytes;
};

struct ProviderAnswer {
    long status = 0;          // HTTP status; 0 when no reply came
    std::string codigo;       // header "codigo", "000" for success
    std::string uuid;         // header "uuid"
    std::string errmsg;       // header "errmsg"
    std::string codeText;     // CodigosError(codigo) for a code other than "000"
    std::string clientError;  // why no reply came (connection, TLS, certificate, time-out)
    std::string body;         // the bytes received, unchanged (a leading byte-order mark too)
    // The headers came but the body then failed (a stall until the time-out, a connection
    // closed early, the size limit or the deadline passed): `clientError` says why, `body`
    // holds what arrived of it.
    bool bodyCut = false;
    // The request went out and no reply began (a time-out, the connection lost): the provider
    // may have stamped the document without answering.
    bool unanswered = false;

    // The error text of the exchange: the client's message, or else the provider's "errmsg".
    const std::string& error() const { return clientError.empty() ? errmsg : clientError; }
    // The provider refused or no reply came: an error text or a known code's text. So an
    // unknown code with an empty "errmsg" is an acceptance, "000" with an "errmsg" a refusal;
    // the HTTP status decides nothing.
    bool refused() const { return !error().empty() || !codeText.empty(); }
};

// Posts the document; never throws.
ProviderAnswer askProvider(const StampingCall& call);

// The stamping history, ZQFACTURA_HIST_TIMBRES: one row per exchange with the provider, written
// before the post with PENDIENTE 'S' (the company is the database it is in; FOLIO, DOCTO_ID and
// SISTEMA name the document; FECHA_HORA is the time; XML is the sealed document sent, whose seal
// identifies it) and completed by the provider's answer: its bytes in XML_TIMBRE_RECIBIDO
// (empty when the provider sent none), the UUID, the code and the message, PENDIENTE 'N'. A row
// whose PENDIENTE is 'S' holds no answer and is skipped by every reader of answers: the
// provider was asked and may have stamped, but its answer is not on record (none came, or the
// process that sent it keeps it in a file until the history can take it). Rows without PENDIENTE
// (written before it existed) are answers.
//
// The columns UUID, CODIGO, MENSAJE, PENDIENTE, DOCTO_ID and SISTEMA are ours: a database whose
// table lacks them gains them, in a transaction of their own on the same attachment, the first
// time the process uses the table of that database (looked at once per process and database,
// and again after a statement that named a column the table lacks).

// An exchange as it goes on record before the post.
struct ExchangeRecord {
    std::string_view folio{};  // what names the answer: the series and the fiscal folio
    std::string_view sent{};   // the sealed text posted
    int doctoId = 0;
    std::string_view sistema{};  // the folio-use row's SISTEMA: "VE", "PV"
};

// Writes the pending row and commits it, in a transaction of its own on `transaction`'s
// attachment (what the caller's transaction holds is left as it is); its HIST_TIMBRE_ID. Raises
// on failure: then nothing may be posted.
std::int64_t openExchange(db::Transaction& transaction, const ExchangeRecord& record);
// The provider refused, or never had the request: the pending row goes, in a transaction of its
// own. A failure leaves it, on the safe side (it says the provider may have stamped).
void dropExchange(db::Transaction& transaction, std::int64_t histId);
// The request went out and no answer came: the row stays pending with the reason as MENSAJE.
// Never throws.
void noteUnanswered(db::Transaction& transaction, std::int64_t histId, std::string_view reason);

// An answer as it goes on record.
struct AnswerRecord {
    std::string_view folio;
    std::string_view sent;      // the text sent
    std::string_view received;  // the body's bytes, kept unchanged
    std::string_view uuid, codigo;
    std::string_view mensaje;    // the provider's "errmsg", or why the body failed
    std::int64_t histId = 0;     // the pending row it completes; 0: a row of its own
    std::string_view company{};  // the key of the company whose database holds the history
};

// Where an answer went.
struct KeptAnswer {
    bool inHistory = false;  // its ZQFACTURA_HIST_TIMBRES row is committed
    std::string file{};      // the file that holds its bytes while the history may lack them; "" when none
    std::string failure{};   // what failed on the way (the row, the file, the transaction after)
    // The commit failed and the database, asked again, did not say whether the row is there.
    bool historyUnknown = false;
    bool onStandardError = false;  // kept nowhere else: written to standard error
};

// Puts an answer on record before anything reads it, so that no failure of the database loses
// it: first its bytes go to a kept file (keptFileName) in `programFolder`, synced to disk, then
// the history row is completed (or written) in `transaction` and committed, and the file
// removed. When the commit fails, the database is asked again (commit_check.h) whether the row
// is there. When neither the history nor the file holds the answer, the company, folio, UUID,
// code, the reason (which names the file that could not be written) and the whole answer in
// base64 go to standard error, which the service's journal keeps: on that line up to
// kStandardErrorAnswerBytes, else on the lines that follow it, "Stamping answer part <n>/<parts>
// of "<file name>": <base64>", whose base64 joined in order is the answer's. The transaction
// is started again afterwards, also after a failure when the database still answers. Never
// throws.
// `reconnect` gives the attachment the question goes on: the company's pool's, which knows
// whether a server serves the file (an attachment of its own could open the file in this
// process's engine while that server restarts).
// When the row cannot be written, or its commit fails, because `transaction`'s attachment was
// lost (its server restarted while the provider was waited for), and nothing of it is on record
// (the database, asked again, says a failed commit left nothing), `reattach` gives the
// transaction to write it in instead, on a working attachment; the file is then the last
// resort, when it gives none. The transaction started again afterwards is the last one used.
using Reattach = std::function<db::Transaction*(std::string& why)>;
KeptAnswer recordAnswer(db::Transaction& transaction, const AnswerRecord& record, const std::string& programFolder,
                        const Reconnect& reconnect, const Reattach& reattach = {});

// An answer up to this size goes to standard error on one line; a longer one in parts of
// kStandardErrorPartBytes (its base64 32 KiB), each on a line of its own, well within the 48 KiB
// a line of the journal holds.
inline constexpr std::size_t kStandardErrorAnswerBytes = 32 * 1024;
inline constexpr std::size_t kStandardErrorPartBytes = 24 * 1024;

// The kept file of an answer: "Timbre_<folio>_<yyyymmdd_hhnnss_zzz>_<histId>_<uuid>_<codigo>_<company>.xml"
// (the folio, UUID and code with letters, digits and "-" only; the company as companyInLog writes
// it), holding the answer's bytes.
std::string keptFileName(const AnswerRecord& record);

// A company's key as file names and log lines write it: trimmed, the bytes a key may hold
// (letters, accented ones in UTF-8 too, digits, blanks, "_", "-" and ".") as they are, any other
// byte and "%" as "%XX", so that it stays one line of text and in its folder, and gives the key back.
std::string companyInLog(std::string_view company);

// Moves the answers kept in files of `company` (in `programFolder`) into its history, each in a
// transaction of its own on `connection`: a file completes its pending row (one that is already
// complete with the same bytes only lets the file go), or becomes a row of its own; it is removed
// once its row is committed. The files of an exchange under way in this process are left. With
// `IfFolderChanged` the folder is listed only when its modification time is no longer the one a
// listing found nothing of the company to move at (a file put there, by this process, another or
// by hand, changes it); `Always` lists it. Never throws: what could not be moved stays, and the
// result says why ("" when all went).
enum class KeptLookup { IfFolderChanged, Always };
std::string moveKeptAnswers(db::Connection& connection, std::string_view company, const std::string& programFolder,
                            KeptLookup lookup = KeptLookup::IfFolderChanged);

// At start-up: the kept files of every company they name, each company attached with `connect`
// (the key of a call). What cannot be moved stays for the next call on its company; a line on
// standard error says why, the company written as in the file's name (companyInLog). Files of the
// older form "Timbre_<folio>_<yyyymmdd_hhnnss_zzz>.xml" name no company: one line on standard
// error names them, and they stay.
void moveAllKeptAnswers(
    const std::string& programFolder,
    const std::function<std::optional<db::Connection>(std::string_view key, std::string& error)>& connect);

// A row of the history, as the readers of answers see it.
struct HistoryEntry {
    std::int64_t histId = 0;
    std::string fechaHora;  // "dd/mm/yyyy hh:nn:ss"
    bool pending = false;   // sent, no answer on record: `received` is empty
    std::string uuid, codigo;
    std::string received;  // the answer's bytes
    std::string mensaje;   // of a pending row, why it got no answer once that was noted
    // How long ago the row was written, by the database's clock; nullopt when it has no time.
    std::optional<std::chrono::milliseconds> age;
};
// The rows of the document: by FOLIO `folio`, or by its DOCTO_ID and SISTEMA; newest first.
std::vector<HistoryEntry> historyOf(db::Transaction& transaction, std::string_view folio, int doctoId,
                                    std::string_view sistema);

// Where the provider's answer was kept, as a reply says it: "La respuesta del proveedor de
// timbrado quedó registrada en el historial de timbrado (ZQFACTURA_HIST_TIMBRES).", or the file
// that holds it and why, or why it could be kept nowhere.
std::string keptText(const KeptAnswer& kept);
// The same, after the UUID of an accepted answer: "El proveedor de timbrado aceptó la factura con
// el UUID <uuid>; su respuesta quedó registrada en el historial de timbrado (...)." ("sin dar un
// UUID" when there is none).
std::string acceptedText(std::string_view uuid, const KeptAnswer& kept);

// The text without a leading UTF-8 byte-order mark.
std::string_view withoutBom(std::string_view text);

// The stamp of a stamped document: the TimbreFiscalDigital element (by namespace and name) in
// the root's Complemento, whatever prefixes the document uses.
struct Stamp {
    std::string uuid;
    std::string fechaTimbrado;  // "" when the attribute is absent
    std::string selloCfd;       // the document's seal the stamp names; "" when absent
};
// nullopt when there is no stamp carrying a UUID; CfdiError when the text is not XML. A leading
// byte-order mark is no part of the document.
std::optional<Stamp> findStamp(std::string_view xml);

}  // namespace cfdi
