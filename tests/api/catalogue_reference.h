// The catalogue replies' per-row way of reading the ERP, one statement per row and fact, as
// the service read them before it gathered them into one statement per call: the reference
// the gathered statements are compared with.
#pragma once

#include <string>

#include "data/data_module.h"

namespace reference {

// The items of BUSQUEDA_ARTICULOS from the rows of `rows` (set, not open).
std::string searchItems(data::TfrmDataModule& dm, db::Statement& rows, const std::string& nameColumn, int clienteId,
                        int almacenId);

// The items of an ARTICULOS page from the rows of `page` (set, not open).
std::string articleItems(data::TfrmDataModule& dm, db::Statement& page);

// The items of a VARIANTES page from the rows of `page` (set, not open).
std::string productItems(data::TfrmDataModule& dm, db::Statement& page);

// The image text of the current row of an IMAGENES page, read by the image's own statement.
std::string imageText(data::TfrmDataModule& dm, db::Statement& row);

}  // namespace reference
