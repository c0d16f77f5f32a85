#include "cfdi/cfdi40/factura_e_form_v40.h"
#include "cfdi/common/document_store.h"
#include "cfdi/common/errors.h"
#include "cfdi/common/invoice_stamping.h"
#include "cfdi/common/savepoint.h"
#include "data/program_folder.h"
#include "platform/text/datetime.h"
#include "platform/text/strings.h"

namespace cfdi40 {

namespace {

// Where a stamped invoice lives, by the system it came from.
struct Origen {
    const char* sistema;
    const char* certifiedUpdate;
};

Origen origen(std::string_view SisOrigen) {
    if (SisOrigen == "VM") return {"PV", "UPDATE DOCTOS_PV SET CFDI_CERTIFICADO = 'S' WHERE ( DOCTO_PV_ID = :DOCTO_ID )  "};
    if (SisOrigen == "RE" || SisOrigen == "PE")
        return {"VE", "UPDATE DOCTOS_VE SET CFDI_CERTIFICADO = 'S' WHERE ( DOCTO_VE_ID = :DOCTO_ID )   "};
    throw cfdi::CfdiError("El sistema de origen " + std::string(SisOrigen) + " no es válido.");
}

// The calendar date written in the first ten characters of a CFDI's Fecha.
text::Date fechaDelComprobante(std::string_view fecha) {
    int year = 0, month = 0, day = 0;
    if (fecha.size() < 10 || fecha[4] != '-' || fecha[7] != '-' || !text::parseInt(fecha.substr(0, 4), year) ||
        !text::parseInt(fecha.substr(5, 2), month) || !text::parseInt(fecha.substr(8, 2), day))
        throw cfdi::CfdiError("La fecha del comprobante no es válida: " + std::string(fecha));
    return {year, month, day};
}

}  // namespace

bool TFacturaEFormV40::InsertFacturaElectronica(int DoctoVeId, xml::Document& xmlFactura, std::string_view Modulo,
                                                std::string& Error) {
    return cfdi::InsertFacturaElectronica(dsQuery1(), DoctoVeId, xmlFactura, Modulo, Error);
}

bool TFacturaEFormV40::TimbrarFac40(int DoctoId, std::string_view SisOrigen, std::string_view Url,
                                    std::string_view Usuario, std::string_view Pass, std::string_view Serie,
                                    std::string& Error) {
    const Origen o = origen(SisOrigen);
    gXml40.clear();
    Error.clear();
    const std::string programFolder = data::programFolder();
    const cfdi::StampingSettings settings = cfdi::readStampingSettings(programFolder);
    // The configured address only chooses the endpoint, by either spelling of the word.
    const bool pruebas = Url.find("pruebas") != std::string_view::npos || Url.find("PRUEBAS") != std::string_view::npos;
    cfdi::StampedInvoice stamped = cfdi::stampInvoice({.transaction = trTrans(),
                                                       .programFolder = programFolder,
                                                       .version = cfdi::CfdVersion::Cfdi40,
                                                       .doctoId = DoctoId,
                                                       .sistema = o.sistema,
                                                       .certifiedUpdate = o.certifiedUpdate,
                                                       .host = pruebas ? settings.pruebas : settings.produccion,
                                                       .path = "/timbre4/timbrarV5",
                                                       .user = std::string(Usuario),
                                                       .password = std::string(Pass),
                                                       .serie = std::string(Serie)});
    xmlFac.LoadFromXML(stamped.sent);
    xmlFacCopy.LoadFromXML(stamped.sent);
    gXml40 = std::move(stamped.received);
    xmlTimbre.LoadFromXML(gXml40);
    return true;
}

int TFacturaEFormV40::InsertaRepositorio40(xml::Document& sXML, int, std::string& Error) {
    // An inactive document gives its text as loaded: the row keeps the answer as received.
    return cfdi::insertaRepositorio(trTrans(), sXML.GetXML(), cfdi::CfdVersion::Cfdi40, Error);
}

std::string TFacturaEFormV40::InsertaAdd(int DoctoId, std::string_view Modulo) {
    try {
        auto& q = dsQuery1();
        q.close();
        q.clear();
        q.add("SELECT A.XML ").add("FROM USOS_FOLIOS_FISCALES A ").add("WHERE A.DOCTO_ID = :DOCTO_ID AND A.SISTEMA = :SISTEMA ");
        q.setText("SISTEMA", Modulo).setInt("DOCTO_ID", DoctoId);
        q.open();
        const std::string xml = q.text("XML");
        q.close();
        if (xml.empty()) return "No se encontró el XML.";
        xmlFac.LoadFromXML(xml);
        cfdv40::GetComprobante(xmlFac);
        const cfdi::RepositoryValues v = cfdi::repositoryValues(xml);
        const text::Date fecha = fechaDelComprobante(v.fecha);

        cfdi::Savepoint savepoint(trTrans(), "INSERTA_ADD");
        const int cfdiId = GetDoctoId();
        q.clear();
        q.add("INSERT INTO REPOSITORIO_CFDI (CFDI_ID, MODALIDAD_FACTURACION, \"VERSION\", UUID, NATURALEZA, ")
            .add("TIPO_COMPROBANTE, TIPO_DOCTO_MSP, FOLIO, FECHA, RFC, TAXID, NOMBRE, IMPORTE, MONEDA, ")
            .add("TIPO_CAMBIO, ES_PARCIALIDAD, NOM_ARCH, XML, REFER_GRUPO, FECHA_CANCELACION, ")
            .add("SELLO_VALIDADO, USUARIO_VAL_SELLO, USUARIO_CREADOR, FECHA_HORA_CREACION, ")
            .add("USUARIO_AUT_CREACION, USUARIO_ULT_MODIF, FECHA_HORA_ULT_MODIF, USUARIO_AUT_MODIF) ")
            .add(" VALUES (:CFDI_ID, :MODALIDAD_FACTURACION, '4.0', :UUID, :NATURALEZA, ")
            .add(":TIPO_COMPROBANTE, :TIPO_DOCTO_MSP, :FOLIO, :FECHA, :RFC, :TAXID, :NOMBRE, :IMPORTE, :MONEDA, ")
            .add(":TIPO_CAMBIO, :ES_PARCIALIDAD, :NOM_ARCH, :XML, :REFER_GRUPO, :FECHA_CANCELACION, ")
            .add("'M', :USUARIO_VAL_SELLO, :USUARIO_CREADOR, :FECHA_HORA_CREACION, ")
            .add(":USUARIO_AUT_CREACION, :USUARIO_ULT_MODIF, :FECHA_HORA_ULT_MODIF, :USUARIO_AUT_MODIF) ");
        const text::DateTime now = text::now();
        q.setInt("CFDI_ID", cfdiId)
            .setText("MODALIDAD_FACTURACION", "CFDI")
            .setText("UUID", v.uuid)
            .setText("NATURALEZA", "E")
            .setText("TIPO_COMPROBANTE", v.tipoDeComprobante == "I" ? "I" : "E")
            .setText("TIPO_DOCTO_MSP", "Factura")
            .setText("FOLIO", v.serie + v.folio)
            .setDate("FECHA", fecha)
            .setText("RFC", v.rfcEmisor)
            .setText("NOMBRE", v.nombreReceptor)
            .setText("IMPORTE", v.total)
            .setText("MONEDA", v.moneda)
            .setText("TIPO_CAMBIO", v.tipoCambio)
            .setText("ES_PARCIALIDAD", "N")
            .setText("NOM_ARCH", cfdi::nombreArchivo(v.rfcEmisor, "_Factura_", v.serie, v.folio, v.fecha))
            .setText("XML", xml)
            .setText("USUARIO_CREADOR", "SYSDBA")
            .setText("USUARIO_ULT_MODIF", "SYSDBA")
            .setDateTime("FECHA_HORA_CREACION", now)
            .setDateTime("FECHA_HORA_ULT_MODIF", now);
        q.execute();

        q.clear();
        q.add("UPDATE USOS_FOLIOS_FISCALES ").add("SET CFDI_ID = :CFDI_ID ").add("WHERE DOCTO_ID = :DOCTO_ID ");
        q.setInt("CFDI_ID", cfdiId).setInt("DOCTO_ID", DoctoId);
        q.execute();
        savepoint.keep();
        return {};
    } catch (const std::exception& e) {
        return e.what();
    }
}

}  // namespace cfdi40
