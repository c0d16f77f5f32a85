// The generated JavaScript client (serverfunctions.js) in a real browser: a headless chromium
// loads a page the service serves, the page calls Metodo through the client, and the tests read
// what the page got back and which requests it sent. One browser serves every test.
#include <signal.h>

#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/browser/browser.h"
#include "support/service_fixture.h"

namespace {

using Json = nlohmann::json;
using testsupport::HttpReply;

constexpr int kSkipped = 77;
// Sessions expire quickly here, so that a test can outlive one.
constexpr int kSessionMs = 1500;

// The portal's own script: it records every request the page sends as the browser sent it (its
// URL after the browser's own parsing) and the status it got.
const char* const kPortalScript = R"(
var zqSent = [];
(function() {
  var open = XMLHttpRequest.prototype.open;
  XMLHttpRequest.prototype.open = function(verb, url) {
    var entry = {verb: verb, url: String(url), status: null};
    zqSent.push(entry);
    // Added before the client sets its own handler, so it runs first.
    this.addEventListener("readystatechange", function() {
      if (this.readyState === 4) { entry.url = this.responseURL || entry.url; entry.status = this.status; }
    });
    return open.apply(this, arguments);
  };
})();
)";

// Pictures of 3x2, 5x4 and 7x6 pixels.
const char* const kPng =
    "89504e470d0a1a0a0000000d49484452000000030000000208060000009d74661a0000001249444154780162124838f01f86991890000000"
    "00ffffe3b765e2000000064944415403007b620692095406530000000049454e44ae426082";
const char* const kJpeg =
    "ffd8ffe000104a46494600010100000100010000ffdb004300100b0c0e0c0a100e0d0e1211101318281a181616183123251d283a333d3c39"
    "33383740485c4e404457453738506d51575f626768673e4d71797064785c656763ffdb0043011112121815182f1a1a2f6342384263636363"
    "636363636363636363636363636363636363636363636363636363636363636363636363636363636363636363636363ffc0001108000400"
    "0503012200021101031101ffc4001500010100000000000000000000000000000005ffc40014100100000000000000000000000000000000"
    "ffc40014010100000000000000000000000000000005ffc40014110100000000000000000000000000000000ffda000c0301000211031100"
    "3f009001d10fffd9";
const char* const kGif = "474946383961070006008000001060c0ffffff2c0000000007000600000207448ca7c9ebdd0a003b";

std::string bytes(std::string_view hex) {
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
    return out;
}

// A portal page as a web designer writes one: a document type, a style sheet, pictures, the
// generated client and a script of its own that shows what a method answers once the page has
// loaded. It names the company it shows.
std::string portalPage(const std::string& company) {
    return "<!DOCTYPE html>\n<html>\n<head>\n<title>Portal</title>\n"
           "<link rel=\"stylesheet\" href=\"/css/portal.css\">\n"
           "<script src=\"/serverfunctions.js\"></script>\n<script src=\"/portal.js\"></script>\n"
           "<script>\nwindow.addEventListener(\"load\", function() {\n"
           "  document.getElementById(\"pais\").textContent = new Metodo().GET_DATOS_EMPRESA(" +
           nlohmann::json(company).dump() +
           ").pais;\n});\n</script>\n</head>\n<body>\n<h1 id=\"titulo\">Portal</h1>\n"
           "<img id=\"png\" src=\"/img/tres.png\"><img id=\"jpeg\" src=\"/img/cinco.jpg\"><img id=\"gif\" "
           "src=\"/img/siete.gif\">\n"
           "<p id=\"pais\"></p>\n</body>\n</html>\n";
}

class BrowserClient : public testsupport::ServiceTest {
protected:
    static void SetUpTestSuite() {
        startSuite({"ZQ_SESSION_TIMEOUT_MS=" + std::to_string(kSessionMs)});
        service().writeFile("portal.js", kPortalScript);
        service().writeFile("portal/index.html", portalPage(key()));
        service().writeFile("css/portal.css", "#titulo { color: rgb(1, 2, 3); }\n");
        service().writeFile("img/tres.png", bytes(kPng));
        service().writeFile("img/cinco.jpg", bytes(kJpeg));
        service().writeFile("img/siete.gif", bytes(kGif));
        browser_ = std::make_unique<testsupport::Browser>();
        openPortal();
    }
    static void openPortal() {
        browser_->open(origin() + "/portal/index.html");
        ASSERT_EQ(browser_->run("done(typeof Metodo + \" \" + typeof zqSent);"), "function object");
    }
    static void TearDownTestSuite() {
        browser_.reset();
        ServiceTest::TearDownTestSuite();
    }
    void SetUp() override { ASSERT_TRUE(browser_) << "the browser did not start"; }

