/*
 * Looks up headers and query parameters in stored requests and responses, undoes URL escapes, and
 * opens regular files to be sent. Query lookups walk the raw string and decode one name or value
 * at a time through the same decoder as percentDecode. Nothing is cached, so each lookup scans
 * from the start and returns its own copy.
 */
#include "platform/http/message.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>

#include "platform/text/strings.h"

namespace http {

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::shared_ptr<const OpenFile> OpenFile::open(const std::string& path) {
    // A pipe would hold the open, and then each read, until a writer came; a device is not
    // opened at all. A name that became one between the look and the open does not block it,
    // and is refused by what was opened.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (descriptor < 0) return nullptr;
    // From here the object owns the descriptor, so the refusal below closes it too.
    auto file = std::make_shared<const OpenFile>(descriptor);
    return ::fstat(descriptor, &st) == 0 && S_ISREG(st.st_mode) ? file : nullptr;
}

OpenFile::~OpenFile() { ::close(descriptor_); }

bool sameHeaderName(std::string_view a, std::string_view b) { return text::iequals(a, b); }

static std::string decode(std::string_view s, bool plusAsBlank) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (plusAsBlank && s[i] == '+') {
            out.push_back(' ');
        } else if (s[i] == '%' && i + 2 < s.size() && hexDigit(s[i + 1]) >= 0 && hexDigit(s[i + 2]) >= 0) {
            // "%41" gives 4 * 16 + 1 = 65, "A". The output is not scanned again, so "%2541"
            // becomes "%41" and stays so.
            out.push_back(static_cast<char>(hexDigit(s[i + 1]) * 16 + hexDigit(s[i + 2])));
            i += 2;
        } else {
            out.push_back(s[i]);
        }
    }
    return out;
}

std::string percentDecode(std::string_view s) { return decode(s, false); }
std::string formDecode(std::string_view s) { return decode(s, true); }

static std::string findHeader(const std::vector<Header>& headers, std::string_view name) {
    for (const auto& h : headers)
        if (sameHeaderName(h.name, name)) return h.value;
    return {};
}

std::string Request::header(std::string_view name) const { return findHeader(headers, name); }
std::string Response::header(std::string_view name) const { return findHeader(headers, name); }

// Splits at "&" and "=" before decoding, so that an escaped separator stays in its value: in
// "a=1%262&b", "a" is "1&2". There "b", without "=", is present with an empty value, while nullopt
// means absent.
static std::optional<std::string> findQuery(std::string_view query, std::string_view name) {
    while (!query.empty()) {
        std::size_t amp = query.find('&');
        std::string_view pair = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
        std::size_t eq = pair.find('=');
        if (formDecode(pair.substr(0, eq)) == name)
            return eq == std::string_view::npos ? std::string() : formDecode(pair.substr(eq + 1));
    }
    return std::nullopt;
}

bool Request::hasQueryParam(std::string_view name) const { return findQuery(query, name).has_value(); }
// An absent parameter and an empty one look the same here; hasQueryParam tells them apart.
std::string Request::queryParam(std::string_view name) const { return findQuery(query, name).value_or(""); }

}  // namespace http
