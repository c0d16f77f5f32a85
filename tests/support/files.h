// Files the tests read: their own outputs and the reference fixtures in tests/fixtures (ZQ_FIXTURES_DIR).
#pragma once

#include <string>

namespace zq::test {

// A file read whole; throws when it cannot be opened.
std::string readFile(const std::string& path);
// A file below tests/fixtures, e.g. "cfdi/cfdi33-real.xml", read whole.
std::string readFixture(const std::string& relative);
// The path of a file below tests/fixtures.
std::string fixturePath(const std::string& relative);
// Without the trailing line breaks that files of expected text may carry.
std::string withoutTrailingNewlines(std::string s);

}  // namespace zq::test
