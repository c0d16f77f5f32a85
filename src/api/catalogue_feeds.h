// The article and image feeds apart from their HTTP frame, each page read in a few statements
// whatever its size.
#pragma once

#include <functional>
#include <string>

#include "api/paged_feed.h"
#include "data/data_module.h"

namespace api::catalogue {

// The image text of the current row of an IMAGENES page (ARTICULO_ID, IMAGEN_ARTICULO_ID,
// IMAGEN).
using ImageText = std::function<std::string(data::TfrmDataModule& dm, db::Statement& row)>;
std::string imageOfRow(data::TfrmDataModule& dm, db::Statement& row);

// A page (or the count) of IMAGENES, in the module's started transaction.
std::string imagesReply(data::TfrmDataModule& dm, const feed::Page& page, const ImageText& image = imageOfRow);

}  // namespace api::catalogue
