// A client's documents: his invoices as the product's credit-note listing gives them, and his
// invoices and remissions, orders or quotations of a period with their state in the ERP.
#include "api/arguments.h"
#include "api/documents/documentos_cliente.h"
#include "api/documents/facturas_cli.h"
#include "api/frame.h"
#include "api/registry.h"
#include "data/client_documents.h"
#include "data/json_values.h"
#include "platform/text/letter_case.h"
#include "platform/text/strings.h"

using rest::ArgType;

namespace api {

// The spelling differs between the two methods, ClienteId in the first and ClienteID in the
// second, as it does between Fecha_inicio and Fecha_Final. The handlers look the arguments up
// under exactly these names.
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

void Metodo::GET_DOCTOS_VE_CLI(rest::Call& call) {
    const std::string key = call.text(api::kStrConexion);
    const int clienteId = call.integer("ClienteId");
    api::FrameOptions options{.label = "GET_DOCTOS_VE_CLI",
                              .logInput = "DB: " + key + "  ID de cliente: " + std::to_string(clienteId)};
    // The options and the client id are captured by reference, and the callback's returned string
    // is the reply.
    api::runFrame(call, options, [&](data::TfrmDataModule& dm) {
        dm.xmlWebservice.SetXML("");
        const std::vector<data::ClientInvoice> invoices = data::readClientInvoices(dm, clienteId);
        // No invoices gives an object with a "resultado" text, not an empty array, so a client has
        // to expect both shapes. GET_DOCUMENTOS_CLIENTE answers "[]" instead when it has nothing
        // to list for an unknown type.
        if (invoices.empty()) return std::string("{\"resultado\": \"El cliente no tiene facturas\" }");

        const facturas_cli::IXMLFacturasType facturas = facturas_cli::GetFacturas(dm.xmlWebservice);
        std::string reply = "[";
        for (const data::ClientInvoice& invoice : invoices) {
            // Each invoice is written into the document first and the JSON item is then built from
            // the values read back.
            const auto f = facturas.Add();
            f.Set_DoctoPvId(invoice.doctoId);
            // Lower case is applied before jsonLine, so the stored name is already in its reply
            // form and is not converted again below.
            f.Set_Cliente(data::jsonLine(text::lowerText(invoice.nombreCliente)));
            f.Set_Folio(invoice.folio);
            f.Set_Fecha(text::formatDateTime("dd/mm/yyyy", invoice.fecha));
            data::JsonObject item("{", ", ");
            item.bare("docto_id", std::to_string(f.Get_DoctoPvId()))
                .text("nombrecliente", f.Get_Cliente())
                .text("fecha", data::jsonLine(f.Get_Fecha()))
                .text("folio", data::jsonLine(f.Get_Folio()));
            // The closing text carries the separator, so the last item has a comma too, and
            // closeJsonLists receives a text ending in ",]".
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
        // Dashes become slashes before dateArgument reads the value: "2024-03-05" is passed on as
        // "2024/03/05".
        const std::string inicio = text::replaceAll(call.text("Fecha_inicio"), "-", "/");
        const std::string fin = text::replaceAll(call.text("Fecha_Final"), "-", "/");
        std::string estatus = call.text("Estatus");
        if (estatus == "xprcntjx") estatus = "%";
        // The type is resolved before any document is read. An unknown one ends the call with an
        // empty list and no error, and the check also makes the later *kind valid.
        const std::optional<data::ListedKind> kind = data::listedKind(call.text("TipoDocto"));
        if (!kind) return std::string("[]");
        // Designated initializers must follow the order in which the struct declares its fields,
        // so a new field has to be placed accordingly.
        const data::ListedDocumentsQuery query{.clienteId = call.integer("ClienteID"),
                                               .inicio = api::dateArgument(inicio),
                                               .fin = api::dateArgument(fin),
                                               .estatus = estatus,
                                               .folio = call.text("Folio"),
                                               .kind = *kind};

        std::string reply = "[";
        const documentos_cliente::IXMLDoctosFacRemType list = documentos_cliente::GetDoctosFacRem(dm.xmlWebservice);
        for (data::ListedDocument& d : data::readListedDocuments(dm, query)) {
            list.Add();
            data::JsonObject item("{", ", ");
            // Month first, unlike the day-first dates of GET_DOCTOS_VE_CLI: 5 March 2024 at
            // 14:07:09 gives "03/05/2024 14:07:09". The minutes are "nn", because "mm" is the
            // month.
            item.text("fecha", text::formatDateTime("mm/dd/yyyy hh:nn:ss", d.creacion))
                .text("tipo", data::jsonLine(d.tipo))
                .text("folio", data::jsonLine(d.folio))
                .text("estatus", data::jsonLine(d.estatus))
                .text("importe", data::amount(d.importe))
                .text("xml", data::jsonLine(d.cfdiCertificado))
                .text("pdf", std::to_string(d.doctoId))
                .text("descripcion", erp::LimpiarCadena(d.descripcion));
            // Due date and balance are optional together: without them the item has neither
            // member, so clients must not count on finding them.
            if (d.due) {
                item.text("fechaVencimiento", text::formatDateTime("mm/dd/yyyy", d.due->vence))
                    .text("saldo", data::amount(d.due->saldo));
            }
            reply += item.str("},");
        }
        return data::closeJsonLists(reply + "]");
    });
}
