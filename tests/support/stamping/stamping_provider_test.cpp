/*
 * Checks the stamping provider itself, so that tests relying on it can trust its verdicts. Most
 * cases call judge() directly on a request built in memory, and the last test goes through HTTPS
 * to cover headers, switches and the request log. Invoices come from fixtures, are altered by text
 * replacement and, where a check behind the signature is the target, are sealed again after the
 * change. One provider, with its CA and sealing key, is shared by the whole suite.
 */
#include <gtest/gtest.h>

#include <libxml/parser.h>

#include <memory>
#include <regex>

#include "platform/net/net.h"
#include "support/files.h"
#include "support/stamping/cfdi_oracle.h"
#include "support/stamping/stamping_provider.h"
#include "support/stamping/test_seal.h"
#include "support/test_database.h"

namespace {

using testsupport::ReceivedRequest;
using testsupport::StampingAnswer;
namespace oracle = testsupport::oracle;

using testsupport::setAttribute;
using testsupport::withoutStamp;

class StampingProviderTest : public ::testing::Test {
protected:
    // Runs once for the suite. provider_ and ca_ are plain pointers into peer_, so they are valid
    // until TearDownTestSuite() resets it.
    static void SetUpTestSuite() {
        peer_ = std::make_unique<testsupport::ProviderWithCa>();
        provider_ = &peer_->provider();
        ca_ = &peer_->ca();
        seal_ = std::make_unique<testsupport::TestSeal>();
        real_ = zq::test::readFixture("cfdi/cfdi33-real.xml");
    }
    static void TearDownTestSuite() { peer_.reset(); }

    // The account and path repeat the defaults of StampingProviderOptions. The order of the header
    // lines matters: the refusal cases edit them by index and drop the password with pop_back().
    static ReceivedRequest request(std::string body) {
        return {"POST",
                "/timbre/timbrarV5.aspx",
                {"Content-Type: text/plain", "usrws:demo-pac", "pwdws:Pac-2024"},
                std::move(body)};
    }

    // The change has to be in the invoice before the seal is computed; otherwise judge() would
    // stop at 302 and never reach the arithmetic rules.
    static std::string resealed(const std::function<std::string(std::string)>& change = {}) {
        return seal_->invoice(change);
    }

