#include "cfdi/cfdi33/stamping.h"

#include <pugixml.hpp>

#include "cfdi/common/engine_query.h"
#include "cfdi/common/errors.h"
#include "cfdi/common/stamping_exchange.h"
#include "platform/text/strings.h"

namespace cfdi33 {

namespace {

const std::string kFallo = "Ocurrió un error al momento de timbrar la factura electrónica";

}  // namespace

std::string NombreArchivo(std::string_view rfcReceptor, std::string_view serie, std::string_view folio, std::string_view fecha) {
    const std::string_view day = fecha.substr(0, 10);
    std::string yyyymmdd;
    for (char c : day)
        if (c != '-') yyyymmdd += c;
    return std::string(rfcReceptor) + "_Factura" + std::string(serie) + std::string(folio) + "_" + yyyymmdd + ".xml";
}

int InsertaRepositorio33(db::Transaction& transaction, std::string_view stampedXml, int, std::string& error) {
    error.clear();
    try {
        pugi::xml_document doc;
        const pugi::xml_parse_result parsed = doc.load_buffer(stampedXml.data(), stampedXml.size(), pugi::parse_default, pugi::encoding_utf8);
        if (!parsed) throw cfdi::CfdiError(std::string("XML parse error: ") + parsed.description());
        const pugi::xml_node root = doc.document_element();
        auto child = [&](const char* local) {
            for (pugi::xml_node n : root.children())
                if (n.type() == pugi::node_element && text::iequals(std::string_view(n.name()).substr(std::string_view(n.name()).find(':') + 1), local))
                    return n;
            return pugi::xml_node();
        };
        const std::string folio = root.attribute("Folio").value();
        const std::string serie = root.attribute("Serie").value();
        const std::string fecha = root.attribute("Fecha").value();
        std::string tipoCambio = root.attribute("TipoCambio").value();
        if (tipoCambio.empty()) tipoCambio = "1.00";
        const pugi::xml_node receptor = child("Receptor");
        const std::string rfc = receptor.attribute("Rfc").value();
        const std::optional<cfdi::Stamp> stamp = cfdi::findStamp(stampedXml);

        cfdi::EngineQuery id(transaction);
        id.add("EXECUTE PROCEDURE GEN_DOCTO_ID");
        id.execute();
        const int cfdiId = id.field("DOCTO_ID").asInt();

        cfdi::EngineQuery q(transaction);
        q.add("INSERT INTO REPOSITORIO_CFDI (CFDI_ID, MODALIDAD_FACTURACION, UUID, NATURALEZA, ")
            .add("TIPO_COMPROBANTE, TIPO_DOCTO_MSP, FOLIO, FECHA, RFC, TAXID, NOMBRE, IMPORTE, MONEDA, ")
            .add("TIPO_CAMBIO, ES_PARCIALIDAD, NOM_ARCH, XML, REFER_GRUPO, FECHA_CANCELACION, ")
            .add("SELLO_VALIDADO, USUARIO_VAL_SELLO, USUARIO_CREADOR, FECHA_HORA_CREACION, ")
            .add("USUARIO_AUT_CREACION, USUARIO_ULT_MODIF, FECHA_HORA_ULT_MODIF, USUARIO_AUT_MODIF) ")
            .add(" VALUES (:CFDI_ID, :MODALIDAD_FACTURACION, :UUID, :NATURALEZA, ")
            .add(":TIPO_COMPROBANTE, :TIPO_DOCTO_MSP, :FOLIO, :FECHA, :RFC, :TAXID, :NOMBRE, :IMPORTE, :MONEDA, ")
            .add(":TIPO_CAMBIO, :ES_PARCIALIDAD, :NOM_ARCH, :XML, :REFER_GRUPO, :FECHA_CANCELACION, ")
            .add(":SELLO_VALIDADO, :USUARIO_VAL_SELLO, :USUARIO_CREADOR, :FECHA_HORA_CREACION, ")
            .add(":USUARIO_AUT_CREACION, :USUARIO_ULT_MODIF, :FECHA_HORA_ULT_MODIF, :USUARIO_AUT_MODIF) ");
        q.setInt("CFDI_ID", cfdiId);
        q.setText("MODALIDAD_FACTURACION", "CFDI");
        q.setText("UUID", stamp ? stamp->uuid : "");
        q.setText("NATURALEZA", "E");
        q.setText("TIPO_COMPROBANTE", "I");
        q.setText("TIPO_DOCTO_MSP", "Factura");
        q.setText("FOLIO", serie + folio);
        q.setDate("FECHA", text::now().date);
        q.setText("RFC", rfc);
        q.setText("NOMBRE", receptor.attribute("Nombre").value());
        q.setText("IMPORTE", root.attribute("Total").value());
        q.setText("MONEDA", root.attribute("Moneda").value());
        q.setText("TIPO_CAMBIO", tipoCambio);
        q.setText("ES_PARCIALIDAD", "N");
        q.setText("NOM_ARCH", NombreArchivo(rfc, serie, folio, fecha));
        q.setText("XML", stampedXml);
        q.setText("SELLO_VALIDADO", "M");
        // The database server's time, as the row's other writers give it.
        q.setText("FECHA_HORA_CREACION", "NOW").setText("FECHA_HORA_ULT_MODIF", "NOW");
        q.execute();
        return cfdiId;
    } catch (const std::exception& e) {
        error = std::string("Error al inserta repositorio 3.3: - ") + e.what();
        return 0;
    }
}

bool TimbrarFac33(StampingContext& context, int doctoVeId, const std::string& url, const std::string& usuario,
                  const std::string& pass, const std::string& serie, std::string& error) {
    (void)url;  // the configured address is not where the exchange goes: see "Conexion.ini"
    db::Transaction& tr = context.trTrans;
    cfdi::EngineQuery q(tr);
    q.add("SELECT A.XML,A.FOLIOS_FISCALES_ID,A.USO_FOLIO_ID ")
        .add("FROM USOS_FOLIOS_FISCALES A ")
        .add("WHERE A.DOCTO_ID = :DOCTO_ID AND A.SISTEMA = 'VE' ");
    q.setInt("DOCTO_ID", doctoVeId);
    q.open();
    const std::string sent = q.text("XML");
    const std::int64_t usoFolioId = q.integer("USO_FOLIO_ID");
    q.close();

    error.clear();
    const cfdi::StampingSettings settings = cfdi::readStampingSettings(context.programFolder);
    const cfdi::ProviderAnswer answer = cfdi::askProvider(
        {settings.produccion, "/timbre/timbrarV5.aspx", usuario, pass, sent, settings.caFile, context.timeout});
    error = answer.error();
    if (answer.refused())
        throw cfdi::CfdiError(kFallo + ": " + error + " **** " + answer.codeText + " Post: " + std::to_string(answer.status));

    // From here on the provider has issued a stamp: it goes on record before anything can fail.
    try {
        cfdi::recordAnswer(tr, serie, sent, answer.body, context.programFolder);
    } catch (const cfdi::CfdiError& e) {
        throw cfdi::CfdiError(kFallo + ": " + e.what());
    }
    if (answer.body.empty()) throw cfdi::CfdiError(kFallo + "." + answer.uuid + " *** ");
    std::optional<cfdi::Stamp> stamp;
    try {
        stamp = cfdi::findStamp(answer.body);
    } catch (const cfdi::CfdiError& e) {
        throw cfdi::CfdiError(kFallo + ": " + e.what());
    }
    if (!stamp)
        throw cfdi::CfdiError(kFallo + ": la respuesta del proveedor no trae el timbre fiscal digital (uuid " + answer.uuid +
                              "); quedó registrada en el historial de timbrado.");

    const int cfdiId = InsertaRepositorio33(tr, answer.body, 5, error);
    if (cfdiId == 0 || !error.empty()) throw cfdi::CfdiError(error);

    cfdi::EngineQuery update(tr);
    update.add("UPDATE USOS_FOLIOS_FISCALES SET PROV_CERT = :PROV_CERT, ")
        .add("FECHA_HORA_TIMBRADO = :FECHA_HORA_TIMBRADO, XML = :XML, ")
        .add("UUID = :UUID, CFDI_ID = :CFDI_ID WHERE ( USO_FOLIO_ID = :USO_FOLIO_ID ) ");
    update.setText("PROV_CERT", "CDIGITAL")
        .setText("FECHA_HORA_TIMBRADO", stamp->fechaTimbrado)
        .setText("XML", answer.body)
        .setText("UUID", stamp->uuid)
        .setInt("CFDI_ID", cfdiId)
        .setInt("USO_FOLIO_ID", usoFolioId);
    update.execute();

    cfdi::EngineQuery certified(tr);
    certified.add("UPDATE DOCTOS_VE SET CFDI_CERTIFICADO = 'S' ").add("WHERE ( DOCTO_VE_ID = :DOCTO_VE_ID ) ");
    certified.setInt("DOCTO_VE_ID", doctoVeId);
    certified.execute();
    error.clear();
    return true;
}

}  // namespace cfdi33
