/*
 * Builds a mail as one MIME string and hands it to libcurl for delivery over SMTP. sendMail
 * composes the message and the URL first, so a bad address or host name ends the call before any
 * connection is tried. It then sets up one curl handle, whose read callback takes the text out of
 * the composed string piece by piece. The result is an empty string on success and the reason
 * otherwise. Curl keeps bare pointers to the upload state, the recipient list and the error
 * buffer, so these locals must live until the transfer returns.
 */
#include <openssl/rand.h>

#include <cctype>
#include <cstring>
#include <ctime>
#include <memory>
#include <stdexcept>

#include "platform/net/internal.h"
#include "platform/net/net.h"
#include "platform/net/smtp.h"
#include "platform/text/base64.h"
#include "platform/text/datetime.h"
#include "platform/text/strings.h"

namespace net {
namespace {

// Gives two digits per byte, high half first, so 12 bytes become 24 characters. Throws when the
// generator fails, which sendMail turns into its returned text.
std::string randomHex(std::size_t bytes) {
    std::string raw(bytes, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(raw.data()), static_cast<int>(bytes)) != 1)
        throw std::runtime_error("no random bytes for the message identifiers");
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : raw) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// Control characters shown as "?", so that a refused text cannot break the message it goes into.
std::string printable(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
    return out;
}

// The address is later put between angle brackets in headers and SMTP commands, so blanks, control
// characters and brackets, which could end it early, are refused.
void checkAddress(const std::string& address) {
    bool ok = !address.empty();
    for (unsigned char c : address)
        if (c <= 0x20 || c == 0x7f || c == '<' || c == '>' || c == '"' || c == ',') ok = false;
    // Text is needed on both sides of the last "@": "@b" and "a@" are refused. composeMail relies
    // on this when it cuts out the domain.
    const auto at = address.rfind('@');
    if (at == std::string::npos || at == 0 || at + 1 == address.size()) ok = false;
    if (!ok) throw std::invalid_argument("The address \"" + printable(address) + "\" is not a valid mail address");
}

// RFC 2047 encoded words of at most 45 bytes each, never splitting a character, folded one per
// line. A header holds one line: each run of line breaks and other control characters becomes
// one blank.
std::string encodedWords(std::string_view raw) {
    std::string text;
    for (char c : raw) {
        // The cast matters where char is signed: without it the bytes of UTF-8 characters from
        // 0x80 up would count as control characters and be lost.
        const bool control = static_cast<unsigned char>(c) < 0x20 || c == 0x7f;
        if (!control) text += c;
        else if (text.empty() || text.back() != ' ') text += ' ';
    }
    if (text.empty()) return {};
    std::string out, chunk;
    auto flush = [&] {
        // The blank after the line break makes the next line a continuation of the same header.
        // Decoders drop the space between two encoded words, so it adds nothing to the text.
        if (!out.empty()) out += "\r\n ";
        out += "=?UTF-8?B?" + text::base64Encode(chunk) + "?=";
        chunk.clear();
    };
    for (std::string_view character : text::characters(text)) {
        // 45 bytes make 60 base64 characters, and with the 12 of the frame a word has 72, below
        // the limit of 75. With 44 bytes held, a two-byte character starts a new word.
        if (chunk.size() + character.size() > 45) flush();
        chunk += character;
    }
    flush();
    return out;
}

// Base64 in lines of 76 characters.
std::string base64Lines(std::string_view bytes) {
    const std::string encoded = text::base64Encode(bytes);
    std::string out;
    // 100 bytes encode to 136 characters, which gives one line of 76 and one of 60.
    for (std::size_t i = 0; i < encoded.size(); i += 76) out += encoded.substr(i, 76) + "\r\n";
    return out;
}

// Only the text after the last dot counts, in any case: "a.PDF" is a PDF, while "a.xml.zip" and a
// name without a dot get the general type.
std::string contentTypeOf(const std::string& fileName) {
    const auto dot = fileName.rfind('.');
    const std::string extension = dot == std::string::npos ? "" : text::lower(fileName.substr(dot + 1));
    if (extension == "pdf") return "application/pdf";
    if (extension == "xml") return "text/xml";
    return "application/octet-stream";
}

// A file name as a MIME parameter: quoted when it is plain ASCII, else percent-encoded (RFC 2231).
std::string fileNameParameter(const std::string& name, const char* parameter) {
    bool plain = !name.empty();
    for (unsigned char c : name)
        if (c < 0x20 || c >= 0x7f || c == '"' || c == '\\') plain = false;
    if (plain) return std::string(parameter) + "=\"" + name + "\"";
    static const char digits[] = "0123456789ABCDEF";
    // A name with the bytes C3 A9 before ".pdf" becomes %C3%A9.pdf. The bytes are labelled UTF-8
    // as they stand, without a conversion.
    std::string out = std::string(parameter) + "*=UTF-8''";
    for (unsigned char c : name) {
        if (std::isalnum(c) || c == '.' || c == '_' || c == '-') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += digits[c >> 4];
            out += digits[c & 15];
        }
    }
    return out;
}

// The part of the message still to be sent. Each read copies from the front and shortens the view,
// so the next call goes on where this one stopped; once nothing is left it returns 0, which curl
// takes as the end.
struct Upload {
    std::string_view data;
    static size_t read(char* buffer, size_t size, size_t count, void* self) {
        auto* u = static_cast<Upload*>(self);
        const size_t n = std::min(size * count, u->data.size());
        std::memcpy(buffer, u->data.data(), n);
        u->data.remove_prefix(n);
        return n;
    }
};

