// The SMTP client against a real server on loopback: the message as a mail reader decodes it,
// the three transports with AUTH LOGIN, and the failures that must send nothing.
#include <gtest/gtest.h>

#include <memory>

#include "platform/net/net.h"
#include "platform/net/smtp.h"
#include "platform/text/base64.h"
#include "support/mail/smtp_sink.h"
#include "support/test_database.h"
#include "support/tls/test_ca.h"

namespace {

using testsupport::SinkMode;
using testsupport::SmtpSink;

// The CA and the server certificate are made once and shared by the whole suite, while a test
// makes a new sink for each delivery it tries, so recorded messages and login attempts start from
// none.
class SmtpClientTest : public ::testing::Test {
protected:
    // The order matters: the CA is built on the folder's path, and the certificate is issued by
    // that CA.
    static void SetUpTestSuite() {
        net::initialize();
        dir_ = std::make_unique<zq::test::TempDir>("zq-smtp-client");
        ca_ = std::make_unique<testsupport::TestCa>(dir_->path());
        cert_ = ca_->issueServer("mail");
    }
    // The reverse of the set-up: the CA goes before the folder it was built on.
    static void TearDownTestSuite() {
        ca_.reset();
        dir_.reset();
    }

    // The sink is given the same user and password that server() hands to the client, so a login
    // succeeds unless a test changes one side.
    static std::unique_ptr<SmtpSink> sink(SinkMode mode) {
        return std::make_unique<SmtpSink>(mode, "ventas@empresa.mx", "s3cr3t-Clave", cert_.certFile, cert_.keyFile);
    }
    // The port is read from the running sink, so the sink must exist first. The CA file is what
    // lets the client accept the certificate issued for this suite.
    static net::SmtpServer server(const SmtpSink& s, net::SmtpSecurity security) {
        return {.host = "localhost",
                .port = s.port(),
                .user = "ventas@empresa.mx",
                .password = "s3cr3t-Clave",
                .security = security,
                .tls = {.caFile = ca_->caFile()}};
    }
    // The content is chosen to be hard to carry: accented headers, a body line holding only a dot,
    // which ends the data in SMTP unless it is escaped, and a PDF with a zero byte. The explicit
    // length 11 counts 8 characters of "%PDF-1.4" and 3 raw bytes; without it the string would
    // stop at the zero.
    static net::MailMessage message() {
        return {.fromAddress = "ventas@empresa.mx",
                .fromName = "Facturación Kémper",
                .to = "cliente@correo.mx",
                .subject = "Factura FA0000003 de ESCUELA KEMPER URGATE — Papelería",
                .body = "Estimado cliente:\r\nadjuntamos su factura.\r\n.\r\n¡Gracias!",
                .attachments = {{"Factura_FA0000003.pdf", std::string("%PDF-1.4\0\xff\x01", 11)},
                                {"Factura_FA0000003.xml", "<?xml version=\"1.0\"?><cfdi:Comprobante/>"}}};
    }

