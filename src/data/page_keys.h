// The keys of a page of rows, for the statements that read each row's own values for the whole
// page at once instead of once per row.
//
//   for (const std::string& among : data::keyConditions("X.CLIENTE_ID", ids)) {
//       q.clear();
//       q.add("SELECT ... FROM CLIENTES X WHERE " + among);
//       ...
//   }
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace data {

// Keys per statement: 3000 keys of up to ten digits keep the text well inside the 64 KB the
// database takes.
inline constexpr std::size_t kKeysPerStatement = 3000;

// The distinct `keys` as conditions "(column IN (1, 2) OR column IN (...))", one per group of
// kKeysPerStatement; none for no keys. The keys are integers the database gave, so they are
// written as literals: the statement then needs no parameter per key.
std::vector<std::string> keyConditions(std::string_view column, std::vector<std::int64_t> keys);

}  // namespace data