    static std::string origin() { return "http://127.0.0.1:" + std::to_string(port()); }

    // Runs `script` in the page, with `key` naming the test's company and the record of sent
    // requests emptied first; the script ends with done(value).
    static Json page(const std::string& script) {
        return browser_->run("zqSent.length = 0;\nvar key = " + Json(key()).dump() + ";\n" + script);
    }

    // The requests a page recorded: verb, path as sent, status.
    struct Sent {
        std::string verb, path;
        int status;
    };
    static std::vector<Sent> sent(const Json& record) {
        std::vector<Sent> out;
        for (const Json& e : record) {
            std::string url = e.at("url").get<std::string>();
            if (url.starts_with(origin())) url.erase(0, origin().size());
            out.push_back(
                {e.at("verb").get<std::string>(), url, e.at("status").is_number() ? e.at("status").get<int>() : -1});
        }
        return out;
    }

    // A direct call's reply, parsed, as the page's values compare.
    static Json direct(const std::string& verb, const std::string& method, const std::vector<std::string>& args) {
        return Json::parse(json(call(verb, method, args)).dump());
    }

    static std::unique_ptr<testsupport::Browser> browser_;
};

std::unique_ptr<testsupport::Browser> BrowserClient::browser_;

TEST_F(BrowserClient, APortalPageRendersWithItsStyleSheetPicturesAndScript) {
    const Json got = browser_->run(R"(
        var size = function(id) { var p = document.getElementById(id); return [p.naturalWidth, p.naturalHeight]; };
        done({type: document.contentType, mode: document.compatMode,
              color: getComputedStyle(document.getElementById("titulo")).color,
              pictures: [size("png"), size("jpeg"), size("gif")],
              pais: document.getElementById("pais").textContent});
    )");
    EXPECT_EQ(got["type"], "text/html");
    EXPECT_EQ(got["mode"], "CSS1Compat") << "the page is read as a standards document";
    EXPECT_EQ(got["color"], "rgb(1, 2, 3)");
    EXPECT_EQ(got["pictures"], Json::parse("[[3, 2], [5, 4], [7, 6]]"));
    EXPECT_EQ(got["pais"], "México");
    EXPECT_EQ(got["pais"], direct("GET", "GET_DATOS_EMPRESA", {key()})["pais"]);

    // A picture opened by itself is shown as one.
    for (const auto& [path, width] :
         {std::pair{"/img/tres.png", 3}, std::pair{"/img/cinco.jpg", 5}, std::pair{"/img/siete.gif", 7}}) {
        SCOPED_TRACE(path);
        browser_->open(origin() + path);
        const Json shown = browser_->run(R"(
            var p = document.images[0];
            done({type: document.contentType, images: document.images.length, width: p ? p.naturalWidth : -1});
        )");
        EXPECT_EQ(shown["type"].get<std::string>().rfind("image/", 0), 0u) << shown;
        EXPECT_EQ(shown["images"], 1);
        EXPECT_EQ(shown["width"], width);
    }
    openPortal();
}