    static inline std::unique_ptr<testsupport::ProviderWithCa> peer_;
    static inline testsupport::StampingProvider* provider_ = nullptr;
    static inline testsupport::TestCa* ca_ = nullptr;
    static inline std::unique_ptr<testsupport::TestSeal> seal_;
    static inline std::string real_;
};

TEST_F(StampingProviderTest, RefusesAsARealProviderDoes) {
    // Starts each case from a fresh copy of the same unstamped request, so its code comes from the
    // one defect put in.
    auto with = [](std::function<void(ReceivedRequest&)> change) {
        ReceivedRequest r = request(withoutStamp(real_));
        change(r);
        return r;
    };
    // The cases follow the order of the checks in judge(). The last one edits Total without
    // sealing again, so the stale signature gives 302 before any arithmetic rule is looked at.
    const std::vector<std::tuple<const char*, ReceivedRequest, const char*>> cases = {
        {"GET", with([](ReceivedRequest& r) { r.method = "GET"; }), "905"},
        {"XML content type", with([](ReceivedRequest& r) { r.headerLines[0] = "Content-Type: application/xml"; }),
         "906"},
        {"empty body", with([](ReceivedRequest& r) { r.body.clear(); }), "904"},
        {"wrong password", with([](ReceivedRequest& r) { r.headerLines[2] = "pwdws:nope"; }), "702"},
        {"no password line", with([](ReceivedRequest& r) { r.headerLines.pop_back(); }), "702"},
        {"Latin-1 bytes",
         with([](ReceivedRequest& r) { r.body = std::regex_replace(r.body, std::regex("Paquete"), "Paqu\xE9te"); }),
         "301"},
        {"not XML", with([](ReceivedRequest& r) { r.body = "<cfdi:Comprobante"; }), "301"},
        {"required attribute removed", with([](ReceivedRequest& r) {
             // The result is still well-formed XML, so this 301 comes from the schema and not from
             // the parser. The seal is broken too, but it is verified later.
             r.body = std::regex_replace(r.body, std::regex(" LugarExpedicion=\"76802\""), "");
         }),
         "301"},
        {"already stamped", request(real_), "307"},
        {"certificate of another taxpayer", request(resealed([](std::string x) {
             // Sealed with the same certificate after the swap, so the issuer's Rfc no longer
             // agrees with the one in the certificate.
             return std::regex_replace(x, std::regex("Rfc=\"EKU9003173C9\""), "Rfc=\"POT9207213D6\"");
         })),
         "303"},
        {"Total changed", with([](ReceivedRequest& r) { r.body = setAttribute(r.body, "Total", "2010.02"); }), "302"},
    };
    for (const auto& [name, rq, code] : cases) {
        const StampingAnswer answer = provider_->judge(rq);
        EXPECT_EQ(answer.code, code) << name << ": " << answer.message;
        EXPECT_TRUE(answer.body.empty()) << name;
    }
}

TEST_F(StampingProviderTest, NamesTheArithmeticRuleThatFails) {
    const std::vector<std::tuple<const char*, std::function<std::string(std::string)>, const char*, const char*>>
        cases = {
            {"SubTotal", [](std::string x) { return setAttribute(x, "SubTotal", "1709.13"); }, "CFDI33107", "SubTotal"},
            {"transferred total", [](std::string x) { return setAttribute(x, "TotalImpuestosTrasladados", "273.47"); },
             "CFDI33195", "TotalImpuestosTrasladados"},
            {"Total", [](std::string x) { return setAttribute(x, "Total", "2010.00"); }, "CFDI33118", "Total"},
            {"exchange rate", [](std::string x) { return setAttribute(x, "Moneda", "USD"); }, "CFDI33114",
             "TipoCambio"},
        };
    // judge() reports the first failure alone, so the expected code must belong to the first rule
    // the change breaks, and the message must name the field.
    for (const auto& [name, change, code, rule] : cases) {
        const StampingAnswer answer = provider_->judge(request(resealed(change)));
        EXPECT_EQ(answer.code, code) << name << ": " << answer.message;
        EXPECT_NE(answer.message.find(rule), std::string::npos) << answer.message;
    }
    // The unchanged invoice passes, which shows that the codes above come from the changes.
    EXPECT_EQ(provider_->judge(request(resealed())).code, "000");
}

TEST_F(StampingProviderTest, Checks40DiscountsAndTaxLinesAgainstTheConcepts) {
    const std::string issued = testsupport::withoutStamp(zq::test::readFixture("cfdi/cfdi40-valid.xml"));
    // Total is moved along with the amounts it depends on, so that the intended rule is the one
    // reported. Without transfers, for instance, 3327.01 less the tax of 458.90 leaves 2868.11.
    const std::vector<std::tuple<const char*, std::function<std::string(std::string)>, const char*>> cases = {
        {"as issued", [](std::string x) { return x; }, "000"},
        {"root discount",
         [](std::string x) { return setAttribute(setAttribute(x, "Descuento", "956.05"), "Total", "3327.00"); },
         "CFDI40109"},
        {"document line base",
         [](std::string x) {
             // Moves the base by one cent and leaves the tax alone: 16 percent of 2868.11 or of
             // 2868.12 rounds to 458.90 either way, so the amount cannot reveal the change.
             return std::regex_replace(x, std::regex("Importe=\"458.90\" Base=\"2868.11\""),
                                       "Importe=\"458.90\" Base=\"2868.12\"");
         },
         "CFDI40167"},
        {"no document transfers",
         [](std::string x) {
             // Drops the document's Traslados block and keeps the enclosing Impuestos element.
             // [\s\S] also matches line breaks, and the lazy *? stops at the first closing tag.
             x = std::regex_replace(
                 x,
                 std::regex("<cfdi:Impuestos "
                            "TotalImpuestosTrasladados=\"458.90\">\\s*<cfdi:Traslados>[\\s\\S]*?</cfdi:Traslados>"),
                 "<cfdi:Impuestos TotalImpuestosTrasladados=\"0.00\">");
             return setAttribute(x, "Total", "2868.11");
         },
         "CFDI40190"},
    };
    for (const auto& [name, change, code] : cases) {
        // Sealing comes last, over the changed text, or every altered case would end in 302.
        const StampingAnswer answer = provider_->judge(request(seal_->seal(change(issued))));
        EXPECT_EQ(answer.code, code) << name << ": " << answer.message;
    }
}

TEST_F(StampingProviderTest, StampsAValidDocumentWithASealThatVerifies) {
    const std::string sent = withoutStamp(real_);
    const StampingAnswer answer = provider_->judge(request(sent));
    ASSERT_EQ(answer.code, "000") << answer.message;
    EXPECT_EQ(answer.uuid.size(), 36u);

    xmlDocPtr doc =
        xmlReadMemory(answer.body.data(), static_cast<int>(answer.body.size()), nullptr, nullptr, XML_PARSE_NONET);
    ASSERT_NE(doc, nullptr);
    // The stamped document must still satisfy the schema, which depends on where judge() places
    // Complemento.
    EXPECT_EQ(oracle::schemaErrors(doc, "3.3"), "");
    xmlFreeDoc(doc);
    std::smatch stamp;
    // Cuts the stamp out as text. It carries its own xmlns:tfd declaration, so it can be parsed
    // alone below.
    ASSERT_TRUE(std::regex_search(answer.body, stamp, std::regex("<tfd:TimbreFiscalDigital[^>]*/>")));
    const std::string tfd = stamp.str();
    EXPECT_NE(tfd.find("UUID=\"" + answer.uuid + "\""), std::string::npos);
    EXPECT_NE(tfd.find("NoCertificadoSAT=\"20001000000300022779\""), std::string::npos);
    std::smatch sello;
    ASSERT_TRUE(std::regex_search(sent, sello, std::regex(" Sello=\"([^\"]*)\"")));
    EXPECT_NE(tfd.find("SelloCFD=\"" + sello[1].str() + "\""), std::string::npos);

    xmlDocPtr tfdDoc = xmlReadMemory(tfd.data(), static_cast<int>(tfd.size()), nullptr, nullptr, XML_PARSE_NONET);
    // Computed here with SelloSAT filled in, whereas judge() signed while it was empty; the
    // signature verifies because the cadena leaves that attribute out.
    const std::string cadena = oracle::cadena(tfdDoc, "TFD");
    xmlFreeDoc(tfdDoc);
    // rfind() with position 0 tests for a prefix: the cadena must open with the version and the
    // UUID.
    EXPECT_EQ(cadena.rfind("||1.1|" + answer.uuid + "|", 0), 0u) << cadena;
    std::smatch selloSat;
    ASSERT_TRUE(std::regex_search(tfd, selloSat, std::regex("SelloSAT=\"([^\"]*)\"")));
    EXPECT_TRUE(oracle::verifySha256(provider_->options().signer.cert.get(), cadena, selloSat[1].str()));
}

TEST_F(StampingProviderTest, AnswersOverHttpsThroughHeadersAndRecordsTheRequest) {
    net::Request rq;
    rq.url = provider_->url();
    rq.body = withoutStamp(real_);
    rq.originHeaders = {"usrws:demo-pac", "pwdws:Pac-2024"};
    // The server certificate is issued by the test CA, so the client has to be given that CA to
    // accept it.
    rq.tls.caFile = ca_->caFile();
    const net::Response accepted = net::post(rq);
    EXPECT_EQ(accepted.header("codigo"), "000");
    EXPECT_EQ(accepted.header("errmsg"), "");
    EXPECT_NE(accepted.body.find(accepted.header("uuid")), std::string::npos);

    provider_->setSwitches({.code = "702", .message = "usuario bloqueado"});
    const net::Response refused = net::post(rq);
    // Restored before the assertions because the provider is shared with the other tests.
    provider_->setSwitches({});
    EXPECT_EQ(refused.header("codigo"), "702");
    EXPECT_EQ(refused.header("errmsg"), "usuario bloqueado");
    // Only requests that arrive over HTTP are logged, so the direct judge() calls of other tests
    // do not count. Another test in this suite that posts to the provider would change this
    // number.
    ASSERT_EQ(provider_->received().size(), 2u);
    EXPECT_EQ(provider_->received().back().body, rq.body);
}

}  // namespace
