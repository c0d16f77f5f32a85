/*
 * Loads fixture texts, turns a thrown xml::Error into a text to compare, and validates XML by
 * running xmllint on temporary files.
 */
#include "fixtures.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <unistd.h>

#include "platform/xml/xml.h"
#include "support/files.h"

std::string Fixture(const std::string& name) {
    std::string text = zq::test::readFixture("cfdi/" + name);
    // An empty file counts as missing too.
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
    // The process id keeps test processes that run at the same time apart.
    auto dir = std::filesystem::temp_directory_path() / ("cfdi-model-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    auto doc = dir / "doc.xml";
    auto log = dir / "log.txt";
    // The temporary stream closes at the end of this statement, so the text is on disk before
    // xmllint reads it.
    std::ofstream(doc, std::ios::binary) << text;
    std::string command = "/usr/bin/xmllint --noout --schema '" + zq::test::fixturePath("sat/" + schema) + "' '" +
                          doc.string() + "' > '" + log.string() + "' 2>&1";
    int status = std::system(command.c_str());
    // The log has to be read before its folder is removed.
    std::string out = status == 0 ? "" : zq::test::readFile(log.string());
    std::filesystem::remove_all(dir);
    return out;
}
