// The JavaScript client of the REST interface ("serverfunctions.js"), generated from the
// method table: one constructor per server class and, per method, a function that calls it
// (building the URL from the verb, the class, the method and its input arguments, and keeping
// the session the server names) and a "<method>_URL" function that only builds the URL.
#pragma once

#include <string>
#include <vector>

#include "platform/rest/method_table.h"

namespace rest {

std::string generateJsProxy(const std::vector<ServerClass>& classes, const std::string& serverContext,
                            const std::string& restContext);

}  // namespace rest
