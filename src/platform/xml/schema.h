// Validation of XML text against an XML Schema file, on libxml2. Each schema file is parsed
// once and kept for the life of the process (imports and includes resolved from its folder,
// never from the network); validations may run from any number of threads at once.
#pragma once

#include <string>
#include <string_view>

namespace xml {

// "" when `document` is well-formed and valid; otherwise the first problem as libxml2 words
// it ("Element '{ns}Name', attribute 'X': ..."), without a trailing line break. Throws
// xml::Error when the schema cannot be read or is itself invalid.
std::string validateWithSchema(const std::string& schemaPath, std::string_view document);

}  // namespace xml
