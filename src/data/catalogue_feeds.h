// The article, image and stock feeds apart from their HTTP frame: ARTICULOS and IMAGENES page
// through the catalogue (or count it), each page read in a few statements whatever its size;
// GET_EXISTENCIAS lists the stock of every active article in one reply.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "data/data_module.h"
#include "data/paged_feed.h"

namespace data::catalogue {

// The statements of an article's single facts, its ":ARTICULO_ID" unbound: its first key of a
// main role (or of another), its publication in a general list, its first variant, its status
// with its line and group, its selling multiple and its minimum sale.
void keyStatement(db::Statement& q, bool main);
void publishedStatement(db::Statement& q);
void variantStatement(db::Statement& q);
void lineStatement(db::Statement& q);
void factorStatement(db::Statement& q);
void minimumStatement(db::Statement& q);
// The selling multiple of the current row as an amount: FACTOR_VENTA when
// APLICAR_FACTOR_VENTA is "S", else 1.00.
std::string salesFactor(db::Statement& row, const std::string& prefix);

// An article of the page as its row gives it, and what the rest of the catalogue says of it.
struct ArticleRow {
    int id = 0;
    std::string nombre, descripcion, unidad, peso;
    bool fisico = false;
};
ArticleRow articleRow(db::Statement& page);

struct ArticleFacts {
    std::string clave, codigoBarra;
    bool visible = false;
    std::string estatus, precioVariable, linea, grupo, factorVenta;
    std::int64_t uniMinVenta = 0;
    std::string existencia, precios, impuestos, claves, empaques;  // items, each followed by ","
};
// ESTATUS, ES_PRECIO_VARIABLE, NOMBRE (the line's) and GRUPO of the current row.
void readLine(ArticleFacts& facts, db::Statement& row, const std::string& prefix);

// One item of ARTICULOS, followed by ",".
std::string articleItem(const ArticleRow& row, const ArticleFacts& facts);

// Runs the page statement `page` (its text and values set, not open) and gives its items.
using ArticleItems = std::function<std::string(data::TfrmDataModule& dm, db::Statement& page)>;
std::string pageItems(data::TfrmDataModule& dm, db::Statement& page);

// A page (or the count) of ARTICULOS, in the module's started transaction.
std::string articlesReply(data::TfrmDataModule& dm, int articuloId, int bHoras, const data::feed::Page& page,
                          const ArticleItems& items = pageItems);

// The image text of the current row of an IMAGENES page (ARTICULO_ID, IMAGEN_ARTICULO_ID,
// IMAGEN).
using ImageText = std::function<std::string(data::TfrmDataModule& dm, db::Statement& row)>;
std::string imageOfRow(data::TfrmDataModule& dm, db::Statement& row);

// A page (or the count) of IMAGENES, in the module's started transaction.
std::string imagesReply(data::TfrmDataModule& dm, const data::feed::Page& page, const ImageText& image = imageOfRow);

// The reply of GET_EXISTENCIAS: every active article with a key of role 17, by name, with its
// stock by warehouse; throws the module's error of an article's stock.
std::string stockReply(data::TfrmDataModule& dm);

}  // namespace data::catalogue
