/*
 * Gives the tests a second opinion on cadenas, schemas and signatures by running xsltproc, xmllint
 * and openssl on temporary files. For a stamp, timbreAsDocument first lifts it out of its
 * document, and xsltproc then applies the transform that satTransform locates. The two checking
 * functions return an empty string for success and the tool's message otherwise, so a test can
 * expect "" and print the reason. Temporary files last only as long as the call that made them.
 */
#include "sat_transform.h"

#include "platform/text/base64.h"
#include "support/command.h"
#include "support/files.h"
#include "support/test_database.h"

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>

namespace cfdi_test {
namespace {

// Owns a file under /tmp from construction to destruction. The object must outlive any process
// that reads its path.
class TempFile {
public:
    explicit TempFile(const std::string& content) {
        std::string pattern = "/tmp/zq-cadena-XXXXXX.xml";
        // mkstemps replaces the XXXXXX in place, which is why it needs a writable buffer. The 4 is
        // the length of the ".xml" suffix it must leave alone.
        int fd = mkstemps(pattern.data(), 4);
        if (fd < 0) throw std::runtime_error("cannot create a temporary file");
        path_ = pattern;
        if (write(fd, content.data(), content.size()) != static_cast<ssize_t>(content.size())) {
            close(fd);
            throw std::runtime_error("cannot write " + path_);
        }
        close(fd);
    }
    ~TempFile() { unlink(path_.c_str()); }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

}  // namespace

std::string readFixture(const std::string& relative) { return zq::test::readFixture(relative); }

std::string satTransform(const std::string& relative) {
    return zq::test::fixturePath("sat/www.sat.gob.mx/sitio_internet/cfd/" + relative);
}

// Returns what the transform writes to standard output. Failure to run the tool is reported as a
// test failure with an empty result, so the caller carries on.
std::string xsltproc(const std::string& transform, const std::string& xml) {
    TempFile input(xml);
    int out[2];
    if (pipe(out) != 0) throw std::runtime_error("pipe failed");
    pid_t pid = fork();
    // The child sends its output into the pipe and drops its error text. --nonet bars network
    // access, so whatever a transform includes has to be found locally.
    if (pid == 0) {
        dup2(out[1], STDOUT_FILENO);
        int devnull = open("/dev/null", O_WRONLY);
        dup2(devnull, STDERR_FILENO);
        close(out[0]);
        close(out[1]);
        execlp("xsltproc", "xsltproc", "--nonet", transform.c_str(), input.path().c_str(), static_cast<char*>(nullptr));
        // This is reached only if execlp failed. 127 is the code the parent checks for, and _exit
        // leaves without running the parent's destructors or flushing its copied buffers.
        _exit(127);
    }
    // The parent must close its own copy of the write end, or read would never see the end of the
    // output.
    close(out[1]);
    std::string result;
    char buf[4096];
    // The pipe is emptied before waitpid, because a child with more output than the pipe holds
    // would block while the parent waited for it.
    for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;) result.append(buf, static_cast<size_t>(n));
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    // xsltproc warns about the transforms' XSLT 2.0 header and still writes the right text.
    if (!WIFEXITED(status) || WEXITSTATUS(status) == 127) {
        ADD_FAILURE() << "xsltproc could not run (scripts/install-deps installs it)";
        return {};
    }
    return result;
}

// Makes the first stamp found the root of its own document, whatever its prefix, since the stamp's
// transform is run on the stamp alone.
std::string timbreAsDocument(const std::string& xml) {
    pugi::xml_document doc;
    if (!doc.load_string(xml.c_str())) throw std::runtime_error("fixture does not parse");
    pugi::xml_node timbre;
    for (auto n : doc.select_nodes("//*[local-name()='TimbreFiscalDigital']")) {
        timbre = n.node();
        break;
    }
    if (!timbre) throw std::runtime_error("fixture has no stamp");
    pugi::xml_document out;
    auto copy = out.append_copy(timbre);
    // Namespaces declared on ancestors have to come along, or prefixes used in the copy would be
    // undeclared. The set starts with the stamp's own attributes and the walk goes outwards, so
    // the nearest declaration of a prefix wins. For example, an xmlns:cfdi on the root is added
    // once, and an xmlns:tfd on the stamp stays as it is.
    std::set<std::string> declared;
    for (auto a : copy.attributes()) declared.insert(a.name());
    for (auto n = timbre.parent(); n && n.type() == pugi::node_element; n = n.parent())
        for (auto a : n.attributes()) {
            std::string name = a.name();
            if ((name == "xmlns" || name.rfind("xmlns:", 0) == 0) && declared.insert(name).second)
                copy.append_attribute(name.c_str()) = a.value();
        }
    std::ostringstream s;
    out.save(s, "", pugi::format_raw);
    return s.str();
}

// xmllint validates against a local schema that also covers the complements. Its exit code decides
// the result, and its messages are returned only on failure.
std::string schemaErrors33(const std::string& xml) {
    zq::test::TempDir dir;
    std::ofstream(dir.file("cfdi.xml"), std::ios::binary) << xml;
    auto lint = zq::test::runCommand({"xmllint", "--noout", "--schema",
                                      zq::test::fixturePath("sat/cfdi33-with-complements.xsd"), dir.file("cfdi.xml")});
    return lint.exitCode == 0 ? std::string() : "xmllint " + std::to_string(lint.exitCode) + ": " + lint.err;
}

// Takes the certificate as PEM or DER and the signature in base64. openssl first extracts the
// public key, because dgst verifies with a key file and not with a certificate.
std::string signatureErrors(const std::string& certificate, const std::string& signatureBase64,
                            const std::string& data) {
    zq::test::TempDir dir;
    std::ofstream(dir.file("cert"), std::ios::binary) << certificate;
    std::ofstream(dir.file("signature"), std::ios::binary) << text::base64Decode(signatureBase64);
    std::ofstream(dir.file("data"), std::ios::binary) << data;
    // The form is told from the first characters; anything without a PEM header is passed on as
    // DER.
    const bool pem = certificate.starts_with("-----BEGIN");
    auto pub = zq::test::runCommand(
        {"openssl", "x509", "-inform", pem ? "PEM" : "DER", "-in", dir.file("cert"), "-pubkey", "-noout"});
    if (pub.exitCode != 0) return "openssl x509: " + pub.err;
    std::ofstream(dir.file("pub.pem"), std::ios::binary) << pub.out;
    auto verify = zq::test::runCommand({"openssl", "dgst", "-sha256", "-verify", dir.file("pub.pem"), "-signature",
                                        dir.file("signature"), dir.file("data")});
    // Only the exact success line counts, so a refused signature and an openssl error both return
    // text.
    return verify.out == "Verified OK\n" ? std::string() : "openssl dgst: " + verify.out + verify.err;
}

std::string withoutTrailingNewlines(std::string s) { return zq::test::withoutTrailingNewlines(std::move(s)); }

}  // namespace cfdi_test
