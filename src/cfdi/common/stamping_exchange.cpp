#include "cfdi/common/stamping_exchange.h"

#include <filesystem>
#include <fstream>

#include <pugixml.hpp>

#include "cfdi/common/engine_query.h"
#include "cfdi/common/errors.h"
#include "cfdi/common/stamping_codes.h"
#include "cfdi/common/xml_names.h"
#include "platform/net/net.h"
#include "platform/text/ini.h"
#include "platform/text/strings.h"

namespace cfdi {

namespace {

std::string fileStamp() {
    const text::DateTime t = text::now();
    char out[32];
    std::snprintf(out, sizeof out, "%04d%02d%02d_%02d%02d%02d_%03d", t.date.year, t.date.month, t.date.day, t.time.hour, t.time.minute,
                  t.time.second, t.time.millisecond);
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
    StampingSettings settings{ini.read("TIMBRADO", "PRODUCCION"), ini.read("TIMBRADO", "PRUEBAS"), ini.read("TIMBRADO", "CAFILE")};
    if (!settings.caFile.empty() && settings.caFile.front() != '/') settings.caFile = programFolder + "/" + settings.caFile;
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
    try {
        net::Response response = net::post(request);
        answer.status = response.status;
        answer.codigo = response.header("codigo");
        answer.uuid = response.header("uuid");
        answer.errmsg = response.header("errmsg");
        answer.body = std::move(response.body);
        if (answer.codigo != "000") answer.codeText = CodigosError(answer.codigo);
    } catch (const std::exception& e) {
        answer.clientError = e.what();
        if (answer.clientError.empty()) answer.clientError = "Error de comunicación con el proveedor de timbrado.";
    }
    return answer;
}

void recordAnswer(db::Transaction& transaction, std::string_view folio, std::string_view sent, std::string_view received,
                  const std::string& programFolder) {
    try {
        EngineQuery id(transaction);
        id.add("EXECUTE PROCEDURE GEN_DOCTO_ID");
        id.execute();
        const std::int64_t histId = id.field("DOCTO_ID").asInt64();
        EngineQuery insert(transaction);
        insert.add("INSERT INTO ZQFACTURA_HIST_TIMBRES (HIST_TIMBRE_ID, FOLIO, XML, ")
            .add("XML_TIMBRE_RECIBIDO) VALUES ")
            .add("( :HIST_TIMBRE_ID, :FOLIO, :XML, :XML_TIMBRE_RECIBIDO ) ");
        insert.setInt("HIST_TIMBRE_ID", histId)
            .setText("FOLIO", folio)
            .setText("XML", sent)
            .setText("XML_TIMBRE_RECIBIDO", received);
        insert.execute();
        transaction.commit();
        transaction.start();
    } catch (const std::exception& e) {
        if (transaction.active()) transaction.rollback();
        transaction.start();
        const std::string path = programFolder + "/Timbre_" + fileSafe(folio) + "_" + fileStamp() + ".xml";
        std::ofstream(path, std::ios::binary) << received;
        throw CfdiError("No se pudo registrar la respuesta del proveedor de timbrado (" + std::string(e.what()) +
                        "); se guardó en el archivo " + path);
    }
}

std::optional<Stamp> findStamp(std::string_view xml) {
    pugi::xml_document doc;
    const pugi::xml_parse_result parsed = doc.load_buffer(xml.data(), xml.size(), pugi::parse_default, pugi::encoding_utf8);
    if (!parsed) throw CfdiError(std::string("XML parse error: ") + parsed.description());
    const pugi::xml_node root = doc.document_element();
    const std::string_view version = namespaceOf(root);
    if (localName(root) != "Comprobante" || (version != ns::kCfdi3 && version != ns::kCfdi4)) return std::nullopt;
    for (const pugi::xml_node complemento : children(root, version, "Complemento"))
        for (const pugi::xml_node stamp : children(complemento, ns::kTimbre, "TimbreFiscalDigital")) {
            const std::string uuid = text::trim(stamp.attribute("UUID").value());
            if (!uuid.empty()) return Stamp{uuid, stamp.attribute("FechaTimbrado").value()};
        }
    return std::nullopt;
}

}  // namespace cfdi
