// UpdateGET_PDF_XML: the PDF of a stamped sales document or remission, or the stored XML of a
// stamped document, in base64. A data module reads the document, the 4.0 engine reads 4.0
// stamps back and renders 4.0 documents and remissions, the 3.3 engine renders the rest and is
// the fallback when the 4.0 rendering fails. All three belong to the call; nothing is committed.
#include <pugixml.hpp>

#include <stdexcept>
#include <string_view>

#include "api/frame.h"
#include "api/metodo.h"
#include "api/registry.h"
#include "cfdi/cfdi33/factura_e_form_v33.h"
#include "cfdi/cfdi40/factura_e_form_v40.h"
#include "cfdi/common/engine_query.h"
#include "cfdi/common/letra_moneda.h"
#include "cfdi/common/stamping_exchange.h"
#include "erp/program_folder.h"
#include "platform/text/base64.h"
#include "platform/text/encoding.h"
#include "platform/text/strings.h"

namespace api {

void registerPdfXmlEndpoint(MetodoBuilder& b) {
    b.method("UpdateGET_PDF_XML",
             {rest::in(api::kStrConexion), rest::in("DoctoPvId", rest::ArgType::Integer), rest::in("TipoArchivo"),
              rest::inOut("Error")},
             rest::ArgType::Text, &Metodo::UpdateGET_PDF_XML);
}

}  // namespace api

