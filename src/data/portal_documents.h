// What the operations that write sales documents from the portal's requests share: the lookups
// of an id by a value, an article by its key, a warehouse by its name and the configured series;
// the free fields; and a request's line as its endpoint read it. Everything runs in the call's
// data module and transaction; every failure raises its message for the frame's error reply.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "data/data_module.h"
#include "erp/deferred.h"

namespace data {

// The id in the first row of "SELECT <field> FROM <table> WHERE <column> = :<column>", the
// value matched exactly; 0 when there is none. The names are the caller's own constants.
int idPorValor(TfrmDataModule& dm, std::string_view field, std::string_view table, std::string_view column,
               std::string_view value);

// The article of a key (CLAVES_ARTICULOS), 0 when none.
int articuloDeClave(TfrmDataModule& dm, std::string_view clave);
// "El artículo con clave " + clave + " no se encuentra registrado."
std::string articuloNoRegistrado(std::string_view clave);

// The warehouse named `nombre` without regard to case, 0 when none.
int almacenPorNombre(TfrmDataModule& dm, std::string_view nombre);

// The series of the portal configuration for the request's document type: the quotation
// series for "C", the order series for "P", "" for anything else.
std::string serieConfigurada(TfrmDataModule& dm, std::string_view tipoDocumento);

// The request's free fields Campo1..Campo10, trimmed; all empty when Campo1 is.
using CamposParticulares = std::array<std::string, 10>;
// Writes them for the document unless Campo1 is empty.
void camposParticulares(TfrmDataModule& dm, const CamposParticulares& campos, int doctoVeId);

// Fails with `error` unless the writer returned an id and left no message.
void requireWritten(int id, const std::string& error, std::string_view prefix = {});

// A line of a request as its endpoint read it ahead. Each operation takes the pieces in the
// order in which it always read the line.
struct RequestLine {
    // The article's key, the units and the unit price, checked in this order.
    struct Article {
        std::string clave;
        double unidades = 0, precio = 0;
    };
    erp::Deferred<Article> articulo;
    erp::Deferred<std::string> nota;
    erp::Deferred<double> descuento, importeNeto;
    erp::Deferred<int> posicionCotizacion;  // 0 when empty or no whole number
};

}  // namespace data
