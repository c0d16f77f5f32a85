// REST dispatch through the whole web stack, embedded in the test with a server class of its
// own (the shipped table holds only Metodo's endpoints): verbs, names, arguments, bodies,
// replies, sessions and the pool of 32 concurrent requests.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "host/web_module.h"
#include "platform/http/server.h"
#include "platform/rest/json_limits.h"
#include "platform/rest/url.h"
#include "support/http_client.h"

using testsupport::HttpReply;
using testsupport::HttpRequest;
using testsupport::sessionOf;

namespace {

// Holds calls of "ESPERA" until released.
struct Gate {
    // Guards inside and open. Both are read and written under it, by the server's request threads
    // and by the test's own thread.
    std::mutex m;
    // Serves two kinds of waiters: calls waiting for open, and the test waiting for inside to
    // grow. That is why each change wakes all of them; waking just one could pick a waiter whose
    // condition is still false.
    std::condition_variable cv;
    int inside = 0;
    // Nothing sets this back to false, so a gate works once. After release() later calls go
    // straight through, and a test that must hold calls again needs a new Gate.
    bool open = false;

    // Runs on the request's thread and keeps that request unfinished. The call counts itself in
    // before it waits, so waitInside(n) returning true means n handlers are really running, not
    // just that n requests were sent.
    void pass() {
        std::unique_lock<std::mutex> lock(m);
        ++inside;
        cv.notify_all();
        // The wait gives up the mutex, which lets further calls enter and release() get in. With
        // the predicate, a call that arrives after release() does not wait at all.
        cv.wait(lock, [&] { return open; });
        --inside;
    }
    // Returns false if fewer than n calls are inside after 30 seconds, so a stuck server fails the
    // test rather than hanging here. Call it before release(), because released calls count
    // themselves out again.
    bool waitInside(int n) {
        std::unique_lock<std::mutex> lock(m);
        return cv.wait_for(lock, std::chrono::seconds(30), [&] { return inside >= n; });
    }
    void release() {
        std::lock_guard<std::mutex> lock(m);
        open = true;
        cv.notify_all();
    }
};

// The ESPERA handler captures nothing and finds its gate here. A test points it at a Gate on its
// own stack before the first ESPERA request, and clears it only once all those requests have
// answered.
Gate* gate = nullptr;

// The object behind a session. Its counter makes sessions visible from outside: CUENTA answers 1
// on a fresh object, and 2, 3 and so on when a request reaches an object used before.
struct Prueba {
    // Atomic because two requests of one session can run at the same time on the same object.
    std::atomic<int> calls{0};
};

// Shows what arrived in each input argument, as a JSON array. A null is written bare while other
// values are quoted, whatever their declared type, so null and "" stay distinct and an Integer 7
// shows as "7". Output parameters are skipped. The array is the whole reply, without the "result"
// wrapper that setResult leads to.
void echoArgs(Prueba&, rest::Call& call) {
    std::string out = "[";
    for (std::size_t i = 0; i < call.method().args.size(); ++i) {
        if (!call.method().args[i].isInput()) continue;
        // Looks at the text written so far, not at i, because skipped parameters must not leave a
        // comma behind. Only the opening bracket is there before the first value.
        if (out.size() > 1) out += ",";
        out += call.isNull(i) ? "null" : rest::jsonQuote(call.text(i));
    }
    call.setResponseContent(out + "]");
}

// The method table the tests call. The verb picks a prefix for the name in the URL: GET none, POST
// "update", PUT "Accept", DELETE "cancel". So POST TRES runs updateTRES, and POST ECO fails
// because there is no updateECO. Letter case is ignored, which is why UpdateNUEVO_USUARIO is found
// as well.
rest::ServerClass pruebaClass() {
    using rest::ArgType;
    using rest::in;
    using rest::out;
    // Shared by ARGS and updateTRES, so the same three inputs can be filled from a GET path or
    // from a POST path and body.
    const std::vector<rest::ArgSpec> three = {in("A"), in("B"), in("C"), out("Error")};
    return rest::ClassBuilder<Prueba>("Metodo")
        .method("ECO", {in("Cadena"), out("Error")}, ArgType::Text,
                [](Prueba&, rest::Call& c) { c.setResult(c.text("Cadena")); })
        .method("ARGS", three, ArgType::Text, echoArgs)
        .method("updateTRES", three, ArgType::Text, echoArgs)
        .method("UpdateNUEVO_USUARIO",
                {in("StrConexion"), in("CLAVE"), in("ESATUS"), in("USUARIO"), in("CLIENTE_ID", ArgType::Integer),
                 in("ALMACEN_ID", ArgType::Integer), out("Error")},
                ArgType::Text, echoArgs)
        .method("AcceptACTUALIZA", {in("X"), out("Error")}, ArgType::Text,
                [](Prueba&, rest::Call& c) {
                    // The "status" in this text is only content: the HTTP status stays 201 for the
                    // PUT. The run of spaces shows that the text goes out as written and is not
                    // parsed and rebuilt.
                    c.setResponseContent("{\"resultado\":{\"mensaje\": \"falla   ::exception\", \"status\": 500}}");
                })
        .method("DOBLE", {in("N", ArgType::Integer)}, ArgType::Integer,
                [](Prueba&, rest::Call& c) { c.setResult(std::int64_t{c.integer("N") * 2}); })
        .method("VAR", {in("A"), rest::inOut("Error")}, ArgType::Text,
                [](Prueba&, rest::Call& c) {
                    // Changes the in/out argument as well as the result. The reply lists the
                    // argument first and the result last: VAR/r/e gives ["e!","r"].
                    c.set("Error", c.text("Error") + "!");
                    c.setResult(c.text(0));
                })
        .method("FALLA", {}, ArgType::Text, [](Prueba&, rest::Call&) { throw std::runtime_error("se cayó"); })
        .method("FALLA_CON_TEXTO", {}, ArgType::Text,
                [](Prueba&, rest::Call& c) {
                    // Content set before the throw wins: the client gets 200 with this text and
                    // sees nothing of the exception. FALLA, which throws with no content set, gets
                    // 500 and the error text.
                    c.setResponseContent("parcial");
                    throw std::runtime_error("tarde");
                })
        .method("BLANCO", {}, ArgType::Text, [](Prueba&, rest::Call& c) { c.setResponseContent(" "); })
        .method("FOLIO", {in("F")}, ArgType::Text,
                [](Prueba&, rest::Call& c) { c.setResponseContent("<Folio>" + c.text("F") + "</Folio>"); })
        .method("TIPO", {}, ArgType::Text,
                [](Prueba&, rest::Call& c) {
                    c.setResponseContent("{\"a\":\"ñ€中\"}");
                    c.setResponseContentType("application/json; charset=utf-8");
                })
        .method("CUENTA", {}, ArgType::Integer, [](Prueba& p, rest::Call& c) { c.setResult(std::int64_t{++p.calls}); })
        .method("ESPERA", {}, ArgType::Text,
                [](Prueba&, rest::Call& c) {
                    // Blocks inside the handler, so the request keeps its place among the
                    // concurrent ones until the test releases the gate.
                    gate->pass();
                    c.setResult(std::string("listo"));
                })
        .build();
}

// A running server with its own module for one test. Sessions and counters start empty in each
// instance, so tests don't disturb each other.
class Embedded {
public:
    // The default of 1200000 ms is 20 minutes, long enough that no session expires during a test
    // that isn't about expiry.
    explicit Embedded(std::chrono::milliseconds sessionTimeout = std::chrono::milliseconds(1200000)) {
        host::WebModuleOptions o;
        o.folder = "/nonexistent-zq-folder";
        o.executable = "/proc/self/exe";
        o.classes = {pruebaClass()};
        o.sessionTimeout = sessionTimeout;
        module_ = std::make_unique<host::WebModule>(o);
        // The handler holds a plain pointer to the module, so the module has to exist before the
        // server and outlive it.
        server_ = std::make_unique<http::Server>(
            [m = module_.get()](const http::Request& rq, http::Response& rs) { m->handle(rq, rs); },
            http::ServerOptions{});
        server_->start();
    }
    std::string url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(server_->port()) + path;
    }
    // Sends one request and waits for its reply. Each header is a full "Name: value" line. No
    // session is carried over between calls; a test that wants to stay in one passes its
    // identifier itself.
    HttpReply send(const std::string& method, const std::string& path, const std::string& body = {},
                   std::vector<std::string> headers = {}) const {
        HttpRequest r;
        r.method = method;
        r.url = url(path);
        r.body = body;
        r.headers = std::move(headers);
        return testsupport::httpRequest(r);
    }

private:
    // Declared before server_ on purpose: members are destroyed in reverse order, so the server
    // goes first and its handler never points at a destroyed module.
    std::unique_ptr<host::WebModule> module_;
    std::unique_ptr<http::Server> server_;
};

}  // namespace

