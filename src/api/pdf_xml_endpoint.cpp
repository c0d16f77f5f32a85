// UpdateGET_PDF_XML: the PDF of a stamped sales document or remission, or the stored XML of a
// stamped document, in base64. A data module reads the document, the 4.0 engine reads 4.0
// stamps back and renders 4.0 documents and remissions, the 3.3 engine renders the rest and is
// the fallback when the 4.0 rendering fails. All three belong to the call; nothing is committed.
#include <pugixml.hpp>

#include <optional>
#include <stdexcept>
#include <string_view>

#include "api/frame.h"
#include "api/metodo.h"
#include "api/registry.h"
#include "cfdi/cfdi33/factura_e_form_v33.h"
#include "cfdi/cfdi40/factura_e_form_v40.h"
#include "cfdi/common/stamping_exchange.h"
#include "data/printable_documents.h"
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
struct Documento : data::DocumentoImpreso {
    std::string version;
    bool cargado40 = false;  // the 4.0 engine's xmlTimbre holds the document
};

void cargaEn40(cfdi40::TFacturaEFormV40& dm40, Documento& d, const std::string& xml) {
    dm40.xmlTimbre.LoadFromXML(xml);
    d.cargado40 = true;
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

// A sales invoice whose XML parses takes the 4.0 route first, whatever its version: the data
// module holds no document yet, so its version is "".
void versionDeVentas(data::TfrmDataModule& dm, cfdi40::TFacturaEFormV40& dm40, Documento& d) {
    if (d.tipo != "F") return;
    eligeVersion(dm, dm40, d, d.xml);
    if (d.version.empty()) {
        d.version = "4.0";
        try {
            cargaEn40(dm40, d, d.xml);
        } catch (const std::exception&) {
            d.version = "3.3";
        }
    }
}

void versionDePuntoDeVenta(data::TfrmDataModule& dm, cfdi40::TFacturaEFormV40& dm40, Documento& d) {
    dm.xmlTimbre.LoadFromXML(d.xml);
    // "3.3" or "4.0" from the root's Version; "" for CFDI 3.2 and CFD 2.2, which go the 4.0
    // route first.
    eligeVersion(dm, dm40, d, d.xml);
    if (d.version.empty()) {
        d.version = "4.0";
        cargaEn40(dm40, d, d.xml);
    }
    // A 4.0 ticket invoice is read back by the 4.0 engine, so it needs the document too.
    if (d.version == "4.0" && !d.cargado40) cargaEn40(dm40, d, d.xml);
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

// Steps 4 to 7: the document ("PDF" and "XML" a fiscal one, "R" a remission; any other request
// reads nothing), its version chosen and the engine that holds it, and its total in words.
Documento leeDocumento(data::TfrmDataModule& dm, cfdi40::TFacturaEFormV40& dm40, int id, const std::string& archivo) {
    Documento d;
    if (archivo == "PDF" || archivo == "XML" || archivo == "R")
        static_cast<data::DocumentoImpreso&>(d) = data::leeDocumentoImpreso(dm, id, archivo == "R");
    // The PDF is of invoices and remissions: a credit note's stored XML would be refused later
    // as no CFDI at all. Its XML is answered as it is stored.
    if (archivo == "PDF" && d.sinFactura) data::noEsFactura(dm, d, id);
    if (d.modulo == "VE") versionDeVentas(dm, dm40, d);
    else if (d.modulo == "PV") versionDePuntoDeVenta(dm, dm40, d);
    d.totalLetra = data::letraDelTotal(dm, d, id);
    return d;
}

// The PDF in base64 ("Cadena vacia" for none): a remission and a 4.0 document rendered by the
// 4.0 engine (the 3.3 one is the fallback for the document), the rest by the 3.3 engine.
std::string generaPdf(data::TfrmDataModule& dm, cfdi33::TFacturaEFormV33& dm33, cfdi40::TFacturaEFormV40& dm40,
                      const Documento& d, int id) {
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
    return resultado;
}

}  // namespace

namespace {

// The call's three readers, made anew for each run.
struct Lectores {
    data::TfrmDataModule dm;
    cfdi33::TFacturaEFormV33 dm33;
    cfdi40::TFacturaEFormV40 dm40;

    void conecta(const std::string& key, api::DefinitionRun& run) {
        std::string error;
        api::requireConnection(dm.Conexion(key, error), error);
        restart(dm.trTrans());
        run.uses(dm);
        api::requireConnection(dm33.Conexion(key, error), error);
        restart(dm33.trTrans());
        run.uses(dm33);
        api::requireConnection(dm40.Conexion(key, error), error);
        restart(dm40.trTrans());
        run.uses(dm40);
    }

    // Closed on every path, the 4.0 engine first; nothing was committed.
    void cierra() {
        dm40.CerrarTrans();
        dm40.Desconectar();
        dm33.CerrarTrans();
        dm33.Desconectar();
        dm.CerrarTrans();
        dm.Desconectar();
    }
};

}  // namespace

void Metodo::UpdateGET_PDF_XML(rest::Call& call) {
    const std::string key = call.text(api::kStrConexion);
    const int id = call.integer("DoctoPvId");
    const std::string tipoArchivo = call.text("TipoArchivo");

    std::optional<Lectores> l;
    api::FrameOptions options{.label = "GET_PDF_XML",
                              .logInput = key + " Docto_ID: " + std::to_string(id) + "  TipoArchivo: " + tipoArchivo};
    options.errorText = [&](erp::ErrorKind kind, const std::string& message) {
        erp::ErrorBodyOptions body{.inputParametersRule = false};
        if (kind != erp::ErrorKind::Other) return erp::RespuestaError(kind, message, body);
        body.messageKey = "mensaje_";
        return erp::RespuestaError(kind, message + " dm40.gPaso_" + (l ? l->dm40.gPaso : std::string()), body);
    };
    api::runGuarded(call, options, [&] {
        api::onOneDefinition(false, [&](api::DefinitionRun& run) {
            l.emplace();
            l->conecta(key, run);
            // "pdf" and "xml" are the same requests as "PDF" and "XML", and "r" as "R".
            std::string archivo = text::upper(tipoArchivo);
            const Documento d = leeDocumento(l->dm, l->dm40, id, archivo);
            if (archivo == "R") archivo = "PDF";

            l->dm40.gPaso = "1_1";
            [[maybe_unused]] const std::string carpeta = erp::programFolder();  // where the renderings write
            l->dm40.gPaso = "1_2";

            std::string resultado, reply;
            if (archivo == "PDF") {
                resultado = generaPdf(l->dm, l->dm33, l->dm40, d, id);
                reply = respuesta(resultado);
            } else if (archivo == "XML") {
                // A document of another system (a receipt) was not read in steps 6 and 7: it
                // answers the XML of its fiscal folio use.
                if (!l->dm.xmlTimbre.Active() || !l->dm.xmlTimbre.DocumentElement())
                    l->dm.xmlTimbre.LoadFromXML(d.xmlDelUso);
                resultado = reply = respuesta(text::base64Encode(text::xmlUtf8ToCp1252(l->dm.xmlTimbre.GetXML())));
            } else {
                return;
            }
            // Read again before the reply goes out: a document read partly on the old forms of
            // the procedures is never given.
            run.requireUnchanged("pdf-check");
            call.setResult(resultado);
            call.setResponseContent(reply);
        });
    });
    if (!l) return;
    try {
        l->cierra();
    } catch (const std::exception&) {
        // After a failure the destructors drop what could not be closed.
    }
}
