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
#include <optional>
#include <string>
#include <string_view>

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

    // The error text of the exchange: the client's message, or else the provider's "errmsg".
    const std::string& error() const { return clientError.empty() ? errmsg : clientError; }
    // The provider refused or no reply came: an error text or a known code's text. So an
    // unknown code with an empty "errmsg" is an acceptance, "000" with an "errmsg" a refusal;
    // the HTTP status decides nothing.
    bool refused() const { return !error().empty() || !codeText.empty(); }
};

// Posts the document; never throws.
ProviderAnswer askProvider(const StampingCall& call);

// An answer as it goes on record.
struct AnswerRecord {
    std::string_view folio;
    std::string_view sent;      // the text sent
    std::string_view received;  // the body's bytes, kept unchanged
    std::string_view uuid, codigo;
    std::string_view mensaje;  // the provider's "errmsg", or why the body failed
};

// Where an answer went.
struct KeptAnswer {
    bool inHistory = false;  // its ZQFACTURA_HIST_TIMBRES row is committed
    std::string file;        // else the file that holds its bytes; "" when none could be written
    std::string failure;     // what failed on the way (the row, the file, the transaction after)
};

// Puts an answer on record before anything reads it, so that no failure of the database loses
// it: first its bytes go to the file "Timbre_<folio>_<yyyymmdd_hhnnss_zzz>.xml" in
// `programFolder` (synced to disk), then a ZQFACTURA_HIST_TIMBRES row (id from GEN_DOCTO_ID,
// the folio, the text sent, the bytes received without any character conversion, the UUID, the
// code and the message) is committed and the file removed. The transaction is started again
// afterwards, also after a failure when the database still answers. Never throws: a failure
// (a dead connection, a refused row, a full disk) is told in the result.
//
// The columns UUID, CODIGO and MENSAJE are ours: a database whose table lacks them gains them
// here, in a transaction of their own on the same attachment, the first time a row is written.
KeptAnswer recordAnswer(db::Transaction& transaction, const AnswerRecord& record, const std::string& programFolder);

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
