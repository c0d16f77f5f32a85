// HTTP requests and responses as plain values. Header lists keep their order and may hold a
// name more than once (a response may carry two "Content-Type" headers); names compare
// without regard to case. Bodies are bytes; a response may send a part of an open file
// instead, read as it goes out, so that a large file costs no copy of its own per reply.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace http {

struct Header {
    std::string name;
    std::string value;
};

struct Request {
    std::string method;  // "GET", "POST", ... as sent
    std::string path;    // raw, not URL-decoded, without the query
    std::string query;   // raw, without the "?"
    std::vector<Header> headers;
    std::string body;

    // The first header of that name; empty when absent.
    std::string header(std::string_view name) const;
    // The first query parameter of that name, URL-decoded ("+" as a blank); empty when absent.
    std::string queryParam(std::string_view name) const;
    bool hasQueryParam(std::string_view name) const;
};

// A regular file opened for reading, closed with its last holder.
class OpenFile {
public:
    // nullptr when it cannot be opened or is no regular file (a pipe, a device, a folder, a
    // socket), without waiting on it.
    static std::shared_ptr<const OpenFile> open(const std::string& path);
    explicit OpenFile(int descriptor) : descriptor_(descriptor) {}
    ~OpenFile();
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;
    int descriptor() const { return descriptor_; }

private:
    int descriptor_;
};

// `size` bytes of `file` from `offset` on.
struct FileRange {
    std::shared_ptr<const OpenFile> file;
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
};

struct Response {
    int status = 200;
    std::vector<Header> headers;
    std::string body;
    std::optional<FileRange> file;  // sent in place of `body` when set
    bool closeConnection = false;   // close the connection after this reply

    void addHeader(std::string name, std::string value) { headers.push_back({std::move(name), std::move(value)}); }
    std::string header(std::string_view name) const;
};

bool sameHeaderName(std::string_view a, std::string_view b);

// The value of a hexadecimal digit, -1 for any other character.
int hexDigit(char c);

// "%XX" decoding; a malformed escape is kept as it is. formDecode also reads "+" as a blank,
// as form fields and query values are written.
std::string percentDecode(std::string_view s);
std::string formDecode(std::string_view s);

}  // namespace http
