// The product feed VARIANTES apart from its HTTP frame, each page read in a few statements
// whatever its size.
#pragma once

#include <functional>
#include <string>

#include "data/data_module.h"
#include "data/paged_feed.h"

namespace data::variants {

// The statements of a product's variants (":VARIANTE_ENC_ID"), of its first six attributes
// and of an attribute's values (":ATRIBUTO_ID").
void variantsStatement(db::Statement& q);
void attributesStatement(db::Statement& q);
void valuesStatement(db::Statement& q);

// The items, from the current row (columns named `prefix` + theirs), each followed by ",": a
// variant ("" when it has no first value) and a value of an attribute.
std::string variantItem(db::Statement& row, const std::string& prefix);
std::string valueItem(db::Statement& row, const std::string& prefix);
// An attribute with its values; one without values says so in `error`.
std::string attributeItem(const std::string& name, const std::string& values, const std::string& productName,
                          std::string& error);
// A product with its variants and attributes (items, each followed by ",") and what its
// attributes lack.
std::string productItem(int productId, const std::string& name, const std::string& variants,
                        const std::string& attributes, std::string attributesError);

// Runs the page statement `page` (its text set, not open) and gives its items.
using ProductItems = std::function<std::string(data::TfrmDataModule& dm, db::Statement& page)>;
std::string productItems(data::TfrmDataModule& dm, db::Statement& page);

// A page (or the count) of VARIANTES, in the module's started transaction.
std::string variantsReply(data::TfrmDataModule& dm, const data::feed::Page& page,
                          const ProductItems& items = productItems);

}  // namespace data::variants
