// Files the tests read: their own outputs, the reference fixtures in tests/fixtures
// (ZQ_FIXTURES_DIR) and the demo company's procedures in db/procedures (below ZQ_SOURCE_DIR).
#pragma once

#include <string>

namespace zq::test {

// A file read whole; throws when it cannot be opened.
std::string readFile(const std::string& path);
// A file below tests/fixtures, e.g. "cfdi/cfdi33-real.xml", read whole.
std::string readFixture(const std::string& relative);
// The path of a file below tests/fixtures.
std::string fixturePath(const std::string& relative);
// The demo company's `procedure` as db/procedures/`file` creates it, as an ALTER PROCEDURE
// statement (without its terminator) that gives a changed procedure its own body back.
std::string demoProcedure(const std::string& file, const std::string& procedure);
// Without the trailing line breaks that files of expected text may carry.
std::string withoutTrailingNewlines(std::string s);

}  // namespace zq::test
