#include "cfdi/common/stamping_exchange.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include <pugixml.hpp>

#include "cfdi/common/engine_query.h"
#include "cfdi/common/errors.h"
#include "cfdi/common/stamping_codes.h"
#include "cfdi/common/xml_names.h"
#include "platform/db/schema.h"
#include "platform/net/net.h"
#include "platform/text/ini.h"
#include "platform/text/strings.h"

namespace cfdi {

namespace {

std::string fileStamp() {
    const text::DateTime t = text::now();
    char out[32];
    std::snprintf(out, sizeof out, "%04d%02d%02d_%02d%02d%02d_%03d", t.date.year, t.date.month, t.date.day, t.time.hour,
                  t.time.minute, t.time.second, t.time.millisecond);
    return out;
}

// A folio as part of a file name: letters and digits only.
std::string fileSafe(std::string_view folio) {
    std::string out;
    for (char c : folio)
        if (std::isalnum(static_cast<unsigned char>(c))) out += c;
    return out;
}

}  // namespace

StampingSettings readStampingSettings(const std::string& programFolder) {
    const text::IniFile ini = text::IniFile::load(programFolder + "/Conexion.ini");
    StampingSettings settings{ini.read("TIMBRADO", "PRODUCCION"), ini.read("TIMBRADO", "PRUEBAS"),
                              ini.read("TIMBRADO", "CAFILE")};
    if (!settings.caFile.empty() && settings.caFile.front() != '/')
        settings.caFile = programFolder + "/" + settings.caFile;
    return settings;
}

ProviderAnswer askProvider(const StampingCall& call) {
    ProviderAnswer answer;
    if (text::trim(call.host).empty()) {
        answer.clientError = std::string(kSinDatosTimbrado);
        return answer;
    }
    net::Request request;
    request.url = "https://" + text::trim(call.host) + call.path;
    request.body = call.body;
    request.originHeaders = {"usrws:" + call.user, "pwdws:" + call.password};
    request.tls.caFile = call.caFile;
    request.timeout = call.timeout;
    request.deadline = call.deadline;
    request.maxBody = call.maxAnswer;
    try {
        net::Response response = net::post(request);
        answer.status = response.status;
        answer.codigo = response.header("codigo");
        answer.uuid = response.header("uuid");
        answer.errmsg = response.header("errmsg");
        answer.body = std::move(response.body);
        if (answer.codigo != "000") answer.codeText = CodigosError(answer.codigo);
    } catch (net::Error& e) {
        answer.clientError = e.what();
        if (answer.clientError.empty()) answer.clientError = "Error de comunicación con el proveedor de timbrado.";
        net::Response& partial = e.partial();
        if (partial.status != 0) {
            answer.bodyCut = true;
            answer.status = partial.status;
            answer.codigo = partial.header("codigo");
            answer.uuid = partial.header("uuid");
            answer.errmsg = partial.header("errmsg");
            answer.body = std::move(partial.body);
            if (answer.codigo != "000") answer.codeText = CodigosError(answer.codigo);
        }
    } catch (const std::exception& e) {
        answer.clientError = e.what();
        if (answer.clientError.empty()) answer.clientError = "Error de comunicación con el proveedor de timbrado.";
    }
    return answer;
}

std::string_view withoutBom(std::string_view text) {
    constexpr std::string_view bom = "\xEF\xBB\xBF";
    return text.starts_with(bom) ? text.substr(bom.size()) : text;
}

namespace {

constexpr const char* kHistory = "ZQFACTURA_HIST_TIMBRES";

// The columns the history gained after its first form, added to a table that lacks them.
void ensureHistoryColumns(db::Transaction& transaction) {
    if (!db::findColumn(transaction, kHistory, "MENSAJE").empty()) return;
    db::Transaction ddl(transaction.connection());
    ddl.start();
    try {
        db::Statement(ddl)
            .sql(std::string("ALTER TABLE ") + kHistory +
                 " ADD UUID VARCHAR(40), ADD CODIGO VARCHAR(20), ADD MENSAJE VARCHAR(1000)")
            .execute();
        ddl.commit();
    } catch (const db::Error&) {
        // Another writer may be adding them at the same moment; the insert says whether they exist.
        if (ddl.active()) ddl.rollback();
    }
}

// What fits a column of `size` characters.
std::string cut(std::string_view value, std::size_t size) { return text::leftCharacters(value, size); }

}  // namespace

namespace {

// Writes `bytes` to a new file at `path` and syncs it to disk; "" on success, else why not
// (and no file is left).
std::string saveDurably(const std::string& path, std::string_view bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0640);
    if (fd < 0) return std::strerror(errno);
    std::string error;
    for (std::size_t done = 0; error.empty() && done < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno != EINTR) error = std::strerror(errno);
        if (n > 0) done += static_cast<std::size_t>(n);
    }
    if (error.empty() && ::fsync(fd) != 0) error = std::strerror(errno);
    if (::close(fd) != 0 && error.empty()) error = std::strerror(errno);
    if (!error.empty()) ::unlink(path.c_str());
    return error;
}