namespace {

void restart(db::Transaction& t) {
    if (t.active()) t.rollback();
    t.start();
}

// What steps 4 to 7 learn of the document: the arguments of GeneraPDF and the CFDI's version.
struct Documento {
    std::string modulo, tipo, folio, tipoFact, version;
    std::string totalLetra;
    std::string xml;  // the stored XML ("" for a remission)
    double totalPagar = 0;
    bool cargado40 = false;  // the 4.0 engine's xmlTimbre holds the document
};

void cargaEn40(cfdi40::TFacturaEFormV40& dm40, Documento& d, const std::string& xml) {
    dm40.xmlTimbre.LoadFromXML(xml);
    d.cargado40 = true;
}

// The total and its words, from the module's totals procedure.
void leeTotal(data::TfrmDataModule& dm, Documento& d, const char* sql, const char* parametro, int id) {
    auto& q = dm.IBQuery();
    q.close();
    q.clear();
    q.add(sql);
    q.setInt(parametro, id);
    q.open();
    d.totalPagar = q.eof() ? 0 : q.field("TOTAL_A_PAGAR").asDouble();
    q.close();
    d.totalLetra = data::TfrmDataModule::NumLet(util::Currency::fromDouble(d.totalPagar), 1, 1);
}

// The document's folio, invoicing mode and stored XML from the statement in `q` (all empty
// without a row).
std::string leeFila(db::Statement& q, const db::Transaction& t, Documento& d) {
    q.open();
    std::string xml;
    if (!q.eof()) {
        d.folio = q.field("FOLIO").asString();
        d.tipoFact = q.field("MODALIDAD_FACTURACION").asString();
        xml = cfdi::XmlGuardado(q.field("XML"), t);
    }
    q.close();
    d.xml = xml;
    return xml;
}

// The version as the data module reads it, which then holds the document; when that fails the
// document goes to the 4.0 engine as a 4.0 one (a failure to load it there fails the call).
void eligeVersion(data::TfrmDataModule& dm, cfdi40::TFacturaEFormV40& dm40, Documento& d, const std::string& xml) {
    try {
        d.version = dm.VensionXML(xml);
        dm.xmlTimbre.LoadFromXML(xml);
    } catch (const std::exception&) {
        d.version = "4.0";
        cargaEn40(dm40, d, xml);
    }
}

void leeVentas(data::TfrmDataModule& dm, cfdi40::TFacturaEFormV40& dm40, Documento& d, int id) {
    leeTotal(dm, d, "SELECT TOTAL_A_PAGAR FROM CALC_TOTALES_DOCTO_VE (:DOCTO_VE_ID, 'S' ) ", "DOCTO_VE_ID", id);
    auto& q = dm.IBQuery();
    q.clear();
    q.add("SELECT A.DOCTO_VE_ID,B.XML,A.FOLIO,A.MODALIDAD_FACTURACION ");
    q.add("FROM DOCTOS_VE A ");
    q.add("LEFT JOIN USOS_FOLIOS_FISCALES B ON ( A.DOCTO_VE_ID = B.DOCTO_ID ) ");
    q.add("WHERE A.TIPO_DOCTO = :TIPO_DOCTO AND A.DOCTO_VE_ID = :DOCTO_VE_ID ");
    q.setText("TIPO_DOCTO", d.tipo);
    q.setInt("DOCTO_VE_ID", id);
    const std::string xml = leeFila(q, dm.trTrans(), d);
    if (d.tipo != "F") return;
    // The data module holds no document yet, so its version is "": a sales invoice whose XML
    // parses takes the 4.0 route first, whatever its version.
    eligeVersion(dm, dm40, d, xml);
    if (d.version.empty()) {
        d.version = "4.0";
        try {
            cargaEn40(dm40, d, xml);
        } catch (const std::exception&) {
            d.version = "3.3";
        }
    }
}

void leePuntoDeVenta(data::TfrmDataModule& dm, cfdi40::TFacturaEFormV40& dm40, Documento& d, int id) {
    leeTotal(dm, d, "SELECT TOTAL_A_PAGAR FROM CALC_TOTALES_DOCTO_PV(:DOCTO_PV_ID, 'S','N',0 ) ", "DOCTO_PV_ID", id);
    auto& q = dm.IBQuery();
    q.clear();
    q.add("SELECT A.DOCTO_PV_ID,B.XML,A.FOLIO,A.MODALIDAD_FACTURACION ");
    q.add("FROM DOCTOS_PV A ");
    q.add("INNER JOIN USOS_FOLIOS_FISCALES B ON ( A.DOCTO_PV_ID = B.DOCTO_ID ) ");
    q.add("WHERE A.TIPO_DOCTO = 'F' AND A.DOCTO_PV_ID = :DOCTO_PV_ID ");
    q.setInt("DOCTO_PV_ID", id);
    const std::string xml = leeFila(q, dm.trTrans(), d);
    dm.xmlTimbre.LoadFromXML(xml);
    // "3.3" or "4.0" from the root's Version; "" for CFDI 3.2 and CFD 2.2, which go the 4.0
    // route first.
    eligeVersion(dm, dm40, d, xml);
    if (d.version.empty()) {
        d.version = "4.0";
        cargaEn40(dm40, d, xml);
    }
    // A 4.0 ticket invoice is read back by the 4.0 engine, so it needs the document too.
    if (d.version == "4.0" && !d.cargado40) cargaEn40(dm40, d, xml);
}

// The stamp values of the document, read by the reader of its own version: the 4.0 engine's
// read-back when it succeeded, else the data module's 3.3 reader or its 3.2 / 2.2 one.
cfdi::DatosTimbrado timbreDelDocumento(data::TfrmDataModule& dm, cfdi40::TFacturaEFormV40& dm40, bool leido40) {
    if (leido40) return dm40.datosTimbrado;
    if (dm.VensionXML("") == "3.3") dm.ObtenerDatosFact33();
    else dm.ObtenerDatosFact();
    return dm.datosTimbrado;
}

// Whether the document is a CFDI 4.0 that carries no stamp. A CFD 2.2, which is never
// stamped, and text that is no XML take the 4.0 route too and are left to the readers.
bool sinTimbre(const std::string& xml) {
    pugi::xml_document doc;
    if (!doc.load_buffer(xml.data(), xml.size(), pugi::parse_default, pugi::encoding_utf8) ||
        std::string_view(doc.document_element().attribute("Version").value()) != "4.0")
        return false;
    try {
        return !cfdi::findStamp(xml);
    } catch (const std::exception&) {
        return false;
    }
}

std::string respuesta(const std::string& base64) { return "{ \"resultado\": \"" + base64 + "\"}"; }

}  // namespace

