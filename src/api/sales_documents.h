// What the endpoints that create sales documents from the portal's Documento share: loading
// the request, the article and warehouse lookups, the configured series, and the reply of
// the order and quotation endpoints. Every failure raises its message for the frame's error
// reply; everything runs in the call's data module and transaction.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "api/documents/documento.h"
#include "api/frame.h"
#include "data/data_module.h"

namespace api {

// The frame of the endpoints that write a Documento: a writer whose call log reads
// "DB: " + key + "  Docto a generar: " + the request, and whose refused connection reads
// "Conexión:" + the message.
FrameOptions documentoFrame(std::string label, const std::string& key, const std::string& documento);

// The request text loaded, as it is, into the module's xmlWebservice and bound.
documento::IXMLDocumentoType loadDocumento(data::TfrmDataModule& dm, std::string_view text);

// The endpoints count the lines as the child nodes of Detalles (anything there besides Detalle
// items makes the reading of a line fail).
int lineCount(const documento::IXMLDetallesType& detalles);

// The id in the first row of "SELECT <field> FROM <table> WHERE <column> = :<column>", the
// value matched exactly; 0 when there is none. The names are the caller's own constants.
int idPorValor(data::TfrmDataModule& dm, std::string_view field, std::string_view table, std::string_view column,
               std::string_view value);

// The article of a key (CLAVES_ARTICULOS), 0 when none.
int articuloDeClave(data::TfrmDataModule& dm, std::string_view clave);
// "El artículo con clave " + clave + " no se encuentra registrado."
std::string articuloNoRegistrado(std::string_view clave);

// The warehouse named `nombre` without regard to case, 0 when none.
int almacenPorNombre(data::TfrmDataModule& dm, std::string_view nombre);

// The series of the portal configuration for the request's document type: the quotation
// series for "C", the order series for "P", "" for anything else.
std::string serieConfigurada(data::TfrmDataModule& dm, std::string_view tipoDocumento);

// The checks of the branch, shipping method, ship-to and billing addresses and client name,
// in this order, into the header.
void checkDestino(const documento::IXMLEncabezadoType& enc, data::PedidoNuevo& pedido);

// The free fields Campo1..Campo10, trimmed, when Campo1 is not empty.
void camposParticulares(data::TfrmDataModule& dm, const documento::IXMLEncabezadoType& enc, int doctoVeId);

// Fails with `error` unless the writer returned an id and left no message.
void requireWritten(int id, const std::string& error, std::string_view prefix = {});

// { "folio": "F", "TipoDocto":"T" } and, for orders, the line echoes:
// { "folio": "F", "TipoDocto":"T", "Detalle": [e1,e2] }.
std::string respuestaCotizacion(std::string_view folio, std::string_view tipoDocto);
std::string respuestaPedido(std::string_view folio, std::string_view tipoDocto,
                            const std::vector<std::string>& detalle);

// A request text's description and notes with "_[PRCNJ]_" turned back into "%".
std::string decodificado(std::string_view value);

}  // namespace api
