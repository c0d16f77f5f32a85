#include "erp/logs.h"

#include <unistd.h>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <stdexcept>

#include "erp/program_folder.h"
#include "platform/text/encoding.h"
#include "platform/text/format.h"

namespace erp {
namespace {

// Every line break inside a text ends a line of its own, as the file's lines are CR LF.
void appendLines(std::string& out, std::string_view textLines) {
    for (std::size_t i = 0; i < textLines.size(); ++i) {
        char c = textLines[i];
        if (c == '\r' || c == '\n') {
            if (c == '\r' && i + 1 < textLines.size() && textLines[i + 1] == '\n') ++i;
            out += "\r\n";
        } else {
            out += c;
        }
    }
    out += "\r\n";
}

std::string compose(std::string_view label, std::string_view stamp, std::string_view middle, std::string_view body) {
    std::string out;
    appendLines(out, std::string(label) + ": Fecha y hora de proceso: " + std::string(stamp));
    appendLines(out, middle);
    appendLines(out, body);
    return text::utf8ToCp1252(out);
}

[[noreturn]] void fail(const std::string& path, int err) {
    throw std::runtime_error("Cannot create file \"" + path + "\". " + std::strerror(err));
}

// Written to a private file first and renamed over the target, so that a reader or a
// concurrent writer of the same name never sees a half-written file.
void writeWhole(const std::string& path, const std::string& bytes) {
    static std::atomic<unsigned long> counter{0};
    std::string temp = path + "." + std::to_string(::getpid()) + "." + std::to_string(++counter) + ".tmp";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        if (!out) fail(path, errno);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        out.close();
        if (!out) {
            int err = errno;
            std::remove(temp.c_str());
            fail(path, err);
        }
    }
    if (std::rename(temp.c_str(), path.c_str()) != 0) {
        int err = errno;
        std::remove(temp.c_str());
        fail(path, err);
    }
}

}  // namespace

std::string logStamp(const text::DateTime& t) {
    return text::formatDateTime("\"Fecha_\"dd_mm_yy\"_Hora_\"hh_nn_ss_zz", t);
}

void GeneraLogs(std::string_view label, std::string_view input) {
    std::string stamp = logStamp(text::now());
    std::string path = programFolder() + "/Log_" + std::string(label) + ".txt";
    writeWhole(path, compose(label, stamp, "Valor entrada: ", input));
}

void LogErrores(std::string_view label, std::string_view message) {
    std::string stamp = logStamp(text::now());
    std::string path = programFolder() + "/Log_" + std::string(label) + "_" + stamp + ".txt";
    writeWhole(path, compose(label, stamp, "Valor Salida: ", message));
}

void appendLogLine(const std::string& path, std::string_view line) {
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    std::string bytes;
    {
        std::ifstream in(path, std::ios::binary);
        if (in) bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    appendLines(bytes, text::utf8ToCp1252(line));
    writeWhole(path, bytes);
}

}  // namespace erp
