/*
 * Records a stamped document in the CFDI repository and links its folio rows to the new entry. The
 * stored XML is loaded, bound and taken apart first, and the writes follow inside a savepoint, so
 * an exception among them undoes them all and comes back to the caller as its message. One query
 * object serves every statement in turn, so it is cleared before each new text.
 */
#include "cfdi/common/repository_entry.h"

#include "cfdi/common/errors.h"
#include "cfdi/common/invoice_stamping.h"
#include "cfdi/common/savepoint.h"
#include "cfdi/model/model.h"
#include "platform/text/datetime.h"
#include "platform/text/strings.h"

namespace cfdi {
namespace {

// The calendar date written in the first ten characters of a CFDI's Fecha.
text::Date fechaDelComprobante(std::string_view fecha) {
    // The size test comes first so that the indexing and the substr calls stay inside the text.
    // "2024-03-05T10:00:00" gives 2024, 3 and 5; the time is ignored.
    int year = 0, month = 0, day = 0;
    if (fecha.size() < 10 || fecha[4] != '-' || fecha[7] != '-' || !text::parseInt(fecha.substr(0, 4), year) ||
        !text::parseInt(fecha.substr(5, 2), month) || !text::parseInt(fecha.substr(8, 2), day))
        throw CfdiError("La fecha del comprobante no es válida: " + std::string(fecha));
    return {year, month, day};
}

}  // namespace

std::string InsertaAdd(db::Transaction& transaction, EngineQuery& q, xml::Document& xmlFac, int doctoId,
                       std::string_view modulo, CfdVersion version) {
    const bool v40 = version == CfdVersion::Cfdi40;
    try {
        q.close();
        q.clear();
        q.add("SELECT A.XML ")
            .add("FROM USOS_FOLIOS_FISCALES A ")
            .add("WHERE A.DOCTO_ID = :DOCTO_ID AND A.SISTEMA = :SISTEMA ");
        q.setText("SISTEMA", modulo).setInt("DOCTO_ID", doctoId);
        q.open();
        // Taken as a copy before the query is closed, since the same text is parsed below and
        // later stored unchanged in the repository row.
        const std::string xml = q.text("XML");
        q.close();
        if (xml.empty()) return "No se encontró el XML.";
        xmlFac.LoadFromXML(xml);
        if (v40) {
            cfdv40::GetComprobante(xmlFac);
        } else {
            // The stamp is read from the first Complemento: a document without one is not stamped.
            cfdv33::GetComprobante33(xmlFac).Get_Complemento().Get_Item(0);
        }
        // Values and date are worked out before the savepoint, so a document with an unreadable
        // date fails before anything is written.
        const RepositoryValues v = repositoryValues(xml);
        const text::Date fecha = fechaDelComprobante(v.fecha);

        // Being local to the try block, it is destroyed while an exception unwinds, so the
        // rollback has been attempted by the time the handler returns the message.
        Savepoint savepoint(transaction, "INSERTA_ADD");
        q.clear();
        q.sql("EXECUTE PROCEDURE GEN_DOCTO_ID");
        q.execute();
        // The new id must be read before the query is closed; it becomes the key of the repository
        // row and then the link on the folio rows.
        const int cfdiId = q.field("DOCTO_ID").asInt();
        q.close();
        q.clear();
        // The column list and the two VALUES parts must stay in the same order. The version and
        // the 'M' of SELLO_VALIDADO are literals, and TAXID, REFER_GRUPO, FECHA_CANCELACION,
        // USUARIO_VAL_SELLO and the two USUARIO_AUT fields are given no value below.
        q.add("INSERT INTO REPOSITORIO_CFDI (CFDI_ID, MODALIDAD_FACTURACION, \"VERSION\", UUID, NATURALEZA, ")
            .add("TIPO_COMPROBANTE, TIPO_DOCTO_MSP, FOLIO, FECHA, RFC, TAXID, NOMBRE, IMPORTE, MONEDA, ")
            .add("TIPO_CAMBIO, ES_PARCIALIDAD, NOM_ARCH, XML, REFER_GRUPO, FECHA_CANCELACION, ")
            .add("SELLO_VALIDADO, USUARIO_VAL_SELLO, USUARIO_CREADOR, FECHA_HORA_CREACION, ")
            .add("USUARIO_AUT_CREACION, USUARIO_ULT_MODIF, FECHA_HORA_ULT_MODIF, USUARIO_AUT_MODIF) ")
            .add(v40 ? " VALUES (:CFDI_ID, :MODALIDAD_FACTURACION, '4.0', :UUID, :NATURALEZA, "
                     : " VALUES (:CFDI_ID, :MODALIDAD_FACTURACION, '3.3', :UUID, :NATURALEZA, ")
            .add(":TIPO_COMPROBANTE, :TIPO_DOCTO_MSP, :FOLIO, :FECHA, :RFC, :TAXID, :NOMBRE, :IMPORTE, :MONEDA, ")
            .add(":TIPO_CAMBIO, :ES_PARCIALIDAD, :NOM_ARCH, :XML, :REFER_GRUPO, :FECHA_CANCELACION, ")
            .add("'M', :USUARIO_VAL_SELLO, :USUARIO_CREADOR, :FECHA_HORA_CREACION, ")
            .add(":USUARIO_AUT_CREACION, :USUARIO_ULT_MODIF, :FECHA_HORA_ULT_MODIF, :USUARIO_AUT_MODIF) ");
        // One clock reading serves both timestamps, so a new row has equal creation and
        // modification times.
        const text::DateTime now = text::now();
        // Type "I" is kept and every other type is recorded as "E". Series and folio are joined
        // without a separator: "A" and "12" give "A12".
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
            .setText("NOM_ARCH", nombreArchivo(v.rfcEmisor, "_Factura_", v.serie, v.folio, v.fecha))
            .setText("XML", xml)
            .setText("USUARIO_CREADOR", "SYSDBA")
            .setText("USUARIO_ULT_MODIF", "SYSDBA")
            .setDateTime("FECHA_HORA_CREACION", now)
            .setDateTime("FECHA_HORA_ULT_MODIF", now);
        q.execute();

        q.clear();
        // Unlike the SELECT above, this does not filter by SISTEMA, so every folio row with this
        // DOCTO_ID gets the link.
        q.add("UPDATE USOS_FOLIOS_FISCALES ").add("SET CFDI_ID = :CFDI_ID ").add("WHERE DOCTO_ID = :DOCTO_ID ");
        q.setInt("CFDI_ID", cfdiId).setInt("DOCTO_ID", doctoId);
        q.execute();
        // Must stay after the last write: until it runs, leaving the scope rolls back both the
        // insert and the link.
        savepoint.keep();
        return {};
    } catch (const std::exception& e) {
        return e.what();
    }
}

}  // namespace cfdi
