#include "fixtures.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <unistd.h>

#include "platform/xml/xml.h"

namespace {

std::string SharedDir() {
  const char* dir = std::getenv("ZQ_SHARED_DIR");
  return dir ? dir : "/work/shared";
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

std::string Fixture(const std::string& name) {
  std::string text = ReadFile(SharedDir() + "/fixtures/cfdi/" + name);
  if (text.empty()) throw std::runtime_error("missing fixture " + name);
  return text;
}

std::string ErrorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const xml::Error& e) {
    return e.what();
  }
  return "no error";
}

std::string SchemaErrors(const std::string& text, const std::string& schema) {
  if (!std::filesystem::exists("/usr/bin/xmllint")) return "skipped";
  auto dir = std::filesystem::temp_directory_path() / ("cfdi-model-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  auto doc = dir / "doc.xml";
  auto log = dir / "log.txt";
  std::ofstream(doc, std::ios::binary) << text;
  std::string command = "/usr/bin/xmllint --noout --schema '" + SharedDir() + "/sat/" + schema + "' '" +
                        doc.string() + "' > '" + log.string() + "' 2>&1";
  int status = std::system(command.c_str());
  std::string out = status == 0 ? "" : ReadFile(log.string());
  std::filesystem::remove_all(dir);
  return out;
}
