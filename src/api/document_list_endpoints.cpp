// A client's documents: his invoices as the product's credit-note listing gives them, and his
// invoices and remissions, orders or quotations of a period with their state in the ERP.
#include "api/arguments.h"
#include "api/documents/documentos_cliente.h"
#include "api/documents/facturas_cli.h"
#include "api/frame.h"
#include "api/registry.h"
#include "data/json_values.h"
#include "platform/text/letter_case.h"
#include "platform/text/strings.h"

using rest::ArgType;

namespace api {

void registerDocumentListEndpoints(MetodoBuilder& b) {
    b.method("GET_DOCTOS_VE_CLI",
             {rest::in(api::kStrConexion), rest::in("ClienteId", ArgType::Integer), rest::out("Error")}, ArgType::Text,
             &Metodo::GET_DOCTOS_VE_CLI);
    b.method("GET_DOCUMENTOS_CLIENTE",
             {rest::in(api::kStrConexion), rest::in("Estatus"), rest::in("TipoDocto"), rest::in("Fecha_inicio"),
              rest::in("Fecha_Final"), rest::in("Folio"), rest::in("ClienteID", ArgType::Integer), rest::out("Error")},
             ArgType::Text, &Metodo::GET_DOCUMENTOS_CLIENTE);
}

}  // namespace api

namespace {

// The ERP document behind a listed one: the sales document of that id, else the
// point-of-sale document.
struct ErpDocument {
    bool pointOfSale = false;
    std::string estatus;
    std::string descripcion;
    text::DateTime creacion;  // the zero date when neither exists
};

ErpDocument lookUpDocument(db::Statement& q, int doctoId) {
    ErpDocument d;
    q.clear();
    q.add("SELECT DOCTO_VE_ID, ESTATUS, DESCRIPCION, FECHA_HORA_CREACION ");
    q.add("FROM DOCTOS_VE ");
    q.add("WHERE DOCTO_VE_ID = :DOCTO_ID ");
    q.setInt("DOCTO_ID", doctoId);
    q.open();
    bool found = !q.eof() && q.field("DOCTO_VE_ID").asInt64() != 0;
    if (!found) {
        q.clear();
        q.add("SELECT DOCTO_PV_ID, ESTATUS, DESCRIPCION, FECHA_HORA_CREACION ");
        q.add("FROM DOCTOS_PV ");
        q.add("WHERE DOCTO_PV_ID = :DOCTO_ID ");
        q.setInt("DOCTO_ID", doctoId);
        q.open();
        found = !q.eof();
        d.pointOfSale = found && q.field("DOCTO_PV_ID").asInt64() > 0;
    }
    if (found) {
        d.estatus = q.field("ESTATUS").asString();
        d.descripcion = q.field("DESCRIPCION").asString();
        d.creacion = q.field("FECHA_HORA_CREACION").asDateTime();
    }
    q.close();
    return d;
}

// The receivables charge an invoice made: a sales invoice's own, a point-of-sale invoice's
// through the ticket it was made from. 0 when there is none.
std::int64_t chargeOf(db::Statement& q, int doctoId, bool pointOfSale) {
    std::int64_t source = doctoId;
    if (pointOfSale) {
        q.clear();
        q.add("SELECT DOCTO_PV_FTE_ID ");
        q.add("FROM DOCTOS_PV_LIGAS ");
        q.add("WHERE DOCTO_PV_DEST_ID = :DOCTO_PV_DEST_ID ");
        q.setInt("DOCTO_PV_DEST_ID", doctoId);
        q.open();
        source = q.eof() ? 0 : q.field("DOCTO_PV_FTE_ID").asInt64();
    }
    q.clear();
    q.add("SELECT FIRST 1 DOCTO_DEST_ID ");
    q.add("FROM DOCTOS_ENTRE_SIS ");
    q.add("WHERE DOCTO_FTE_ID = :DOCTO_FTE_ID ");
    q.add("AND TIPO_DOCTO = 'C' ");
    q.setInt("DOCTO_FTE_ID", source);
    q.open();
    std::int64_t charge = q.eof() ? 0 : q.field("DOCTO_DEST_ID").asInt64();
    q.close();
    return charge;
}

// A charge's first due date still owed today and that balance (the zero date and 0.00 when the
// ERP gives no row), as the item's last two pairs.
void addDueAndBalance(data::JsonObject& item, db::Statement& q, std::int64_t charge) {
    q.clear();
    q.add("SELECT FECHA_VENCIMIENTO, SALDO ");
    q.add("FROM VENCIMIENTOS_CARGO_CC (:DOCTO_CC_ID, :FECHA, 0, 'S') ");
    q.setInt("DOCTO_CC_ID", charge);
    q.setDateTime("FECHA", text::now());
    q.open();
    text::DateTime vence;
    text::Decimal saldo;
    if (!q.eof()) {
        vence = q.field("FECHA_VENCIMIENTO").asDateTime();
        saldo = q.field("SALDO").asDecimal();
    }
    q.close();
    item.text("fechaVencimiento", text::formatDateTime("mm/dd/yyyy", vence)).text("saldo", data::amount(saldo));
}

}  // namespace