TEST_F(BrowserClient, PortalCallsOfEachKind) {
    // GET, with and without a callback.
    Json got = page(R"(
        var m = new Metodo();
        var sync = m.GET_DATOS_EMPRESA(key);
        m.GET_DATOS_EMPRESA(key, function(reply, status) { done({sync: sync, async: reply, status: status, sent: zqSent}); });
    )");
    const Json empresa = direct("GET", "GET_DATOS_EMPRESA", {key()});
    EXPECT_EQ(empresa["pais"], "México");
    EXPECT_EQ(got["sync"], empresa);
    EXPECT_EQ(got["async"], empresa);
    EXPECT_EQ(got["status"], 200);
    auto requests = sent(got["sent"]);
    ASSERT_EQ(requests.size(), 2u);
    for (const Sent& s : requests) {
        EXPECT_EQ(s.verb, "GET");
        EXPECT_EQ(s.path, "/zenqo/vxq/Metodo/GET_DATOS_EMPRESA/" + key());
    }

    // POST: a client user logs in.
    got = page(R"(
        new Metodo().updateVERIFICA_USUARIO(key, "compras@plumadeoro.mx", "Pluma-2024",
            function(reply, status) { done({reply: reply, status: status, sent: zqSent}); });
    )");
    EXPECT_EQ(got["status"], 200);
    EXPECT_EQ(got["reply"]["usuario_id"], 2);
    EXPECT_EQ(got["reply"]["nombre_usuario"], "Papelería La Pluma de Oro, S.A. de C.V.");
    requests = sent(got["sent"]);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].verb, "POST");
    EXPECT_EQ(requests[0].path, "/zenqo/vxq/Metodo/VERIFICA_USUARIO/" + key() + "/compras%40plumadeoro.mx/Pluma-2024");

    // PUT: the administrator saves the configuration; what he typed is stored.
    got = page(R"(
        new Metodo().AcceptACTUALIZA_CONFIGURACION(key, "P", "C", "OV", "S", "smtp.kemper-urgate.mx",
            "portal@kemper-urgate.mx", "Contraseña/de ./..", "1.25", "N", 2, 1,
            function(reply, status) { done({reply: reply, status: status, sent: zqSent}); });
    )");
    EXPECT_EQ(got["status"], 201);
    EXPECT_EQ(got["reply"], Json::parse(R"({"resultado": true})"));
    EXPECT_EQ(firstValue(key(), "SELECT PASS_MAIL FROM ZQVXQWEB_CONFIG WHERE CONFIG_ID = 1"), "Contraseña/de ./..");
    requests = sent(got["sent"]);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].verb, "PUT");
}

// "." and "..", which a URL parser resolves away, and other texts a browser might rewrite,
// reach the method whole and in their place: DatosD echoes both its arguments.
TEST_F(BrowserClient, ArgumentsArriveWholeAndInPlace) {
    const std::vector<std::string> values = {".",      "..",     "...",  "%2E",   "%2e%2E", ".%2E",
                                             "%u002E", "a/b",    "a\\b", "../..", "?q=1#x", "null?",
                                             "a b+c",  "José ñ", "",     "\t.",   " . "};
    Json got = page(R"(
        var values = )" +
                    Json(values).dump() + R"(;
        var m = new Metodo(), replies = [];
        for (var i = 0; i < values.length; i++) replies.push(m.UpdateDatosD(values[i], "fin"));
        var echoes = [];
        for (var i = 0; i < values.length; i++) echoes.push(m.CaracteresEsp(values[i]));
        done({replies: replies, echoes: echoes, sent: zqSent});
    )");
    ASSERT_EQ(got["replies"].size(), values.size());
    for (std::size_t i = 0; i < values.size(); ++i) {
        EXPECT_EQ(got["replies"][i], "Recibimos en DB " + values[i] + " la siguiente informacion: fin") << values[i];
        EXPECT_EQ(got["echoes"][i], (Json{{"result", Json::array({values[i]})}})) << values[i];
    }
    for (const Sent& s : sent(got["sent"])) EXPECT_EQ(s.status, 200) << s.path;

    // A lone surrogate, which encodeURIComponent refuses, arrives as the replacement character,
    // which the reply's ISO-8859-1 has no form for.
    got = page(R"(done(new Metodo().UpdateDatosD("\uD800x", "fin"));)");
    EXPECT_EQ(got, "Recibimos en DB ?x la siguiente informacion: fin");

    // The search of the report: by name for ".", customer 13. The page gets what a client that
    // sends the dot escaped gets, and the browser sent the escape as it was.
    got = page(R"(
        done({reply: new Metodo().BUSQUEDA_ARTICULOS(key, ".", "N", 13), sent: zqSent});
    )");
    const std::string path = "/zenqo/vxq/Metodo/BUSQUEDA_ARTICULOS/" + key() + "/%u002E/N/13";
    auto requests = sent(got["sent"]);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].path, path);
    const HttpReply reply = testsupport::httpGet(origin() + path);
    EXPECT_EQ(got["reply"], Json::parse(json(reply).dump()));
}

