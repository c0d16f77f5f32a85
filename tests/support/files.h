// Files the tests read: their own outputs and the shared fixtures (ZQ_SHARED_DIR).
#pragma once

#include <string>

namespace zq::test {

// A file read whole; throws when it cannot be opened.
std::string readFile(const std::string& path);
// A file below the shared folder, e.g. "fixtures/cfdi/cfdi33-real.xml", read whole.
std::string readShared(const std::string& relative);
// The path of a file below the shared folder.
std::string sharedPath(const std::string& relative);
// Without the trailing line breaks that files of expected text may carry.
std::string withoutTrailingNewlines(std::string s);

}  // namespace zq::test