void insertHistoryRow(db::Transaction& transaction, const AnswerRecord& record) {
    ensureHistoryColumns(transaction);
    EngineQuery id(transaction);
    id.add("EXECUTE PROCEDURE GEN_DOCTO_ID");
    id.execute();
    const std::int64_t histId = id.field("DOCTO_ID").asInt64();
    EngineQuery insert(transaction);
    insert.add("INSERT INTO ZQFACTURA_HIST_TIMBRES (HIST_TIMBRE_ID, FOLIO, XML, ")
        .add("XML_TIMBRE_RECIBIDO, UUID, CODIGO, MENSAJE) VALUES ")
        .add("( :HIST_TIMBRE_ID, :FOLIO, :XML, :XML_TIMBRE_RECIBIDO, :UUID, :CODIGO, :MENSAJE ) ");
    insert.setInt("HIST_TIMBRE_ID", histId)
        .setText("FOLIO", record.folio)
        .setText("XML", record.sent)
        .setBlob("XML_TIMBRE_RECIBIDO", record.received)
        .setText("UUID", cut(record.uuid, 40))
        .setText("CODIGO", cut(record.codigo, 20))
        .setText("MENSAJE", cut(record.mensaje, 1000));
    insert.execute();
}

std::string messageOf(const std::exception& e) {
    const std::string m = e.what();
    return m.empty() ? "error desconocido" : m;
}

}  // namespace

KeptAnswer recordAnswer(db::Transaction& transaction, const AnswerRecord& record, const std::string& programFolder) {
    KeptAnswer kept;
    // The bytes reach the disk before any call on the database, which may throw or hang up.
    const std::string path = programFolder + "/Timbre_" + fileSafe(record.folio) + "_" + fileStamp() + ".xml";
    const std::string fileError = saveDurably(path, record.received);
    try {
        insertHistoryRow(transaction, record);
        transaction.commit();
        kept.inHistory = true;
    } catch (const std::exception& e) {
        kept.failure = messageOf(e);
        try {
            if (transaction.active()) transaction.rollback();
        } catch (const std::exception&) {
            // A dead connection: there is nothing left to roll back.
        }
    }
    if (kept.inHistory) {
        std::error_code ignored;
        if (fileError.empty()) std::filesystem::remove(path, ignored);
    } else if (fileError.empty()) {
        kept.file = path;
    } else {
        kept.failure += "; el archivo " + path + " no se pudo escribir: " + fileError;
    }
    try {
        transaction.start();
    } catch (const std::exception& e) {
        if (kept.inHistory) kept.failure = messageOf(e);
    }
    return kept;
}

namespace {

std::string keptClause(const KeptAnswer& kept) {
    if (kept.inHistory) return "quedó registrada en el historial de timbrado (ZQFACTURA_HIST_TIMBRES)";
    if (!kept.file.empty())
        return "no se pudo registrar en el historial de timbrado (" + kept.failure +
               ") y quedó guardada en el archivo " + kept.file;
    return "no se pudo guardar (" + kept.failure + ")";
}

}  // namespace

std::string keptText(const KeptAnswer& kept) {
    return "La respuesta del proveedor de timbrado " + keptClause(kept) + ".";
}

std::string acceptedText(std::string_view uuid, const KeptAnswer& kept) {
    return "El proveedor de timbrado aceptó la factura " +
           (uuid.empty() ? std::string("sin dar un UUID") : "con el UUID " + std::string(uuid)) + "; su respuesta " +
           keptClause(kept) + ".";
}

std::optional<Stamp> findStamp(std::string_view xml) {
    xml = withoutBom(xml);
    pugi::xml_document doc;
    const pugi::xml_parse_result parsed =
        doc.load_buffer(xml.data(), xml.size(), pugi::parse_default, pugi::encoding_utf8);
    if (!parsed) throw CfdiError(std::string("XML parse error: ") + parsed.description());
    const pugi::xml_node root = doc.document_element();
    const std::string_view version = namespaceOf(root);
    if (localName(root) != "Comprobante" || (version != ns::kCfdi3 && version != ns::kCfdi4)) return std::nullopt;
    for (const pugi::xml_node complemento : children(root, version, "Complemento"))
        for (const pugi::xml_node stamp : children(complemento, ns::kTimbre, "TimbreFiscalDigital")) {
            const std::string uuid = text::trim(stamp.attribute("UUID").value());
            if (!uuid.empty())
                return Stamp{uuid, stamp.attribute("FechaTimbrado").value(), stamp.attribute("SelloCFD").value()};
        }
    return std::nullopt;
}

}  // namespace cfdi
