#include "cfdi/common/invoice_stamping.h"

#include <cctype>
#include <map>
#include <mutex>
#include <thread>

#include <pugixml.hpp>

#include "cfdi/common/cadena_original.h"
#include "cfdi/common/engine_query.h"
#include "cfdi/common/errors.h"
#include "cfdi/common/xml_names.h"
#include "erp/conexion.h"
#include "platform/db/pool.h"
#include "platform/service/test_holds.h"
#include "platform/text/datetime.h"
#include "platform/text/encoding.h"
#include "platform/text/strings.h"

namespace cfdi {

namespace {

const std::string kFallo(kFalloTimbrado);

// The messages of each engine, where they differ.
std::string refusalMessage(CfdVersion version, const ProviderAnswer& answer) {
    if (version == CfdVersion::Cfdi40) return kFallo + ": " + answer.error() + "," + answer.codeText;
    return kFallo + ": " + answer.error() + " **** " + answer.codeText + " Post: " + std::to_string(answer.status);
}

std::string emptyAnswerMessage(CfdVersion version, const ProviderAnswer& answer) {
    return kFallo + "." + answer.uuid + (version == CfdVersion::Cfdi40 ? " ** " : " *** ");
}

std::string unreadableAnswerMessage(CfdVersion version, const CfdiError& parse) {
    return version == CfdVersion::Cfdi40 ? std::string(parse.what()) : kFallo + ": " + parse.what();
}

std::string stamplessAnswerMessage(CfdVersion version, const ProviderAnswer& answer) {
    if (version == CfdVersion::Cfdi40) return emptyAnswerMessage(version, answer);
    return kFallo + ": la respuesta del proveedor no trae el timbre fiscal digital.";
}

const std::string kSinXmlSellado =
    kFallo + ": la factura no tiene XML sellado guardado; no se envió al proveedor de timbrado.";

std::string bodyCutMessage(const ProviderAnswer& answer) {
    return kFallo + ": el proveedor de timbrado anunció el UUID " + (answer.uuid.empty() ? "(sin UUID)" : answer.uuid) +
           " con el código " + answer.codigo + ", pero su respuesta no llegó completa (" + answer.clientError +
           "). Es posible que el proveedor haya timbrado la factura: consulte ese UUID con el proveedor o con el SAT.";
}

// The document for the ERP's Latin-1 columns: a character Latin-1 lacks becomes its character
// reference, which any XML reader reads as the same character (so the seals still verify),
// where the column would hold "?".
std::string forLatin1Columns(std::string_view xml) { return text::latin1ToUtf8(text::xmlUtf8ToLatin1(xml)); }

// Why the stamped answer is not the document sent, "" when it is: its cadena original must be
// the sealed document's, and the stamp must name the document's seal.
std::string otherDocument(std::string_view sent, std::string_view received, const Stamp& stamp) {
    auto cadenaOf = [](std::string_view xml, pugi::xml_document& doc) {
        const pugi::xml_parse_result parsed =
            doc.load_buffer(xml.data(), xml.size(), pugi::parse_default, pugi::encoding_utf8);
        if (!parsed) throw CfdiError(std::string("XML parse error: ") + parsed.description());
        return GeneraCadenaOriginal(doc);
    };
    pugi::xml_document sealed, stamped;
    std::string ours, theirs;
    try {
        ours = cadenaOf(sent, sealed);
        theirs = cadenaOf(received, stamped);
    } catch (const std::exception& e) {
        return std::string("su cadena original no se pudo formar: ") + e.what();
    }
    if (ours != theirs) return "su cadena original es la de otro documento";
    if (stamp.selloCfd != sealed.document_element().attribute("Sello").value())
        return "su timbre no lleva el sello de la factura";
    return {};
}

}  // namespace

RepositoryValues repositoryValues(std::string_view xml) {
    pugi::xml_document doc;
    const pugi::xml_parse_result parsed =
        doc.load_buffer(xml.data(), xml.size(), pugi::parse_default, pugi::encoding_utf8);
    if (!parsed) throw CfdiError(std::string("XML parse error: ") + parsed.description());
    const pugi::xml_node root = doc.document_element();
    const std::string_view uri = namespaceOf(root);
    auto at = [&](pugi::xml_node node, const char* name) { return std::string(node.attribute(name).value()); };
    const pugi::xml_node emisor = firstChild(root, uri, "Emisor");
    const pugi::xml_node receptor = firstChild(root, uri, "Receptor");
    RepositoryValues v{at(root, "Folio"),
                       at(root, "Serie"),
                       at(root, "Fecha"),
                       at(root, "Total"),
                       at(root, "SubTotal"),
                       at(root, "Descuento"),
                       at(root, "MetodoPago"),
                       at(root, "CondicionesDePago"),
                       at(root, "FormaPago"),
                       at(root, "LugarExpedicion"),
                       at(root, "Moneda"),
                       at(root, "TipoCambio"),
                       at(root, "TipoDeComprobante"),
                       at(emisor, "Rfc"),
                       at(emisor, "RegimenFiscal"),
                       at(receptor, "Rfc"),
                       at(receptor, "Nombre"),
                       at(receptor, "UsoCFDI"),
                       {}};
    if (v.tipoCambio.empty()) v.tipoCambio = "1.00";
    if (const std::optional<Stamp> stamp = findStamp(xml)) v.uuid = stamp->uuid;
    return v;
}

std::string nombreArchivo(std::string_view rfc, std::string_view label, std::string_view serie, std::string_view folio,
                          std::string_view fecha) {
    std::string yyyymmdd;
    for (char c : fecha.substr(0, 10))
        if (c != '-') yyyymmdd += c;
    return std::string(rfc) + std::string(label) + std::string(serie) + std::string(folio) + "_" + yyyymmdd + ".xml";
}

int insertaRepositorio(db::Transaction& transaction, std::string_view stampedXml, CfdVersion version,
                       std::string& error) {
    const bool v40 = version == CfdVersion::Cfdi40;
    error.clear();
    try {
        const RepositoryValues v = repositoryValues(stampedXml);
        EngineQuery id(transaction);
        id.sql("EXECUTE PROCEDURE GEN_DOCTO_ID");
        id.execute();
        const int cfdiId = id.field("DOCTO_ID").asInt();

        EngineQuery q(transaction);
        // A numeric column gets NULL for an amount the document does not carry.
        auto setAmount = [&q](std::string_view name, const std::string& value) {
            if (value.empty()) q.setNull(name);
            else q.setText(name, value);
        };
        q.add(v40 ? "INSERT INTO REPOSITORIO_CFDI (CFDI_ID, MODALIDAD_FACTURACION, VERSION, UUID, NATURALEZA, "
                  : "INSERT INTO REPOSITORIO_CFDI (CFDI_ID, MODALIDAD_FACTURACION, UUID, NATURALEZA, ")
            .add("TIPO_COMPROBANTE, TIPO_DOCTO_MSP, FOLIO, FECHA, RFC, TAXID, NOMBRE, IMPORTE, MONEDA, ")
            .add("TIPO_CAMBIO, ES_PARCIALIDAD, NOM_ARCH, XML, REFER_GRUPO, FECHA_CANCELACION, ")
            .add("SELLO_VALIDADO, USUARIO_VAL_SELLO, USUARIO_CREADOR, FECHA_HORA_CREACION, ");
        if (v40)
            q.add(
                "LUGAR_EXPEDICION,SUBTOTAL,DESCUENTO,METODO_PAGO,CONDICIONES_PAGO,FORMA_PAGO,REGIMEN_FISCAL_EMISOR,USO_"
                "CFDI, ");
        q.add("USUARIO_AUT_CREACION, USUARIO_ULT_MODIF, FECHA_HORA_ULT_MODIF, USUARIO_AUT_MODIF) ")
            .add(v40 ? " VALUES (:CFDI_ID, :MODALIDAD_FACTURACION, '4.0', :UUID, :NATURALEZA, "
                     : " VALUES (:CFDI_ID, :MODALIDAD_FACTURACION, :UUID, :NATURALEZA, ")
            .add(":TIPO_COMPROBANTE, :TIPO_DOCTO_MSP, :FOLIO, :FECHA, :RFC, :TAXID, :NOMBRE, :IMPORTE, :MONEDA, ")
            .add(":TIPO_CAMBIO, :ES_PARCIALIDAD, :NOM_ARCH, :XML, :REFER_GRUPO, :FECHA_CANCELACION, ")
            .add(":SELLO_VALIDADO, :USUARIO_VAL_SELLO, :USUARIO_CREADOR, :FECHA_HORA_CREACION, ");
        if (v40)
            q.add(
                ":LUGAR_EXPEDICION,:SUBTOTAL,:DESCUENTO,:METODO_PAGO,:CONDICIONES_PAGO,:FORMA_PAGO,:REGIMEN_FISCAL_"
                "EMISOR,:USO_CFDI, ");
        q.add(":USUARIO_AUT_CREACION, :USUARIO_ULT_MODIF, :FECHA_HORA_ULT_MODIF, :USUARIO_AUT_MODIF) ");
        q.setInt("CFDI_ID", cfdiId)
            .setText("MODALIDAD_FACTURACION", "CFDI")
            .setText("UUID", v.uuid)
            .setText("NATURALEZA", "E")
            .setText("TIPO_COMPROBANTE", "I")
            .setText("TIPO_DOCTO_MSP", "Factura")
            .setText("FOLIO", v.serie + v.folio)
            .setDate("FECHA", text::now().date)
            .setText("RFC", v.rfcReceptor)
            .setText("NOMBRE", v.nombreReceptor)
            .setText("MONEDA", v.moneda)
            .setText("TIPO_CAMBIO", v.tipoCambio)
            .setText("ES_PARCIALIDAD", "N")
            .setText("NOM_ARCH", nombreArchivo(v.rfcReceptor, "_Factura", v.serie, v.folio, v.fecha))
            .setText("XML", stampedXml)
            .setText("SELLO_VALIDADO", "M")
            // The database server's time, as the row's other writers give it.
            .setText("FECHA_HORA_CREACION", "NOW")
            .setText("FECHA_HORA_ULT_MODIF", "NOW");
        setAmount("IMPORTE", v.total);
        if (v40) {
            setAmount("SUBTOTAL", v.subTotal);
            setAmount("DESCUENTO", v.descuento);
            q.setText("LUGAR_EXPEDICION", v.lugarExpedicion)
                .setText("METODO_PAGO", v.metodoPago)
                .setText("CONDICIONES_PAGO", v.condicionesDePago)
                .setText("FORMA_PAGO", v.formaPago)
                .setText("REGIMEN_FISCAL_EMISOR", v.regimenFiscalEmisor)
                .setText("USO_CFDI", v.usoCfdi);
        }
        q.execute();
        return cfdiId;
    } catch (const std::exception& e) {
        error = std::string("Error al inserta repositorio ") + (v40 ? "4.0" : "3.3") + ": - " + erp::failureText(e);
        return 0;
    }
}

namespace {

// The row of the document that carries its certified flag.
struct SourceRow {
    const char* table;
    const char* id;
};
SourceRow sourceRow(std::string_view sistema) {
    if (sistema == "PV") return {"DOCTOS_PV", "DOCTO_PV_ID"};
    return {"DOCTOS_VE", "DOCTO_VE_ID"};
}

// Another writer of the same stamp holds the source document's row only while it writes its rows
// and commits them: one lock timeout is waited, and a writer held longer (the ERP editing the
// document) ends the call with its conflict.
constexpr int kStampLockWaits = 1;

// Reads the stamp of an accepted answer and writes it: the repository row, the stamp on the
// folio-use row and the certified flag, unless the source document is certified already. `uuid`
// becomes the stamp's as soon as it is read.
void storeStamp(const InvoiceStamping& call, db::Transaction& tr, const ProviderAnswer& answer, std::int64_t usoFolioId,
                std::string& uuid, StampedInvoice& out) {
    // The ERP's copies are the document the provider sent, less a byte-order mark before it.
    out.received = forLatin1Columns(withoutBom(answer.body));
    if (answer.body.empty()) throw CfdiError(emptyAnswerMessage(call.version, answer));
    std::optional<Stamp> stamp;
    try {
        stamp = findStamp(out.received);
    } catch (const CfdiError& e) {
        throw CfdiError(unreadableAnswerMessage(call.version, e));
    }
    if (!stamp) throw CfdiError(stamplessAnswerMessage(call.version, answer));
    uuid = stamp->uuid;
    if (const std::string reason = otherDocument(out.sent, out.received, *stamp); !reason.empty())
        throw CfdiError(kFallo + ": la respuesta del proveedor no corresponde a la factura enviada (" + reason +
                        "); la factura no se marcó como timbrada.");
    out.stamp = *stamp;

    // Every writer of a stamp takes the source document's row first, and its folio-use row only
    // then, so that two of them (the call that sent the invoice, through a new attachment after a
    // server restarted, and a later call bringing the same answer from the history) wait one for
    // the other rather than each holding the row the other needs. The second then finds the first's
    // stamp committed: it writes nothing, and its call answers the stamped invoice.
    {
        const SourceRow source = sourceRow(call.sistema);
        EngineQuery q(tr);
        if (readLocked(q, source.table, source.id, call.doctoId, "CFDI_CERTIFICADO", kStampLockWaits) == "S") {
            out.stampedBefore = true;
            return;
        }
    }

    std::string error;
    out.cfdiId = insertaRepositorio(tr, out.received, call.version, error);
    if (out.cfdiId == 0 || !error.empty()) throw CfdiError(error);

    EngineQuery update(tr);
    update.add("UPDATE USOS_FOLIOS_FISCALES SET PROV_CERT = :PROV_CERT, ")
        .add("FECHA_HORA_TIMBRADO = :FECHA_HORA_TIMBRADO, XML = :XML, ")
        .add("UUID = :UUID, CFDI_ID = :CFDI_ID WHERE ( USO_FOLIO_ID = :USO_FOLIO_ID ) ");
    update.setText("PROV_CERT", "CDIGITAL")
        .setText("FECHA_HORA_TIMBRADO", stamp->fechaTimbrado)
        .setText("XML", out.received)
        .setText("UUID", stamp->uuid)
        .setInt("CFDI_ID", out.cfdiId)
        .setInt("USO_FOLIO_ID", usoFolioId);
    update.execute();
    service::holdPoint("stamp-certify");

    EngineQuery certified(tr);
    certified.sql(call.certifiedUpdate);
    certified.setInt("DOCTO_ID", call.doctoId);
    certified.execute();
}

// The invoice's sealed text, as stored, and its folio-use row.
struct Sealed {
    std::string xml;
    std::int64_t usoFolioId = 0;
};
Sealed readSealed(const InvoiceStamping& call) {
    EngineQuery q(call.transaction);
    q.add("SELECT A.XML,A.FOLIOS_FISCALES_ID,A.USO_FOLIO_ID ")
        .add("FROM USOS_FOLIOS_FISCALES A ")
        .add("WHERE A.DOCTO_ID = :DOCTO_ID AND A.SISTEMA = :SISTEMA ");
    q.setInt("DOCTO_ID", call.doctoId).setText("SISTEMA", call.sistema);
    q.open();
    return {q.text("XML"), q.integer("USO_FOLIO_ID")};
}

// The company's answers kept in files reach its history before anything else; what cannot be
// moved stays for a later call.
std::string moveKeptAnswersOf(const InvoiceStamping& call, KeptLookup lookup) {
    try {
        return moveKeptAnswers(call.transaction.connection(), call.company, call.programFolder, lookup);
    } catch (const std::exception& e) {
        return e.what();
    }
}

std::string notOnRecordMessage(const std::exception& e) {
    return kFallo + ": el envío no se pudo registrar en el historial de timbrado (" + erp::failureText(e) +
           "); no se envió al proveedor de timbrado.";
}

std::string unansweredText(std::int64_t histId) {
    return "Es posible que el proveedor haya timbrado la factura: se le envió y no respondió; el envío quedó "
           "registrado en el historial de timbrado (ZQFACTURA_HIST_TIMBRES, HIST_TIMBRE_ID " +
           std::to_string(histId) + "). Consulte con el proveedor si la timbró.";
}

}  // namespace

namespace {

// The marks of this process, by document: how many, and the name the first holds.
struct Marks {
    int count = 0;
    erp::KeptNameHold* hold = nullptr;
};
std::mutex underWayMutex;
std::map<std::string, Marks> underWay;

std::string underWayKey(std::string_view company, std::string_view sistema, int doctoId) {
    return text::trim(company) + "\n" + std::string(sistema) + "\n" + std::to_string(doctoId);
}

// The name a document's stamping holds in its company's database while it is under way.
std::string underWayName(std::string_view sistema, int doctoId) {
    return "TIMBRADO " + std::string(sistema) + " " + std::to_string(doctoId);
}

void unmark(const std::string& key) {
    std::lock_guard lock(underWayMutex);
    if (const auto marks = underWay.find(key); marks != underWay.end() && --marks->second.count == 0)
        underWay.erase(marks);
}

}  // namespace

StampingUnderWay::StampingUnderWay(std::string_view company, std::string_view sistema, int doctoId,
                                   db::Connection* connection)
    : key_(underWayKey(company, sistema, doctoId)) {
    bool first = false;
    {
        std::lock_guard lock(underWayMutex);
        first = underWay[key_].count++ == 0;
    }
    if (!first || !connection) return;
    try {
        hold_ = std::make_unique<erp::KeptNameHold>(*connection, underWayName(sistema, doctoId));
    } catch (...) {
        unmark(key_);
        throw;
    }
    std::lock_guard lock(underWayMutex);
    underWay[key_].hold = hold_.get();
}

StampingUnderWay::~StampingUnderWay() {
    if (hold_) {
        {
            std::lock_guard lock(underWayMutex);
            underWay[key_].hold = nullptr;
        }
        hold_.reset();
    }
    unmark(key_);
}

bool StampingUnderWay::contains(std::string_view company, std::string_view sistema, int doctoId) {
    std::lock_guard lock(underWayMutex);
    return underWay.count(underWayKey(company, sistema, doctoId)) > 0;
}

void StampingUnderWay::exchanging(bool on) {
    std::lock_guard lock(underWayMutex);
    if (const auto marks = underWay.find(key_); marks != underWay.end() && marks->second.hold)
        marks->second.hold->watch(on);
}

std::string underWayText(std::string_view folio) {
    return " La factura " + std::string(folio) +
           " quedó guardada y sellada; otra solicitud la está timbrando en este momento, y es posible que el "
           "proveedor ya la haya timbrado. Pida de nuevo la factura del pedido en unos momentos para saber en qué "
           "estado quedó.";
}

std::string unknownText(std::string_view folio, std::string_view why) {
    return " La factura " + std::string(folio) +
           " quedó guardada y sellada; no se pudo saber si otra solicitud la está timbrando en este momento ni si el "
           "proveedor ya la timbró (" +
           text::trimRight(std::string(why)) +
           "). Pida de nuevo la factura del pedido en unos momentos para saber en qué estado quedó.";
}

std::string unsettledText(std::string_view folio, const HistoryEntry& exchange) {
    return " La factura " + std::string(folio) + " quedó guardada y sellada; se envió al proveedor de timbrado el " +
           exchange.fechaHora +
           " y su respuesta aún no está en el historial de timbrado (ZQFACTURA_HIST_TIMBRES, HIST_TIMBRE_ID " +
           std::to_string(exchange.histId) +
           "): es posible que otra solicitud la siga timbrando y que el proveedor ya la haya timbrado. Pida de nuevo "
           "la factura del pedido en unos momentos para saber en qué estado quedó.";
}

namespace {

// A transaction on a new attachment to the company, started, for what the call's lost one cannot
// write: asked for every erp::kKeepInterval until the server answers or `until` comes; `working`
// becomes it.
Reattach reattachment(const InvoiceStamping& call, std::chrono::steady_clock::time_point until,
                      db::Transaction*& working) {
    if (!call.reattach) return {};
    return [&call, until, &working](std::string& why) -> db::Transaction* {
        if (std::chrono::steady_clock::now() >= until) {
            why = "el tiempo del envío terminó sin una conexión que funcione con la base de datos";
            return nullptr;
        }
        for (;;) {
            try {
                db::Transaction& fresh = call.reattach();
                working = &fresh;
                fresh.start();
                return &fresh;
            } catch (const std::exception& e) {
                why = std::string("no se pudo volver a conectar con la base de datos: ") + erp::failureText(e);
            }
            if (std::chrono::steady_clock::now() + erp::kKeepInterval >= until) return nullptr;
            std::this_thread::sleep_for(erp::kKeepInterval);
        }
    };
}

}  // namespace

StampedInvoice stampInvoice(const InvoiceStamping& call) {
    db::Transaction& tr = call.transaction;
    std::optional<StampingUnderWay> underWay;
    try {
        underWay.emplace(call.company, call.sistema, call.doctoId, &tr.connection());
    } catch (const std::exception& e) {
        throw CfdiError(notOnRecordMessage(e));
    }
    moveKeptAnswersOf(call, KeptLookup::IfFolderChanged);
    StampedInvoice out;
    const Sealed sealed = readSealed(call);
    out.sent = sealed.xml;
    if (text::trim(out.sent).empty()) throw CfdiError(kSinXmlSellado);

    const StampingCall request{call.host,     call.path, call.user,
                               call.password, out.sent,  readStampingSettings(call.programFolder).caFile,
                               call.timeout};
    std::int64_t histId = 0;
    if (!text::trim(call.host).empty()) {
        try {
            histId = openExchange(tr, {call.serie, out.sent, call.doctoId, call.sistema});
        } catch (const std::exception& e) {
            throw CfdiError(notOnRecordMessage(e));
        }
    }
    underWay->exchanging(true);
    const auto posted = std::chrono::steady_clock::now();
    const ProviderAnswer answer = askProvider(request);
    underWay->exchanging(false);
    if (!answer.bodyCut && answer.refused()) {
        if (answer.unanswered) {
            noteUnanswered(tr, histId, answer.clientError);
            throw CfdiError(refusalMessage(call.version, answer) + " " + unansweredText(histId));
        }
        dropExchange(tr, histId);
        throw CfdiError(refusalMessage(call.version, answer));
    }

    // The provider spoke: it accepted the document, or its headers came and its body then failed
    // (it may have stamped the invoice). Its word is kept before anything else can fail, and
    // every failure from here on says which UUID it gave and where its answer is.
    // Its writing begins when the answer came, maybe long after the call's own bound: it has a
    // bound of its own from now.
    const db::WaitBudget late(std::chrono::steady_clock::now(), db::WaitBudget::Scope::own);
    // What is written from here on goes in `working`: the call's transaction, or, once its
    // attachment was lost while the provider was waited for, one on a new attachment.
    db::Transaction* working = &tr;
    out.kept = recordAnswer(tr,
                            {call.serie, out.sent, answer.body, answer.uuid, answer.codigo,
                             answer.bodyCut ? answer.clientError : answer.errmsg, histId, call.company},
                            call.programFolder, call.reconnect, reattachment(call, posted + kExchangeBound, working));
    if (answer.bodyCut) throw CfdiError(bodyCutMessage(answer) + " " + keptText(out.kept));
    std::string uuid = answer.uuid;  // the stamp's, once it is read
    try {
        // The answer is kept, but the database failed on the way: nothing more is written.
        if (out.kept.inHistory && !out.kept.failure.empty()) throw CfdiError(kFallo + ": " + out.kept.failure);
        if (!out.kept.inHistory) throw CfdiError(kFallo + ".");
        storeStamp(call, *working, answer, sealed.usoFolioId, uuid, out);
    } catch (const CfdiError& e) {
        throw CfdiError(std::string(e.what()) + " " + acceptedText(uuid, out.kept));
    } catch (const std::exception& e) {
        throw CfdiError(kFallo + ": " + erp::failureText(e) + " " + acceptedText(uuid, out.kept));
    }
    return out;
}

namespace {

// Where the first end tag of a Comprobante ("</Comprobante>", "</cfdi:Comprobante >") ends, npos
// when there is none.
std::size_t rootEndTag(std::string_view text) {
    constexpr std::string_view name = "Comprobante";
    auto nameChar = [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.';
    };
    for (std::size_t at = text.find(name); at != std::string_view::npos; at = text.find(name, at + 1)) {
        std::size_t open = at;
        if (open > 0 && text[open - 1] == ':') {
            --open;
            while (open > 0 && nameChar(text[open - 1])) --open;
        }
        if (open < 2 || text.substr(open - 2, 2) != "</") continue;
        std::size_t close = at + name.size();
        while (close < text.size() && std::isspace(static_cast<unsigned char>(text[close]))) ++close;
        if (close < text.size() && text[close] == '>') return close + 1;
    }
    return std::string_view::npos;
}

// The stamped document an answer holds: the whole answer, or, when it was cut after the
// document's end, the document up to its root's end tag; "" when it holds none.
std::string stampedDocumentIn(std::string_view bytes) {
    const std::string_view answer = withoutBom(bytes);
    try {
        if (findStamp(answer)) return std::string(answer);
        return {};
    } catch (const CfdiError&) {
        // Not XML as a whole: perhaps a whole document and then what was cut.
    }
    const std::size_t end = rootEndTag(answer);
    if (end == std::string_view::npos) return {};
    const std::string_view document = answer.substr(0, end);
    try {
        if (findStamp(document)) return std::string(document);
    } catch (const CfdiError&) {
        // Cut inside the document: no whole document in it.
    }
    return {};
}

bool whollyXml(std::string_view bytes) {
    try {
        findStamp(bytes);
        return true;
    } catch (const CfdiError&) {
        return false;
    }
}

// An exchange that may still be under way: no answer on record, no end noted, and not older than
// an exchange lasts.
bool mayBeUnderWay(const HistoryEntry& entry) {
    return entry.pending && text::trim(entry.mensaje).empty() && entry.age && *entry.age < kExchangeBound;
}

// What the history holds of an invoice none of whose answers could be brought onto it.
std::string situationOf(const std::vector<HistoryEntry>& history, std::string_view sealed,
                        const std::string& notMoved) {
    std::string out;
    const HistoryEntry* announced = nullptr;
    const HistoryEntry* pending = nullptr;
    for (const HistoryEntry& entry : history) {
        if (!entry.pending && !entry.uuid.empty() && !announced) announced = &entry;
        if (entry.pending && !pending) pending = &entry;
    }
    if (announced) {
        std::string why = "incompleta o ilegible";
        if (const std::string document = stampedDocumentIn(announced->received); !document.empty()) {
            const std::optional<Stamp> stamp = findStamp(document);
            why = otherDocument(sealed, document, *stamp);
        } else if (whollyXml(announced->received)) {
            why = "sin timbre fiscal digital";
        }
        out = " El proveedor de timbrado dio el UUID " + announced->uuid + "; su respuesta (" + why +
              ") está en el historial de timbrado (ZQFACTURA_HIST_TIMBRES, HIST_TIMBRE_ID " +
              std::to_string(announced->histId) + "): consulte ese UUID con el proveedor o con el SAT.";
    } else if (pending) {
        // Whether its answer came is not known here: the process that sent it may keep it in a
        // file of its own folder until the history can take it.
        out = " Se envió al proveedor de timbrado el " + pending->fechaHora +
              " y su respuesta no está en el historial de timbrado (ZQFACTURA_HIST_TIMBRES, HIST_TIMBRE_ID " +
              std::to_string(pending->histId) + "): es posible que el proveedor la haya timbrado; consulte con él.";
    } else if (!history.empty()) {
        out =
            " El proveedor de timbrado respondió sin timbre (historial de timbrado ZQFACTURA_HIST_TIMBRES, "
            "HIST_TIMBRE_ID " +
            std::to_string(history.front().histId) + ").";
    } else {
        out = " No hay respuesta del proveedor de timbrado registrada para ella.";
    }
    if (!notMoved.empty())
        out += " Hay respuestas del proveedor guardadas en archivos que no se pudieron registrar en el historial: " +
               notMoved + ".";
    return out;
}

}  // namespace

Completion completeFromHistory(const InvoiceStamping& call) {
    if (StampingUnderWay::contains(call.company, call.sistema, call.doctoId)) return {};
    // Asked before the invoice's row is locked below, which the exchange under way must write.
    if (erp::isHeld(call.transaction.connection(), underWayName(call.sistema, call.doctoId)))
        return {.stamped = std::nullopt, .situation = {}, .underWay = true};
    // A call of another process storing its stamp is waited for here; it leaves the invoice stamped.
    EngineQuery lock(call.transaction);
    const SourceRow source = sourceRow(call.sistema);
    if (readLocked(lock, source.table, source.id, call.doctoId, "CFDI_CERTIFICADO") == "S") return {};
    // A file put back by hand may hold the answer: the folder is listed whatever its time says.
    const std::string notMoved = moveKeptAnswersOf(call, KeptLookup::Always);
    const Sealed sealed = readSealed(call);
    if (text::trim(sealed.xml).empty()) throw CfdiError(kSinXmlSellado);
    const std::vector<HistoryEntry> history = historyOf(call.transaction, call.serie, call.doctoId, call.sistema);
    for (const HistoryEntry& entry : history) {
        if (entry.pending) continue;
        const std::string document = stampedDocumentIn(entry.received);
        if (document.empty()) continue;
        const std::optional<Stamp> stamp = findStamp(document);
        if (!otherDocument(sealed.xml, document, *stamp).empty()) continue;
        StampedInvoice out;
        out.sent = sealed.xml;
        out.kept.inHistory = true;
        ProviderAnswer answer;
        answer.body = document;
        answer.uuid = entry.uuid;
        std::string uuid = entry.uuid;
        storeStamp(call, call.transaction, answer, sealed.usoFolioId, uuid, out);
        return {std::move(out), {}};
    }
    if (!history.empty() && mayBeUnderWay(history.front()))
        return {.stamped = std::nullopt, .situation = {}, .underWay = false, .unsettled = history.front()};
    return {std::nullopt, situationOf(history, sealed.xml, notMoved)};
}

}  // namespace cfdi
