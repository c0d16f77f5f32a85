#include "erp/logs.h"

#include <fcntl.h>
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

// Creates `path` only when no file has that name, and writes it; false when one has. A file
// that cannot be written whole is removed, so that none is left holding part of its lines.
bool writeNew(const std::string& path, const std::string& bytes) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
        if (errno == EEXIST) return false;
        fail(path, errno);
    }
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            int err = n < 0 ? errno : EIO;
            ::close(fd);
            ::unlink(path.c_str());
            fail(path, err);
        }
        done += static_cast<std::size_t>(n);
    }
    if (::close(fd) != 0) {
        int err = errno;
        ::unlink(path.c_str());
        fail(path, err);
    }
    return true;
}

// One line on standard error (the journal, under systemd), written in one call so that the
// lines of concurrent calls stay whole; control characters are escaped to keep it one line.
void reportUnwritten(std::string_view label, std::string_view reason, std::string_view message) noexcept {
    static constexpr char kHex[] = "0123456789ABCDEF";
    try {
        std::string line =
            "Error log " + std::string(label) + " not written (" + std::string(reason) + "); Valor Salida: ";
        for (unsigned char c : message) {
            if (c == '\r') line += "\\r";
            else if (c == '\n') line += "\\n";
            else if (c < 0x20 || c == 0x7F) line += std::string("\\x") + kHex[c >> 4] + kHex[c & 0xF];
            else line += static_cast<char>(c);
        }
        line += '\n';
        std::fwrite(line.data(), 1, line.size(), stderr);
        std::fflush(stderr);
    } catch (...) {
        // Nothing is left to report to.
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
    std::string base = programFolder() + "/Log_" + std::string(label) + "_" + stamp;
    std::string bytes = compose(label, stamp, "Valor Salida: ", message);
    // Failures of one label within one millisecond share a stamp: none replaces another, the
    // later ones take "-2", "-3", ... after it.
    constexpr int kMaxSameStamp = 1000;
    for (int n = 1; n <= kMaxSameStamp; ++n) {
        // GCC 12 at -O3 sees an overlapping copy in std::string's insertion of a literal before a
        // temporary string, where none can be: a known false positive of that compiler.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
        std::string path = base + (n == 1 ? std::string() : "-" + std::to_string(n)) + ".txt";
#pragma GCC diagnostic pop
        if (writeNew(path, bytes)) return;
    }
    fail(base + ".txt", EEXIST);
}

void writeErrorLog(std::string_view label, std::string_view message) noexcept {
    try {
        LogErrores(label, message);
        return;
    } catch (const std::exception& e) {
        reportUnwritten(label, e.what(), message);
    } catch (...) {
        reportUnwritten(label, "unknown failure", message);
    }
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