// A callback given where an in/out Error would go is the callback: the call is asynchronous and
// the function never travels.
TEST_F(BrowserClient, ACallbackIsNeverSentAsAnArgument) {
    Json got = page(R"(
        var m = new Metodo(), order = [];
        var returned = m.updateCANCELA_DOCUMENTO(key, "NOEXISTE", function(reply, status) {
            order.push("callback");
            m.LimpiarCadena(function(cleaned) {
                done({returned: returned, order: order, reply: reply, status: status, cleaned: cleaned, sent: zqSent});
            });
        });
        order.push("returned");
    )");
    EXPECT_TRUE(got["returned"].is_null());
    EXPECT_EQ(got["order"], Json::parse(R"(["returned", "callback"])"));
    EXPECT_EQ(got["status"], 200);
    EXPECT_EQ(got["reply"], text(call("POST", "CANCELA_DOCUMENTO", {key(), "NOEXISTE"})));
    EXPECT_EQ(got["cleaned"], Json::parse(R"({"result": ["", ""]})"));
    auto requests = sent(got["sent"]);
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].path, "/zenqo/vxq/Metodo/CANCELA_DOCUMENTO/" + key() + "/NOEXISTE");
    EXPECT_EQ(requests[1].path, "/zenqo/vxq/Metodo/LimpiarCadena");
}

// After a pause longer than a session lives, the next call gets 403 once, and the client sends
// it again without the dead session, asynchronous or not, GET or POST (a 403 means the method
// did not run); a session still alive is kept.
TEST_F(BrowserClient, AnExpiredSessionIsDroppedAndTheCallSentAgain) {
    Json got = page(R"(
        var m = new Metodo(), ids = [];
        m.about(function() {
            ids.push(m.executor.sessionId);
            m.about(function() {
                ids.push(m.executor.sessionId);
                setTimeout(function() {
                    m.about(function(reply, status) {
                        ids.push(m.executor.sessionId);
                        setTimeout(function() {
                            var sync = m.UpdateDatosD("DEMO", "de nuevo");
                            ids.push(m.executor.sessionId);
                            done({ids: ids, reply: reply, status: status, sync: sync, sent: zqSent});
                        }, )" +
                    std::to_string(kSessionMs + 700) + R"();
                    });
                }, )" +
                    std::to_string(kSessionMs + 700) + R"();
            });
        });
    )");
    const std::string about =
        "This is a sample service method. It answers with a fixed paragraph of text so that a client can check "
        "that the service is reachable and that replies arrive whole. It reads no data and changes nothing.";
    EXPECT_EQ(got["reply"], about);
    EXPECT_EQ(got["status"], 200);
    EXPECT_EQ(got["sync"], "Recibimos en DB DEMO la siguiente informacion: de nuevo");
    const Json& ids = got["ids"];
    ASSERT_EQ(ids.size(), 4u);
    for (const Json& id : ids) EXPECT_TRUE(id.is_string() && !id.get<std::string>().empty()) << ids;
    EXPECT_EQ(ids[0], ids[1]);
    EXPECT_NE(ids[1], ids[2]);
    EXPECT_NE(ids[2], ids[3]);

    std::vector<std::string> requests;
    for (const Sent& s : sent(got["sent"])) requests.push_back(s.verb + " " + std::to_string(s.status));
    EXPECT_EQ(requests, (std::vector<std::string>{"GET 200", "GET 200", "GET 403", "GET 200", "POST 403", "POST 200"}));
}

// Names from a feed show in the page as the database holds them.
TEST_F(BrowserClient, AccentedNamesFromAFeedShowAsStored) {
    Json got = page("done(new Metodo().VENDEDORES(key));");
    ASSERT_TRUE(got.is_array()) << got;
    ASSERT_FALSE(got.empty());
    for (const Json& vendedor : got) {
        const std::string stored = firstValue(key(), "SELECT NOMBRE FROM VENDEDORES WHERE VENDEDOR_ID = " +
                                                         std::to_string(vendedor["vendedor_id"].get<int>()));
        EXPECT_EQ(vendedor["nombre"], stored);
    }
    EXPECT_EQ(got[0]["nombre"], "José Hernández Pérez");
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
#if defined(__SANITIZE_ADDRESS__)
    std::printf("SKIPPED: the browser tests run in the Release stage only (this build has the address sanitizer)\n");
    return kSkipped;
#else
    if (std::string why = testsupport::Browser::missing(); !why.empty()) {
        std::printf("SKIPPED: the browser tests need a browser: %s\n", why.c_str());
        return kSkipped;
    }
    // A browser script that dies must fail the test, not end it with SIGPIPE.
    ::signal(SIGPIPE, SIG_IGN);
    return RUN_ALL_TESTS();
#endif
}