TEST(Dispatch, VerbsNamesArgumentsAndReplies) {
    Embedded s;
    struct Case {
        // contentType holds the complete header line, or is empty to send none.
        std::string method, path, body, contentType;
        long status;
        std::string reply;
    };
    const std::string json = "Content-Type: application/json";
    const std::string form = "Content-Type: application/x-www-form-urlencoded";
    std::string digits;  // more than any number type holds
    // Cycles through 1 to 9, so the number has 5000 digits and no leading zero, which JSON would
    // not accept.
    for (int i = 0; i < 5000; ++i) digits += static_cast<char>('1' + i % 9);
    // Path segments fill the inputs in order and the body supplies the next one; inputs left over
    // are null. In the %41%u00F1+%zz%4 case, %41 becomes A, %u00F1 becomes the byte F1, the plus
    // stays, and the malformed escapes lose just their percent sign, giving "zz4". In a form body
    // a plus becomes a space instead. JSON numbers keep their spelling (2.50E1), true arrives as
    // -1 and false as 0.
    const std::vector<Case> cases = {
        {"POST", "/zenqo/vxq/Metodo/NUEVO_USUARIO/db/c/A/u/7/2", "", json, 200, R"(["db","c","A","u","7","2"])"},
        {"GET", "/ZENQO/VXQ/metodo/eco/hola", "", "", 200, R"({"result":["","hola"]})"},
        {"GET", "/zenqo/vxq/Metodo/ARGS/a//b", "", "", 200, R"(["a","","b"])"},
        {"GET", "/zenqo/vxq/Metodo/ARGS/a/", "", "", 200, R"(["a",null,null])"},
        {"GET", "/zenqo/vxq/Metodo/ARGS/null/NULL/0012", "", "", 200, R"([null,"NULL","0012"])"},
        {"GET", "/zenqo/vxq/Metodo/ARGS/%41%u00F1+%zz%4/%E2%82%AC", "", "", 200, "[\"A\xF1+zz4\",\"\x80\",null]"},
        {"GET", "/zenqo/vxq/Metodo/ECO/a/b", "", "", 500,
         R"({"error":"Server method ECO consumed only 1 input parameters out of 2. Decrease the call input parameters for a successful execution."})"},
        {"GET", "/zenqo/vxq/Metodo/ECO/a/b/c", "", "", 500,
         R"({"error":"Server method ECO has only 2 parameters. Too many arguments actual arguments: 3."})"},
        {"POST", "/zenqo/vxq/Metodo/TRES/a", "\"b\"", json, 200, R"(["a","b",null])"},
        {"POST", "/zenqo/vxq/Metodo/tres", R"({"_parameters":["x",5,true]})", json, 200, R"(["x","5","-1"])"},
        {"POST", "/zenqo/vxq/Metodo/TRES/a/b", "false", json, 200, R"(["a","b","0"])"},
        {"POST", "/zenqo/vxq/Metodo/TRES/a/b", " 2.50E1 ", json, 200, R"(["a","b","2.50E1"])"},
        {"POST", "/zenqo/vxq/Metodo/TRES", R"({"_parameters":[1.50,[0.10],123456789012345678901234]})", json, 500,
         R"({"error":"Cannot convert JSON value [0.1] input into string"})"},
        {"POST", "/zenqo/vxq/Metodo/TRES", R"({"_parameters":[1.50,-0.0,123456789012345678901234]})", json, 200,
         R"(["1.50","-0.0","123456789012345678901234"])"},
        {"POST", "/zenqo/vxq/Metodo/TRES/a/b", "1e999999", json, 200, R"(["a","b","1e999999"])"},
        {"POST", "/zenqo/vxq/Metodo/TRES/a/b", "-" + digits, json, 200, R"(["a","b","-)" + digits + R"("])"},
        {"POST", "/zenqo/vxq/Metodo/TRES", "{\"_parameters\":[" + digits + ",-1E-999999,\"1e999999\"]}", json, 200,
         R"([")" + digits + R"(","-1E-999999","1e999999"])"},
        {"POST", "/zenqo/vxq/Metodo/TRES", R"({"_parameters":[7,8,9],"_parameters":[-0,1e999999]})", json, 200,
         R"(["-0","1e999999",null])"},
        {"POST", "/zenqo/vxq/Metodo/TRES/a/b", "null", json, 200, R"(["a","b",null])"},
        {"POST", "/zenqo/vxq/Metodo/TRES/a", R"({"_parameters":["x"],"y":1})", json, 500,
         R"({"error":"Cannot convert JSON value {\"_parameters\":[\"x\"],\"y\":1} input into string"})"},
        {"POST", "/zenqo/vxq/Metodo/TRES/a", "[1,2]", json, 500,
         R"({"error":"Cannot convert JSON value [1,2] input into string"})"},
        {"POST", "/zenqo/vxq/Metodo/TRES/a", "{bad", json, 500,
         R"({"error":"Message content is not a valid JSON value."})"},
        {"POST", "/zenqo/vxq/Metodo/TRES/a", "hola%20mundo+x", form, 200, R"(["a","hola mundo x",null])"},
        {"GET", "/zenqo/vxq/Metodo/DOBLE/21", "", "", 200, R"({"result":[42]})"},
        {"GET", "/zenqo/vxq/Metodo/DOBLE", "", "", 200, R"({"result":[0]})"},
        {"GET", "/zenqo/vxq/Metodo/DOBLE/abc", "", "", 500,
         R"({"error":"Cannot convert JSON value \"abc\" input into Integer"})"},
        {"GET", "/zenqo/vxq/Metodo/VAR/r/e", "", "", 200, R"({"result":["e!","r"]})"},
        {"PUT", "/zenqo/vxq/Metodo/ACTUALIZA/x", "", json, 201,
         R"({"resultado":{"mensaje": "falla   ::exception", "status": 500}})"},
        {"GET", "/zenqo/vxq/Metodo/FALLA", "", "", 500, "{\"error\":\"se cay\xF3\"}"},
        {"GET", "/zenqo/vxq/Metodo/FALLA_CON_TEXTO", "", "", 200, "parcial"},
        {"GET", "/zenqo/vxq/Metodo/BLANCO", "", "", 200, ""},
        {"DELETE", "/zenqo/vxq/Metodo/ECO/x", "", "", 500, R"({"error":"Server method Metodo.cancelECO not found"})"},
        {"POST", "/zenqo/vxq/Metodo/ECO/x", "", json, 500, R"({"error":"Server method Metodo.updateECO not found"})"},
        {"GET", "/zenqo/vxq/Metodo/%3Cscript%3E", "", "", 500,
         R"({"error":"Server method Metodo.\u003cscript\u003e not found"})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method + " " + c.path + " " + c.body);
        std::vector<std::string> headers;
        if (!c.contentType.empty()) headers.push_back(c.contentType);
        HttpReply r = s.send(c.method, c.path, c.body, headers);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.body, c.reply);
        // Holds for errors and JSON replies too. Since JSON goes out labelled as HTML, the next
        // test checks that markup in it is escaped.
        EXPECT_EQ(r.header("Content-Type"), "text/html; charset=ISO-8859-1");
    }
}

