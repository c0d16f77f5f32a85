// Shared fixtures and checks of the model tests.
#pragma once

#include <functional>
#include <string>

// The text of a file under the shared fixtures folder (tests/fixtures/cfdi/).
std::string Fixture(const std::string& name);
// The message of the xml::Error that `f` throws, or "no error".
std::string ErrorOf(const std::function<void()>& f);
// xmllint's verdict on `text` against one of the schemas in tests/fixtures/sat ("" when valid);
// "skipped" when xmllint is not on the machine.
std::string SchemaErrors(const std::string& text, const std::string& schema);
