// The database key of a REST call names a company database file beside the data folder.
// It comes from the URL, so it is checked before it is joined into a path: only letters,
// digits, blanks, "_", "-" and "." are allowed, it may not start with "." and may not hold
// "..". A refused key is answered exactly as a database that does not exist. Every
// connection that takes a key from a call (the data module and both invoicing engines)
// uses this one check.
#pragma once

#include <string_view>

namespace erp {

// `key` as the caller sent it; surrounding blanks are ignored.
bool isValidDatabaseKey(std::string_view key);

}  // namespace erp