void Metodo::GET_DOCTOS_VE_CLI(rest::Call& call) {
    const std::string key = call.text(api::kStrConexion);
    const int clienteId = call.integer("ClienteId");
    api::FrameOptions options{.label = "GET_DOCTOS_VE_CLI",
                              .logInput = "DB: " + key + "  ID de cliente: " + std::to_string(clienteId)};
    api::runFrame(call, options, [&](data::TfrmDataModule& dm) {
        dm.xmlWebservice.SetXML("");
        auto& q = dm.IBQuery();
        q.clear();
        q.add("SELECT A.DOCTO_ID,A.ESTATUS,A.FOLIO,A.FECHA,A.IMPORTE_NETO, ");
        q.add("A.IMPORTE_DONATIVO,A.TOTAL_IMPUESTOS,A.TOTAL_DSCTO_PPAG, ");
        q.add("A.NOMBRE_CLIENTE,A.ALMACEN_ID ");
        q.add("FROM ZQFACTURAS_GET_NOTASCRED_CLI( :CLIENTE_ID , :SOLO_LIQUIDADAS ) A ");
        q.add("ORDER BY A.FECHA DESC,A.FOLIO DESC ");
        q.setInt("CLIENTE_ID", clienteId);
        q.setText("SOLO_LIQUIDADAS", "");
        q.open();
        if (q.eof()) return std::string("{\"resultado\": \"El cliente no tiene facturas\" }");

        const facturas_cli::IXMLFacturasType facturas = facturas_cli::GetFacturas(dm.xmlWebservice);
        std::string reply = "[";
        for (; !q.eof(); q.next()) {
            const auto f = facturas.Add();
            f.Set_DoctoPvId(q.field("DOCTO_ID").asInt());
            f.Set_Cliente(data::jsonLine(text::lowerText(q.field("NOMBRE_CLIENTE").asString())));
            f.Set_Folio(q.field("FOLIO").asString());
            f.Set_Fecha(text::formatDateTime("dd/mm/yyyy", q.field("FECHA").asDateTime()));
            data::JsonObject item("{", ", ");
            item.bare("docto_id", std::to_string(f.Get_DoctoPvId()))
                .text("nombrecliente", f.Get_Cliente())
                .text("fecha", data::jsonLine(f.Get_Fecha()))
                .text("folio", data::jsonLine(f.Get_Folio()));
            reply += item.str(" },");
        }
        return data::closeJsonLists(reply + "]");
    });
}

// The status filter "xprcntjx" stands for "%" (every status), since a "%" cannot travel in the
// URL as the portal writes it.
void Metodo::GET_DOCUMENTOS_CLIENTE(rest::Call& call) {
    const std::string key = call.text(api::kStrConexion);
    api::FrameOptions options{.label = "GET_DOCUMENTOS_CLIENTE",
                              .logInput = "DB: " + key + "  Folio de docto: " + call.text("Folio")};
    api::runFrame(call, options, [&](data::TfrmDataModule& dm) {
        const std::string inicio = text::replaceAll(call.text("Fecha_inicio"), "-", "/");
        const std::string fin = text::replaceAll(call.text("Fecha_Final"), "-", "/");
        std::string estatus = call.text("Estatus");
        if (estatus == "xprcntjx") estatus = "%";
        const std::string tipo = call.text("TipoDocto");
        std::string typeCondition;
        if (tipo == "F") typeCondition = "AND (TIPO_DOCTO = 'F' OR TIPO_DOCTO = 'R') ";
        else if (tipo == "P") typeCondition = "AND TIPO_DOCTO = 'P' ";
        else if (tipo == "C") typeCondition = "AND TIPO_DOCTO = 'C' ";
        if (typeCondition.empty()) return std::string("[]");

        auto& rows = dm.IBQuery();
        rows.clear();
        rows.add("SELECT DOCTO_ID, FOLIO, FECHA, ESTATUS, CFDI_CERTIFICADO, TIPO_DOCTO, IMPORTE_COBRO ");
        rows.add("FROM ZQVXQWEB_DOCUMENTOS (:CLIENTE_ID, :FECHA_INI, :FECHA_FIN, :FOLIO) ");
        // As text of its own length: a filter longer than the one-letter status matches nothing
        // instead of failing on the status's length.
        rows.add("WHERE ESTATUS LIKE CAST(:ESTATUS AS VARCHAR(200)) ");
        rows.add(typeCondition);
        rows.add("ORDER BY FECHA DESC ");
        rows.setInt("CLIENTE_ID", call.integer("ClienteID"));
        rows.setDate("FECHA_INI", api::dateArgument(inicio));
        rows.setDate("FECHA_FIN", api::dateArgument(fin));
        rows.setText("ESTATUS", estatus);
        rows.setText("FOLIO", call.text("Folio"));

        std::string reply = "[";
        const documentos_cliente::IXMLDoctosFacRemType list = documentos_cliente::GetDoctosFacRem(dm.xmlWebservice);
        for (rows.open(); !rows.eof(); rows.next()) {
            list.Add();
            const int doctoId = rows.field("DOCTO_ID").asInt();
            const ErpDocument d = lookUpDocument(dm.IBQuery1(), doctoId);
            // A document cancelled in the ERP shows so whatever the listing says.
            const std::string status = d.estatus == "C" ? d.estatus : rows.field("ESTATUS").asString();
            std::string descripcion = d.descripcion;
            data::JsonObject item("{", ", ");
            item.text("fecha", text::formatDateTime("mm/dd/yyyy hh:nn:ss", d.creacion))
                .text("tipo", data::jsonLine(rows.field("TIPO_DOCTO").asString()))
                .text("folio", data::jsonLine(rows.field("FOLIO").asString()))
                .text("estatus", data::jsonLine(status))
                .text("importe", data::amount(rows.field("IMPORTE_COBRO").asDecimal()))
                .text("xml", data::jsonLine(rows.field("CFDI_CERTIFICADO").asString()))
                .text("pdf", std::to_string(doctoId))
                .text("descripcion", erp::LimpiarCadena(descripcion));
            if (tipo == "F") {
                const std::int64_t charge = chargeOf(dm.IBQuery1(), doctoId, d.pointOfSale);
                if (charge > 0) addDueAndBalance(item, dm.IBQuery1(), charge);
            }
            reply += item.str("},");
        }
        return data::closeJsonLists(reply + "]");
    });
}
