// Serves files of listed extensions from a root folder and its subfolders, for GET and HEAD.
// Paths that would leave the root ("..", ".", empty or absolute segments) are answered 404,
// as is a missing file and a name that is no regular file (a pipe, a device, a folder, a
// socket), without waiting on it. A request whose "If-Modified-Since" lies within one second of the
// file's time gets 304. A "text/" file that begins with the UTF-8 preamble is sent without it
// and labelled utf-8; other text files are labelled ISO-8859-1.
#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/http/message.h"

namespace http {

struct FileType {
    std::string extension;  // without the dot, compared without regard to case
    std::string type;       // "text/css"
};

class StaticFiles {
public:
    StaticFiles(std::string root, std::vector<FileType> types, std::vector<std::string> excludedFolders);

    // The file a request asks for, URL-decoded and relative to the root with "/" separators,
    // when the request is one for this dispatcher: GET or HEAD, a listed extension, and no
    // folder of the path among the excluded ones. nullopt otherwise.
    std::optional<std::string> match(const Request& request) const;

    // The absolute file name of a relative path from match(); nullopt when it would leave the root.
    std::optional<std::string> resolve(const std::string& relative) const;

    // Answers the request for `relative`. The first "Content-Type" carries the file's type with a
    // charset: ISO-8859-1 or utf-8 (preamble) for "text/" types, `otherCharset` for the others.
    void serve(const Request& request, const std::string& relative, Response& response,
               std::string_view otherCharset) const;

    const std::string& root() const { return root_; }

private:
    std::string root_;
    std::vector<FileType> types_;
    std::vector<std::string> excluded_;
};

// RFC 1123 dates ("Sun, 06 Nov 1994 08:49:37 GMT"), locale-free.
std::string formatHttpDate(std::time_t t);
std::optional<std::time_t> parseHttpDate(std::string_view s);

}  // namespace http
