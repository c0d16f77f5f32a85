// Mail over SMTP on libcurl: one message, one recipient, a plain UTF-8 body and file
// attachments, with the TLS rules of tls.h. Nothing here knows what the message is about.
//
//   net::SmtpServer server{.host = "mail.example.com", .port = 587, .user = u, .password = p,
//                          .security = net::SmtpSecurity::StartTls};
//   net::MailMessage m{.fromAddress = u, .fromName = "Ventas", .to = "a@b.mx", .subject = s, .body = b};
//   m.attachments.push_back({.fileName = "Factura_A1.pdf", .content = bytes});
//   std::string error = net::sendMail(server, m);   // "" when the server took the message
//
// The message: From (display name and address), To, Subject, Date, Message-ID, MIME-Version,
// then multipart/mixed with the body (text/plain; charset=UTF-8, base64) and the attachments
// in order (base64, content type by extension, their file names). Display name and subject
// always travel as RFC 2047 encoded words, so no text of theirs can add a header line; an
// address holding a control character, a blank or angle brackets is refused before any
// connection.
//
// The user and password are sent only with AUTH LOGIN, after TLS where TLS is asked for; an
// empty password sends no authentication at all. No error text carries the password.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "platform/net/tls.h"

namespace net {

enum class SmtpSecurity {
    Plain,        // no TLS at all
    StartTls,     // STARTTLS required: a server that does not offer it gets nothing
    ImplicitTls,  // TLS from the first byte (SMTPS)
};

struct SmtpServer {
    std::string host;
    int port = 25;
    std::string user;
    std::string password;
    SmtpSecurity security = SmtpSecurity::Plain;
    TlsSettings tls;
    // Bounds connecting (with the TLS handshake) and any stretch in which nothing moves.
    std::chrono::milliseconds timeout{60000};
};

struct MailAttachment {
    std::string fileName;
    std::string content;  // the file's bytes
};

struct MailMessage {
    std::string fromAddress;
    std::string fromName;
    std::string to;
    std::string subject;
    std::string body;  // UTF-8
    std::vector<MailAttachment> attachments;
};

// Sends the message; "" when the server accepted it, else why not (the message was not sent).
std::string sendMail(const SmtpServer& server, const MailMessage& message);

// The whole message as it goes on the wire (CRLF line ends), for a Date and Message-ID of
// this moment. Throws std::invalid_argument for a refused address.
std::string composeMail(const MailMessage& message);

}  // namespace net
