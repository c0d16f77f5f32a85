// What the endpoints that create sales documents from the portal's Documento share: loading
// the request, reading its lines and free fields for the data module's operations
// (data/portal_documents.h), the header's destination checks, and the reply of the order and
// quotation endpoints. Every failure raises its message for the frame's error reply.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "api/documents/documento.h"
#include "api/frame.h"
#include "data/data_module.h"
#include "data/portal_documents.h"

namespace api {

// The lookups the endpoints share live with the data module.
using data::articuloDeClave;
using data::idPorValor;
using data::requireWritten;

// The frame of the endpoints that write a Documento: a writer whose call log reads
// "DB: " + key + "  Docto a generar: " + the request, and whose refused connection reads
// "Conexión:" + the message.
FrameOptions documentoFrame(std::string label, const std::string& key, const std::string& documento);

// The request text loaded, as it is, into the module's xmlWebservice and bound.
documento::IXMLDocumentoType loadDocumento(data::TfrmDataModule& dm, std::string_view text);

// The endpoints count the lines as the child nodes of Detalles (anything there besides Detalle
// items makes the reading of a line fail).
int lineCount(const documento::IXMLDetallesType& detalles);

// How a request's lines are read: the article's key and the notes trimmed, or decoded
// (decodificado).
struct LineReading {
    bool decodeClave = false;
    bool decodeNota = false;
};

// Every line of the request read ahead: the article's key (checkClaveArt), units and unit
// price (checked in this order), the notes, discount, net amount and quotation position, each
// value or the failure of its reading.
std::vector<data::RequestLine> readLines(const documento::IXMLDocumentoType& doc, LineReading reading);

// The free fields Campo1..Campo10, trimmed, read ahead (the rest only when Campo1 is not empty).
erp::Deferred<data::CamposParticulares> readCampos(const documento::IXMLEncabezadoType& enc);

// The checks of the branch, shipping method, ship-to and billing addresses and client name,
// in this order, into the header.
void checkDestino(const documento::IXMLEncabezadoType& enc, data::PedidoNuevo& pedido);

// { "folio": "F", "TipoDocto":"T" } and, for orders, the line echoes:
// { "folio": "F", "TipoDocto":"T", "Detalle": [e1,e2] }.
std::string respuestaCotizacion(std::string_view folio, std::string_view tipoDocto);
std::string respuestaPedido(std::string_view folio, std::string_view tipoDocto,
                            const std::vector<std::string>& detalle);

// A request text's description and notes with "_[PRCNJ]_" turned back into "%".
std::string decodificado(std::string_view value);

}  // namespace api
