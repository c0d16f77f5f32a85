/*
 * Maps GET and HEAD request paths to files under a root folder and converts HTTP dates both ways.
 * match() decodes the path and decides whether the request belongs here; its result goes to
 * serve(), which has resolve() check the segments before anything is opened. The reply then
 * carries a range of the open file rather than its bytes, or just a 404 or 304.
 */
#include "platform/http/static_files.h"
#include "platform/text/datetime.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace http {

namespace {

const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Empty segments are kept: "a//b" gives "a", "", "b", which lets resolve() refuse them. An empty
// path gives one empty segment, so match() can take the last element without a check.
std::vector<std::string> segments(std::string_view path) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= path.size(); ++i) {
        if (i == path.size() || path[i] == '/') {
            out.emplace_back(path.substr(start, i - start));
            start = i + 1;
        }
    }
    return out;
}

std::string normalizeSeparators(std::string s) {
    for (char& c : s)
        if (c == '\\') c = '/';
    return s;
}

}  // namespace

StaticFiles::StaticFiles(std::string root, std::vector<FileType> types, std::vector<std::string> excludedFolders)
    : root_(std::move(root)), types_(std::move(types)), excluded_(std::move(excludedFolders)) {}

std::optional<std::string> StaticFiles::match(const Request& request) const {
    if (request.method != "GET" && request.method != "HEAD") return std::nullopt;
    // Decoding and turning backslashes come before splitting, so that an encoded separator or ".."
    // is judged in the form in which the file would be opened.
    std::string relative = normalizeSeparators(percentDecode(request.path));
    if (!relative.empty() && relative.front() == '/') relative.erase(0, 1);
    std::vector<std::string> parts = segments(relative);
    const std::string& name = parts.back();
    std::size_t dot = name.rfind('.');
    if (dot == std::string::npos) return std::nullopt;
    std::string_view extension = std::string_view(name).substr(dot + 1);
    bool listed = false;
    for (const auto& t : types_) listed = listed || sameHeaderName(t.extension, extension);
    if (!listed) return std::nullopt;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i)
        for (const auto& folder : excluded_)
            if (sameHeaderName(parts[i], folder)) return std::nullopt;
    return relative;
}

std::optional<std::string> StaticFiles::resolve(const std::string& relative) const {
    // A NUL would end the name for the system: "a.cfg", a NUL and ".css" would pass match() by its
    // extension, yet open "a.cfg".
    for (const auto& part : segments(relative))
        if (part.empty() || part == "." || part == ".." || part.find('\0') != std::string::npos) return std::nullopt;
    return root_ + "/" + relative;
}

void StaticFiles::serve(const Request& request, const std::string& relative, Response& response,
                        std::string_view otherCharset) const {
    std::optional<std::string> name = resolve(relative);
    std::shared_ptr<const OpenFile> file = name ? OpenFile::open(*name) : nullptr;
    struct stat st {};
    // fstat() asks the open descriptor, so size and time are those of the file being sent even if
    // its name passes to another meanwhile.
    if (!file || ::fstat(file->descriptor(), &st) != 0) {
        response.status = 404;
        return;
    }
    // The file is sent from where it lies: only its first bytes are read here, for the preamble.
    FileRange range{file, 0, static_cast<std::uint64_t>(st.st_size)};

    std::string type;
    std::string_view extension = std::string_view(relative).substr(relative.rfind('.') + 1);
    for (const auto& t : types_)
        if (sameHeaderName(t.extension, extension)) type = t.type;
    if (type.rfind("text/", 0) == 0) {
        char preamble[3];
        // A 10-byte file with the preamble goes out as 7 bytes from offset 3; one shorter than 3
        // bytes fails the count and is labelled ISO-8859-1.
        if (::pread(file->descriptor(), preamble, sizeof preamble, 0) == 3 &&
            std::string_view(preamble, 3) == "\xEF\xBB\xBF") {
            range.offset = 3;
            range.size -= 3;
            type += "; charset=utf-8";
        } else {
            type += "; charset=ISO-8859-1";
        }
    } else {
        type += "; charset=" + std::string(otherCharset);
    }

    const double fileTime = static_cast<double>(st.st_mtim.tv_sec) + st.st_mtim.tv_nsec / 1e9;
    std::optional<std::time_t> since = parseHttpDate(request.header("If-Modified-Since"));
    // HTTP dates hold whole seconds: a file changed at 100.7 is announced as 100, and the 0.7 left
    // over still counts as unchanged. A file replaced by one 5 s older is sent again, as the
    // difference counts both ways.
    if (since && std::abs(static_cast<double>(*since) - fileTime) < 1.0) {
        response.status = 304;
        response.addHeader("Content-Type", type);
        return;
    }
    response.status = 200;
    response.addHeader("Content-Type", type);
    response.addHeader("Last-Modified", formatHttpDate(st.st_mtim.tv_sec));
    response.file = std::move(range);
}

std::string formatHttpDate(std::time_t t) { return text::internetDate(t, "GMT"); }

// Reads fixed columns; the weekday's letters and anything past the 29th character are ignored. The
// older HTTP date forms fail the length or comma test and give nullopt, which serve() takes as no
// condition.
std::optional<std::time_t> parseHttpDate(std::string_view s) {
    // "Sun, 06 Nov 1994 08:49:37 GMT"
    if (s.size() < 29 || s[3] != ',') return std::nullopt;
    auto num = [&](std::size_t pos, std::size_t len, int& out) {
        out = 0;
        for (std::size_t i = pos; i < pos + len; ++i) {
            if (s[i] < '0' || s[i] > '9') return false;
            out = out * 10 + (s[i] - '0');
        }
        return true;
    };
    std::tm tm{};
    int day, year, hour, minute, second;
    if (!num(5, 2, day) || !num(12, 4, year) || !num(17, 2, hour) || !num(20, 2, minute) || !num(23, 2, second))
        return std::nullopt;
    int month = -1;
    for (int m = 0; m < 12; ++m)
        if (s.substr(8, 3) == kMonths[m]) month = m;
    if (month < 0 || s.substr(26, 3) != "GMT") return std::nullopt;
    tm.tm_mday = day;
    tm.tm_mon = month;
    tm.tm_year = year - 1900;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    // timegm() reads the fields as UTC, so the machine's time zone has no influence.
    return timegm(&tm);
}

}  // namespace http