TEST(Dispatch, MarkupInJsonRepliesGoesOutEscapedAndReadsBackTheSame) {
    Embedded s;
    const std::string markup = "<img src=x onerror=alert(1)>";
    const std::string encoded = "%3Cimg%20src%3Dx%20onerror%3Dalert(1)%3E";
    struct Case {
        std::string path;
        // Picks the echoed text out of the parsed reply, which sits in a different place for a
        // result, a bare array and an error.
        std::function<std::string(const nlohmann::json&)> value;
    };
    const std::vector<Case> cases = {
        {"/zenqo/vxq/Metodo/ECO/" + encoded, [](const nlohmann::json& j) { return j["result"][1].get<std::string>(); }},
        {"/zenqo/vxq/Metodo/ARGS/" + encoded, [](const nlohmann::json& j) { return j[0].get<std::string>(); }},
        {"/zenqo/vxq/Metodo/" + encoded, [](const nlohmann::json& j) { return j["error"].get<std::string>(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        HttpReply r = s.send("GET", c.path);
        EXPECT_EQ(r.body.find_first_of("<>"), std::string::npos) << r.body;
        EXPECT_NE(r.body.find("\\u003cimg src=x onerror=alert(1)\\u003e"), std::string::npos) << r.body;
        // A search rather than an equality, because the error reply has other words around the
        // name.
        EXPECT_NE(c.value(nlohmann::json::parse(r.body)).find(markup), std::string::npos);
    }
    EXPECT_EQ(s.send("GET", "/zenqo/vxq/Metodo/FOLIO/A%3C1").body, "<Folio>A<1</Folio>")
        << "a reply that is no JSON stays";
}

TEST(Dispatch, JsonNestedBeyondTheLimitIsRefusedBeforeAnythingWalksIt) {
    Embedded s;
    // arrays(3) is "[[[]]]".
    auto arrays = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    const std::size_t limit = rest::kMaxJsonDepth;
    const std::string notJson = "Message content is not a valid JSON value.";
    // The object is level one and the _parameters array level two. So arrays(limit - 1) reaches
    // limit + 1 and is refused as invalid, while arrays(limit - 2) reaches exactly the limit, is
    // parsed, and fails only later, when an array cannot become a string. The status is 500 either
    // way; the message tells the two apart.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {arrays(100000), notJson},
        {std::string(100000, '['), notJson},
        {"{\"_parameters\":[\"x\"," + arrays(limit - 1) + "]}", notJson},
        {"{\"_parameters\":[\"x\"," + arrays(limit - 2) + "]}",
         "Cannot convert JSON value " + arrays(limit - 2) + " input into string"},
    };
    for (const auto& [body, error] : cases) {
        // Bodies run to 200000 characters, so a failure prints just the start.
        SCOPED_TRACE(body.substr(0, 40));
        HttpReply r = s.send("POST", "/zenqo/vxq/Metodo/TRES/a", body, {"Content-Type: application/json"});
        EXPECT_EQ(r.status, 500);
        EXPECT_EQ(nlohmann::json::parse(r.body)["error"], error);
    }
}

TEST(Dispatch, MethodContentTypeFollowsAsSecondHeaderAndBytesAreWindows1252) {
    Embedded s;
    HttpReply r = s.send("GET", "/zenqo/vxq/Metodo/TIPO");
    EXPECT_EQ(r.status, 200);
    // ñ is byte F1 and € is byte 80 in Windows-1252; 中 has no byte there and becomes a question
    // mark. The charset the method names does not change this.
    EXPECT_EQ(r.body, "{\"a\":\"\xF1\x80?\"}");
    EXPECT_EQ(r.headerValues("Content-Type"),
              (std::vector<std::string>{"text/html; charset=ISO-8859-1", "application/json; charset=utf-8"}));
}

TEST(Dispatch, SessionsAreReusedByHeaderOrQueryAndNewOtherwise) {
    Embedded s;
    HttpReply first = s.send("GET", "/zenqo/vxq/Metodo/CUENTA");
    const std::string id = sessionOf(first);
    ASSERT_FALSE(id.empty());
    EXPECT_EQ(first.body, R"({"result":[1]})");
    EXPECT_NE(first.header("Pragma").find(",dssessionexpires="), std::string::npos);
    EXPECT_EQ(s.send("GET", "/zenqo/vxq/Metodo/CUENTA", "", {"Pragma: dssession=" + id}).body, R"({"result":[2]})");
    EXPECT_EQ(s.send("GET", "/zenqo/vxq/Metodo/CUENTA?sid=" + id).body, R"({"result":[3]})");
    HttpReply fourth = s.send("GET", "/zenqo/vxq/Metodo/CUENTA?SESSIONID=" + id);
    EXPECT_EQ(fourth.body, R"({"result":[4]})");
    EXPECT_EQ(sessionOf(fourth), id);

    HttpReply other = s.send("GET", "/zenqo/vxq/Metodo/CUENTA");
    EXPECT_EQ(other.body, R"({"result":[1]})");
    EXPECT_NE(sessionOf(other), id);
    // Unlike an expired identifier, which gets 403 in the next test, an unknown one is simply
    // ignored.
    HttpReply foreign = s.send("GET", "/zenqo/vxq/Metodo/CUENTA", "", {"Pragma: dssession=123.456.789"});
    EXPECT_EQ(foreign.status, 200) << "an identifier never issued opens a new session";
    EXPECT_EQ(foreign.body, R"({"result":[1]})");
}

TEST(Dispatch, ExpiredSessionGets403) {
    Embedded s(std::chrono::milliseconds(1000));
    const std::string id = sessionOf(s.send("GET", "/zenqo/vxq/Metodo/CUENTA"));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(s.send("GET", "/zenqo/vxq/Metodo/CUENTA", "", {"Pragma: dssession=" + id}).body, R"({"result":[2]})");
    // Longer than the timeout even when counted from the call just made, so it doesn't matter
    // whether that call renewed the session.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    // The second round shows that the identifier is still known as expired: were it forgotten
    // after the first 403, it would count as never issued and open a new session with 200.
    for (int i = 0; i < 2; ++i) {
        HttpReply r = s.send("GET", "/zenqo/vxq/Metodo/CUENTA", "", {"Pragma: dssession=" + id});
        EXPECT_EQ(r.status, 403);
        EXPECT_EQ(r.body,
                  "{\"SessionExpired\":\"The specified session has expired due to inactivity or was an invalid "
                  "Session ID\"}");
    }
}

TEST(Dispatch, TwoCallsOfOneSessionRunAtOnce) {
    Embedded s;
    Gate g;
    gate = &g;
    const std::string id = sessionOf(s.send("GET", "/zenqo/vxq/Metodo/CUENTA"));
    // Needs its own thread, since the call does not return until the gate is released below.
    auto waiting = std::async(
        std::launch::async, [&] { return s.send("GET", "/zenqo/vxq/Metodo/ESPERA", "", {"Pragma: dssession=" + id}); });
    ASSERT_TRUE(g.waitInside(1));
    // Answers while ESPERA is still held, so a session does not queue its calls. The 2 proves it
    // reached the same object as the first call.
    EXPECT_EQ(s.send("GET", "/zenqo/vxq/Metodo/CUENTA", "", {"Pragma: dssession=" + id}).body, R"({"result":[2]})");
    g.release();
    // Waiting for the reply here also means the handler is done with g before the pointer is
    // cleared and g goes out of scope.
    EXPECT_EQ(waiting.get().body, R"({"result":["listo"]})");
    gate = nullptr;
}

TEST(Dispatch, The33rdConcurrentRequestIsRefused) {
    Embedded s;
    Gate g;
    gate = &g;
    std::vector<std::future<HttpReply>> held;
    for (int i = 0; i < 32; ++i)
        held.push_back(std::async(std::launch::async, [&] { return s.send("GET", "/zenqo/vxq/Metodo/ESPERA"); }));
    // All 32 must be inside their handlers first; otherwise the next request could take a free
    // place and succeed.
    ASSERT_TRUE(g.waitInside(32));
    // Asks for a plain page, which shows that the limit covers every request and not just method
    // calls.
    HttpReply refused = s.send("GET", "/");
    EXPECT_EQ(refused.status, 500);
    EXPECT_EQ(refused.body, "Maximum number of concurrent connections exceeded.  Please try again later");
    g.release();
    // Collects every held reply before the last request, which then has to find a place free
    // again.
    for (auto& f : held) EXPECT_EQ(f.get().status, 200);
    EXPECT_EQ(s.send("GET", "/").status, 200);
    gate = nullptr;
}
