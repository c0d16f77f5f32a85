/*
 * Brings the HTTP service up on a port kept in a text file and takes it down again. create()
 * builds the web module first, because the listener's handler calls it through a raw pointer;
 * startServer() then reads the port, starts the listener and tries the database once. Messages
 * collect in memo1_, and saveLog() writes them out before each early return and again at the end.
 * A port or listener failure sets terminate_, which the caller has to query, while a database
 * failure is only logged. shutdown() lets requests finish before it drops the connection.
 */
#include "host/host_form.h"

#include <sys/stat.h>

#include <climits>
#include <cstdio>
#include <fstream>
#include <iterator>

#include "host/startup_connection.h"
#include "platform/db/db.h"
#include "platform/rest/dispatcher.h"
#include "platform/service/memory.h"
#include "platform/text/datetime.h"
#include "platform/text/encoding.h"
#include "platform/text/format.h"
#include "platform/text/strings.h"

namespace host {

namespace {

// Splits at LF and drops one CR before it. A final line break adds no empty line: "8080\r\n" gives
// just "8080", while "8080\r\n\r\n" gives "8080" and an empty line. Empty content gives no lines
// at all.
std::vector<std::string> fileLines(const std::string& content) {
    std::vector<std::string> lines;
    std::size_t pos = 0;
    while (pos < content.size()) {
        std::size_t end = content.find('\n', pos);
        std::string line = content.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(std::move(line));
        pos = end == std::string::npos ? content.size() : end + 1;
    }
    return lines;
}

bool isFile(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

}  // namespace

HostForm::HostForm(std::string folder, WebModuleOptions webOptions, HttpSettings settings)
    : folder_(std::move(folder)), webOptions_(std::move(webOptions)), settings_(settings) {}

// The listener stops first, since its handler still points at webModule_.
HostForm::~HostForm() {
    if (server_) server_->stop();
}

void HostForm::create() {
    webModule_ = std::make_unique<WebModule>(webOptions_);
    server_.reset();
    startServer();
}

bool HostForm::listening() const { return server_ && server_->active(); }

bool HostForm::shutdown(std::chrono::milliseconds requestWait) {
    // After a failed start there is no server_ and so nothing to wait for. On a false return
    // connection_ is left as it was, too.
    if (server_ && !server_->drain(requestWait)) return false;
    connection_.reset();
    return true;
}

// Truncates the file and writes all of memo1_ again, so a later call replaces the earlier text
// instead of adding to it. The lines are UTF-8 in memory and are converted only here.
void HostForm::saveLog() const {
    std::string bytes;
    for (const std::string& line : memo1_) bytes += text::utf8ToCp1252(line) + "\r\n";
    std::ofstream out(logFile_, std::ios::binary | std::ios::trunc);
    out << bytes;
}

void HostForm::startServer() {
    puerto_ = 0;
    const text::DateTime now = text::now();
    // The stamp goes down to the minute, so a second start within the same minute writes over the
    // first one's log.
    const std::string stamp =
        "Fecha_" + text::formatDateTime("dd_mm_yy", now) + "_Hora_" + text::formatDateTime("hh_nn", now);
    logFile_ = folder_ + "/Log_" + stamp + ".txt";
    memo1_.clear();
    memo1_.push_back("Fecha y hora de proceso: " + stamp);

    const std::string portFile = folder_ + "/puerto.txt";
    if (!isFile(portFile)) {
        memo1_.push_back("Error al iniciar el servidor.");
        memo1_.push_back("El archivo puerto.txt no existe en el directorio: " + folder_);
        saveLog();
        terminate_ = true;
        return;
    }
    memo1_.push_back("Procesando puerto");
    std::ifstream in(portFile, std::ios::binary);
    std::string content;
    if (in) content.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (!in || in.bad()) {
        // Running on without a listener would look like a healthy service that answers nothing.
        memo1_.push_back("Verifique que el archivo exista o este disponible.");
        saveLog();
        terminate_ = true;
        return;
    }
    if (importarArchivo(content)) {
        memo1_.push_back("Puerto a utilizar: " + numPuerto_);
    } else {
        // A wrong value has already added its own five lines through wrongPort(); an empty file
        // adds none, and this line is then the only explanation.
        memo1_.push_back("Error al leer puerto.");
        saveLog();
        terminate_ = true;
        return;
    }
    saveLog();

    http::ServerOptions options;
    // The cast loses nothing: importarArchivo() has accepted only 1 to 65535.
    options.port = static_cast<std::uint16_t>(puerto_);
    options.connectionLimit = 1024;
    options.handlerLimit = 32;
    options.bodyLimit = settings_.maxBodyBytes;
    options.idleTimeout = settings_.idleTimeoutSeconds;
    options.requestTimeout = settings_.requestTimeoutSeconds;
    options.grace = settings_.bodyGraceSeconds;
    options.minRate = settings_.minRateBytes;
    options.pace = settings_.paceBytes;
    options.perAddressLimit = settings_.maxPerAddress;
    options.bodiesBudget = settings_.maxBodiesBytes;
    // The listener's own refusals (a body too large, over budget, no handler free) are texts like
    // the REST context's error replies, and carry the same headers.
    options.replyHeaders = rest::replyHeaders();
    options.afterBurst = service::releaseFreedMemory;
    server_ = std::make_unique<http::Server>(
        [module = webModule_.get()](const http::Request& rq, http::Response& rs) { module->handle(rq, rs); }, options);
    try {
        server_->start();
    } catch (const std::exception& e) {
        // Without the object, listening() reports false and shutdown() has nothing to drain.
        server_.reset();
        memo1_.push_back("Error al iniciar el servidor.");
        memo1_.push_back(e.what());
        saveLog();
        terminate_ = true;
        return;
    }
    memo1_.push_back("El servidor se conectó correctamente.");
    std::string error;
    // A database that cannot be reached leaves terminate_ alone: the listener keeps running and
    // the message goes to the log.
    conexion(error);
    memo1_.push_back(error.empty() ? "Conectado BD" : error);
    saveLog();
}

bool HostForm::wrongPort() {
    memo1_.push_back("Error al iniciar el servidor.");
    memo1_.push_back("El numero de puerto es incorrecto. ");
    memo1_.push_back("Valor actual: " + numPuerto_);
    memo1_.push_back("Verifique su información en el archivo puerto.txt ");
    memo1_.push_back("Ejemplo de puerto: 8080 ");
    return false;
}

// Every line has to convert, but the last one decides: "8080\n9090" gives 9090. The port range is
// tested after the loop on that last value alone, so "70000\n8080" passes with 8080. numPuerto_
// keeps the line read last, which is the one wrongPort() quotes.
bool HostForm::importarArchivo(const std::string& content) {
    bool ok = false;
    for (const std::string& raw : fileLines(content)) {
        numPuerto_ = text::cp1252ToUtf8(raw);
        long long value = 0;
        // The int bounds are tested before the cast, so 4294975376 (2^32 + 8080) is refused here
        // instead of wrapping to 8080.
        bool converts = text::parseInt(raw, value) && value >= INT_MIN && value <= INT_MAX;
        if (!converts) return wrongPort();
        puerto_ = static_cast<int>(value);
        ok = true;
    }
    // Only a port the listener can take is accepted: no wrap-around of large values, and no
    // silent start without a listener for 0 or negative numbers.
    if (ok && (puerto_ < 1 || puerto_ > 65535)) return wrongPort();
    return ok;
}

// True does not mean that connection_ is held: after an embedded attach it is empty again, so
// callers must go by the return value.
bool HostForm::conexion(std::string& error) {
    connection_ = startupConnection(folder_, error);
    if (!connection_) return false;
    // Held by this process's engine, the company file would stay closed to the ERP's Firebird
    // server when it starts later: the connection has shown that the settings work, and goes.
    if (connection_->embedded()) connection_.reset();
    return true;
}

}  // namespace host