void Metodo::UpdateGET_PDF_XML(rest::Call& call) {
    const std::string key = call.text(api::kStrConexion);
    const int id = call.integer("DoctoPvId");
    const std::string tipoArchivo = call.text("TipoArchivo");
    // "pdf" and "xml" are the same requests as "PDF" and "XML", and "r" as "R".
    std::string archivo = text::upper(tipoArchivo);

    data::TfrmDataModule dm;
    cfdi33::TFacturaEFormV33 dm33;
    cfdi40::TFacturaEFormV40 dm40;
    api::FrameOptions options{.label = "GET_PDF_XML",
                              .logInput = key + " Docto_ID: " + std::to_string(id) + "  TipoArchivo: " + tipoArchivo};
    options.errorText = [&](erp::ErrorKind kind, const std::string& message) {
        erp::ErrorBodyOptions body{.inputParametersRule = false};
        if (kind != erp::ErrorKind::Other) return erp::RespuestaError(kind, message, body);
        body.messageKey = "mensaje_";
        return erp::RespuestaError(kind, message + " dm40.gPaso_" + dm40.gPaso, body);
    };
    api::runGuarded(call, options, [&] {
        std::string error;
        api::requireConnection(dm.Conexion(key, error), error);
        restart(dm.trTrans());
        api::requireConnection(dm33.Conexion(key, error), error);
        restart(dm33.trTrans());
        api::requireConnection(dm40.Conexion(key, error), error);
        restart(dm40.trTrans());

        Documento d;
        std::string xmlDelUso;
        if (archivo == "PDF" || archivo == "XML") {
            auto& q = dm.IBQuery();
            q.clear();
            q.add("SELECT A.SISTEMA,A.XML ");
            q.add("FROM USOS_FOLIOS_FISCALES A ");
            q.add("WHERE A.DOCTO_ID = :DOCTO_ID ");
            q.setInt("DOCTO_ID", id);
            q.open();
            if (!q.eof()) {
                d.modulo = q.field("SISTEMA").asString();
                xmlDelUso = cfdi::XmlGuardado(q.field("XML"), dm.trTrans());
            }
            q.close();
            d.tipo = "F";
            if (text::trim(xmlDelUso).empty()) throw std::runtime_error("No existe el XML del documento indicado.");
        }
        if (archivo == "R") {
            d.modulo = "VE";
            d.tipo = "R";
            archivo = "PDF";
        }
        if (d.modulo == "VE") leeVentas(dm, dm40, d, id);
        else if (d.modulo == "PV") leePuntoDeVenta(dm, dm40, d, id);
        // The words name the currency the document is in: its XML's, or the ERP's for a remission.
        d.totalLetra =
            cfdi::letraEnMoneda(d.totalLetra, d.xml.empty() ? cfdi::monedaDocumento(dm.trTrans(), d.modulo, id)
                                                            : cfdi::monedaImpresa(d.xml));

        dm40.gPaso = "1_1";
        [[maybe_unused]] const std::string carpeta = erp::programFolder();  // where the renderings write
        dm40.gPaso = "1_2";

        if (archivo == "PDF") {
            restart(dm33.trTrans());
            std::string resultado;
            auto generaCon33 = [&](const cfdi::DatosTimbrado& timbre) {
                dm33.datosTimbrado = timbre;
                return dm33.GeneraPDF(d.folio, d.totalLetra, d.modulo, d.tipoFact, d.totalPagar, id);
            };
            if (d.tipo == "R") {
                resultado = dm40.GeneraPDF(d.folio, d.totalLetra, d.modulo, d.tipoFact, d.totalPagar, id);
            } else if (d.version == "4.0") {
                dm40.gPaso = "L1";
                // A sealed document the provider never stamped has nothing to print as a CFDI.
                if (sinTimbre(d.xml)) throw std::runtime_error("El documento no está timbrado.");
                bool leido40 = false;
                try {
                    dm40.ObtenerDatosFact40();
                    leido40 = true;
                    resultado = dm40.GeneraPDF(d.folio, d.totalLetra, d.modulo, d.tipoFact, d.totalPagar, id);
                } catch (const std::exception&) {
                    resultado = generaCon33(timbreDelDocumento(dm, dm40, leido40));
                }
            } else if (!d.version.empty()) {
                dm40.gPaso = "L2";
                if (d.version == "3.3") dm.ObtenerDatosFact33();
                else dm.ObtenerDatosFact();
                resultado = generaCon33(dm.datosTimbrado);
            } else {
                resultado = dm33.GeneraPDF(d.folio, d.totalLetra, d.modulo, d.tipoFact, d.totalPagar, id);
                dm40.gPaso = "L3";
            }
            if (text::trim(resultado).empty()) resultado = "Cadena vacia";
            call.setResult(resultado);
            call.setResponseContent(respuesta(resultado));
        } else if (archivo == "XML") {
            // A document of another system (a receipt) was not read in steps 6 and 7: it answers
            // the XML of its fiscal folio use.
            if (!dm.xmlTimbre.Active() || !dm.xmlTimbre.DocumentElement()) dm.xmlTimbre.LoadFromXML(xmlDelUso);
            const std::string reply = respuesta(text::base64Encode(text::xmlUtf8ToCp1252(dm.xmlTimbre.GetXML())));
            call.setResult(reply);
            call.setResponseContent(reply);
        }
    });
    // Closed on every path, the 4.0 engine first; nothing was committed.
    try {
        dm40.CerrarTrans();
        dm40.Desconectar();
        dm33.CerrarTrans();
        dm33.Desconectar();
        dm.CerrarTrans();
        dm.Desconectar();
    } catch (const std::exception&) {
        // After a failure the destructors drop what could not be closed.
    }
}