    static inline std::unique_ptr<zq::test::TempDir> dir_;
    static inline std::unique_ptr<testsupport::TestCa> ca_;
    static inline testsupport::KeyPair cert_;
};

TEST_F(SmtpClientTest, EachTransportDeliversTheWholeMessageAfterAuthLogin) {
    struct Case {
        SinkMode mode;
        net::SmtpSecurity security;
        bool tls;
    };
    for (const Case& c : {Case{SinkMode::Plain, net::SmtpSecurity::Plain, false},
                          Case{SinkMode::StartTls, net::SmtpSecurity::StartTls, true},
                          Case{SinkMode::Smtps, net::SmtpSecurity::ImplicitTls, true}}) {
        auto s = sink(c.mode);
        // An empty string means success. This is an ASSERT because the checks below read the
        // delivered message.
        ASSERT_EQ(net::sendMail(server(*s, c.security), message()), "") << static_cast<int>(c.mode);
        EXPECT_EQ(s->authAttempts(), std::vector<std::string>{"LOGIN ventas@empresa.mx ok"});
        const auto got = s->messages();
        ASSERT_EQ(got.size(), 1u);
        const auto& m = got[0];
        EXPECT_EQ(m["tls"], c.tls);
        // The first two checks concern the envelope, the names and addresses after them the
        // headers. They travel separately, so one can be right while the other is wrong.
        EXPECT_EQ(m["mail_from"], "ventas@empresa.mx");
        EXPECT_EQ(m["rcpt_tos"], nlohmann::json::array({"cliente@correo.mx"}));
        EXPECT_EQ(m["from_name"], "Facturación Kémper");
        EXPECT_EQ(m["from_address"], "ventas@empresa.mx");
        EXPECT_EQ(m["to"], nlohmann::json::array({"cliente@correo.mx"}));
        EXPECT_EQ(m["subject"], "Factura FA0000003 de ESCUELA KEMPER URGATE — Papelería");
        // The date changes with each run, so only its presence is checked. The message id must end
        // in the sender's domain.
        EXPECT_FALSE(m["date"].get<std::string>().empty());
        EXPECT_TRUE(m["message_id"].get<std::string>().ends_with("@empresa.mx>")) << m["message_id"];
        // Comparing the whole body also proves that the lone dot neither cut the text short nor
        // came back doubled.
        EXPECT_EQ(m["body"], message().body);
        const auto& a = m["attachments"];
        ASSERT_EQ(a.size(), 2u);
        EXPECT_EQ(a[0]["filename"], "Factura_FA0000003.pdf");
        EXPECT_EQ(a[0]["content_type"], "application/pdf");
        // The sink reports attachments as base64, since a JSON string cannot hold raw bytes such
        // as 0xff.
        EXPECT_EQ(text::base64Decode(a[0]["data"].get<std::string>()), message().attachments[0].content);
        EXPECT_EQ(a[1]["filename"], "Factura_FA0000003.xml");
        EXPECT_EQ(text::base64Decode(a[1]["data"].get<std::string>()), message().attachments[1].content);
    }
}

// Texts from the database reach headers: a line break in the subject or the sender's name
// becomes a blank inside its encoded words and adds no header line.
TEST_F(SmtpClientTest, LineBreaksInSubjectAndNameAddNoHeader) {
    auto s = sink(SinkMode::Plain);
    net::MailMessage m = message();
    // CR LF counts as one break: "Factura\r\nBcc:" must read back as "Factura Bcc:" with a single
    // blank, as must the bare LF in the name.
    m.subject = "Factura\r\nBcc: otro@fuera.mx";
    m.fromName = "Ventas\nX-Extra: 1";
    ASSERT_EQ(net::sendMail(server(*s, net::SmtpSecurity::Plain), m), "");
    const auto got = s->messages();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0]["subject"], "Factura Bcc: otro@fuera.mx");
    EXPECT_EQ(got[0]["from_name"], "Ventas X-Extra: 1");
    // The full list is compared in order, so an injected Bcc or X-Extra would show up as an eighth
    // name.
    EXPECT_EQ(got[0]["header_names"],
              nlohmann::json::array({"From", "To", "Subject", "Date", "Message-ID", "MIME-Version", "Content-Type"}));
    EXPECT_EQ(got[0]["rcpt_tos"].size(), 1u);
}

TEST_F(SmtpClientTest, FailuresSendNothingAndNeverShowThePassword) {
    struct Case {
        std::string what;
        SinkMode mode;
        net::SmtpSecurity security;
        // An empty to or from keeps the address of message(), so a row names only what it changes.
        std::string caFile, password, to = {}, from = {};
    };
    const std::string ca = ca_->caFile();
    const std::vector<Case> cases = {
        {"untrusted certificate", SinkMode::Smtps, net::SmtpSecurity::ImplicitTls, "", "s3cr3t-Clave"},
        {"STARTTLS not offered", SinkMode::Plain, net::SmtpSecurity::StartTls, ca, "s3cr3t-Clave"},
        {"wrong password", SinkMode::StartTls, net::SmtpSecurity::StartTls, ca, "otra-Clave-9"},
        {"no password: no AUTH, refused", SinkMode::Plain, net::SmtpSecurity::Plain, ca, ""},
        {"recipient with a line break", SinkMode::Plain, net::SmtpSecurity::Plain, ca, "s3cr3t-Clave",
         "cliente@correo.mx\r\nRCPT TO:<otro@fuera.mx>"},
        {"recipient with angle brackets", SinkMode::Plain, net::SmtpSecurity::Plain, ca, "s3cr3t-Clave",
         "Otro <otro@fuera.mx>"},
        {"sender with a line break", SinkMode::Plain, net::SmtpSecurity::Plain, ca, "s3cr3t-Clave", "",
         "ventas@empresa.mx\nBcc: x@y.mx"},
    };
    for (const Case& c : cases) {
        auto s = sink(c.mode);
        net::SmtpServer srv = server(*s, c.security);
        // The server settings start out valid and the row then replaces the CA file and the
        // password. An empty CA file leaves the suite's CA unnamed, which is what makes its
        // certificate untrusted.
        srv.tls.caFile = c.caFile;
        srv.password = c.password;
        net::MailMessage m = message();
        if (!c.to.empty()) m.to = c.to;
        if (!c.from.empty()) m.fromAddress = c.from;
        const std::string error = net::sendMail(srv, m);
        EXPECT_NE(error, "") << c.what;
        // Both passwords in the table contain "Clave", so one search covers the right and the
        // wrong one.
        EXPECT_EQ(error.find("Clave"), std::string::npos) << c.what << ": " << error;
        // The message must stay on one line even when the rejected address itself holds a line
        // break.
        EXPECT_EQ(error.find('\n'), std::string::npos) << c.what << ": " << error;
        EXPECT_TRUE(s->messages().empty()) << c.what;
        // Only the wrong password gets as far as AUTH. The other rows must fail without a login
        // attempt, so no password has been sent by then.
        const bool authExpected = c.what == "wrong password";
        EXPECT_EQ(s->authAttempts().size(), authExpected ? 1u : 0u) << c.what;
    }
}

}  // namespace