// Characters such as "/" and "@" are refused since they would change the other parts of the URL. A
// host with a colon is taken as an IPv6 address and bracketed, "::1" to "[::1]", to keep its
// colons apart from the port's.
std::string hostInUrl(const std::string& host) {
    bool ok = !host.empty();
    for (unsigned char c : host)
        if (!std::isalnum(c) && c != '.' && c != '-' && c != '_' && c != ':') ok = false;
    if (!ok) throw std::invalid_argument("The mail server \"" + printable(host) + "\" is not a valid host name");
    return host.find(':') != std::string::npos ? "[" + host + "]" : host;
}

std::string withoutSecret(std::string text, const std::string& secret) {
    return secret.empty() ? text : text::replaceAll(text, secret, "****");
}

}  // namespace

std::string composeMail(const MailMessage& m) {
    checkAddress(m.fromAddress);
    checkAddress(m.to);
    // Base64 has no "_", so no line of an encoded part can be mistaken for this boundary.
    const std::string boundary = "=_part_" + randomHex(12);
    const std::string domain = m.fromAddress.substr(m.fromAddress.rfind('@') + 1);
    std::string out;
    out += "From: " + (m.fromName.empty() ? "" : encodedWords(m.fromName) + " ") + "<" + m.fromAddress + ">\r\n";
    out += "To: <" + m.to + ">\r\n";
    out += "Subject: " + encodedWords(m.subject) + "\r\n";
    out += "Date: " + text::internetDate(std::time(nullptr), "+0000") + "\r\n";
    out += "Message-ID: <" + randomHex(16) + "@" + domain + ">\r\n";
    out += "MIME-Version: 1.0\r\n";
    out += "Content-Type: multipart/mixed; boundary=\"" + boundary + "\"\r\n\r\n";
    out += "--" + boundary + "\r\n";
    out += "Content-Type: text/plain; charset=UTF-8\r\nContent-Transfer-Encoding: base64\r\n\r\n";
    // Base64 keeps the body in short ASCII lines whatever the text holds, so the server needs no
    // support for 8-bit mail.
    out += base64Lines(m.body);
    for (const MailAttachment& a : m.attachments) {
        out += "--" + boundary + "\r\n";
        out += "Content-Type: " + contentTypeOf(a.fileName) + "; " + fileNameParameter(a.fileName, "name") + "\r\n";
        out += "Content-Transfer-Encoding: base64\r\n";
        out += "Content-Disposition: attachment; " + fileNameParameter(a.fileName, "filename") + "\r\n\r\n";
        out += base64Lines(a.content);
    }
    out += "--" + boundary + "--\r\n";
    return out;
}

std::string sendMail(const SmtpServer& server, const MailMessage& message) {
    initialize();
    std::string wire, url;
    try {
        wire = composeMail(message);
        url = std::string(server.security == SmtpSecurity::ImplicitTls ? "smtps://" : "smtp://") +
              hostInUrl(server.host) + ":" + std::to_string(server.port);
    } catch (const std::exception& e) {
        return e.what();
    }
    detail::CurlHandle handle;
    CURL* curl = handle.get();
    char errorBuffer[CURL_ERROR_SIZE] = "";
    curl_slist* recipients = curl_slist_append(nullptr, ("<" + message.to + ">").c_str());
    // Curl does not copy the list, so it is freed only when this function is left, on whichever
    // path.
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> owned(recipients, curl_slist_free_all);
    const std::string from = "<" + message.fromAddress + ">";
    Upload upload{wire};

    detail::TlsSetup tls(server.tls, server.timeout);
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "smtp,smtps");
    // CURLUSESSL_ALL makes the transfer fail when the server offers no TLS, rather than send the
    // login and the mail unencrypted.
    curl_easy_setopt(curl, CURLOPT_USE_SSL,
                     static_cast<long>(server.security == SmtpSecurity::Plain ? CURLUSESSL_NONE : CURLUSESSL_ALL));
    // An empty password means no login at all; the user name is not passed on either.
    if (!server.password.empty()) {
        curl_easy_setopt(curl, CURLOPT_USERNAME, server.user.c_str());
        curl_easy_setopt(curl, CURLOPT_PASSWORD, server.password.c_str());
        curl_easy_setopt(curl, CURLOPT_LOGIN_OPTIONS, "AUTH=LOGIN");
    }
    curl_easy_setopt(curl, CURLOPT_MAIL_FROM, from.c_str());
    curl_easy_setopt(curl, CURLOPT_MAIL_RCPT, recipients);
    curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(curl, CURLOPT_READFUNCTION, &Upload::read);
    curl_easy_setopt(curl, CURLOPT_READDATA, &upload);
    curl_easy_setopt(curl, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(wire.size()));
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(server.timeout.count()));
    // Until the connection stands the watch keeps resetting its clock, so the connect timeout
    // bounds that phase and the watch bounds the silence after it. With implicit TLS the handshake
    // still belongs to the first phase.
    detail::IdleWatch idle(curl, server.timeout, server.security == SmtpSecurity::ImplicitTls);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorBuffer);
    tls.apply(curl);

    const CURLcode code = curl_easy_perform(curl);
    if (code == CURLE_OK) return {};
    // Upload::read never aborts, so this code comes from the idle watch. A connect timeout has a
    // curl code of its own and is reported below.
    if (code == CURLE_ABORTED_BY_CALLBACK) return "No answer within " + std::to_string(server.timeout.count()) + " ms";
    return withoutSecret(tls.failure(code, errorBuffer), server.password);
}

}  // namespace net
