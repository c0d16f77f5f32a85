// Segment decoding, argument values, sessions and the JavaScript client of the REST layer.
#include <gtest/gtest.h>

#include <thread>

#include "platform/rest/js_proxy.h"
#include "platform/rest/method_table.h"
#include "platform/rest/sessions.h"
#include "platform/rest/url.h"

TEST(DecodeSegment, EscapesAndMalformedOnes) {
    const std::pair<const char*, const char*> cases[] = {
        {"abc", "abc"},
        {"a+b", "a+b"},
        {"%41%42", "AB"},
        {"%C3%B1", "\xC3\xB1"},                 // UTF-8 bytes
        {"%u00F1", "\xC3\xB1"},                 // one UTF-16 unit
        {"%uD83D%uDE00", "\xF0\x9F\x98\x80"},   // a surrogate pair
        {"%uD83Dx", "\xEF\xBF\xBDx"},           // a lone surrogate
        {"%zz", "zz"},                          // malformed: the "%" is dropped
        {"100%", "100"},
        {"%4", "4"},
        {"%u12", "u12"},
        {"%FF", "\xEF\xBF\xBD"},                // not UTF-8
        {"%2F%25", "/%"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(rest::decodeSegment(in), out) << in;
}

TEST(ValidUtf8, ReplacesMalformedSequences) {
    EXPECT_EQ(rest::toValidUtf8("ok \xE2\x82\xAC"), "ok \xE2\x82\xAC");
    EXPECT_EQ(rest::toValidUtf8("\xC0\xAF"), "\xEF\xBF\xBD\xEF\xBF\xBD");       // overlong
    EXPECT_EQ(rest::toValidUtf8("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");  // surrogate
    EXPECT_EQ(rest::toValidUtf8("a\xE2\x82"), "a\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(JsonQuote, EscapesQuotesBackslashesAndControls) {
    EXPECT_EQ(rest::jsonQuote("a\"b\\c\n\x01"), "\"a\\\"b\\\\c\\n\\u0001\"");
}

TEST(Call, ValuesByPositionAndNameAndTheirConversions) {
    rest::MethodSpec m;
    m.name = "M";
    m.args = {rest::in("Texto"), rest::in("Numero", rest::ArgType::Integer), rest::in("Real", rest::ArgType::Double),
              rest::in("Si", rest::ArgType::Boolean), rest::out("Error")};
    m.result = rest::ArgType::Text;
    EXPECT_EQ(m.inputCount(), 4u);
    rest::Call call(m);
    call.set(0, std::string("0012"));
    call.set("numero", std::string(" 42"));
    call.set(2, std::string("2.5"));
    call.set(3, true);
    EXPECT_EQ(call.text("TEXTO"), "0012");
    EXPECT_EQ(call.integer(1), 42);
    EXPECT_EQ(call.number("Real"), 2.5);
    EXPECT_TRUE(call.boolean("Si"));
    EXPECT_TRUE(call.isNull("Error"));
    EXPECT_EQ(call.text("Error"), "");
    EXPECT_THROW(call.set(1, std::string("12.5")), std::invalid_argument);
    EXPECT_THROW(call.set(1, std::string("99999999999")), std::invalid_argument);
    EXPECT_THROW(call.text("Nada"), std::out_of_range);
    EXPECT_THROW(call.text(9), std::out_of_range);
    EXPECT_EQ(std::get<std::string>(rest::convertValue(true, rest::ArgType::Text)), "-1");
    EXPECT_EQ(std::get<std::string>(rest::convertValue(false, rest::ArgType::Text)), "0");
    EXPECT_EQ(std::get<std::int64_t>(rest::convertValue(std::string("-7"), rest::ArgType::Int64)), -7);
}

TEST(Sessions, ExpireAndAreToldApartFromForeignIdentifiers) {
    rest::SessionStore store(std::chrono::milliseconds(1000));
    auto opened = store.use("");
    ASSERT_EQ(opened.lookup, rest::SessionStore::Lookup::Opened);
    int made = 0;
    auto create = [&] {
        ++made;
        return std::make_shared<int>(1);
    };
    auto a = store.instance(opened.id, "Metodo", create);
    EXPECT_EQ(store.instance(opened.id, "metodo", create), store.instance(opened.id, "metodo", create));
    EXPECT_EQ(store.use(opened.id).lookup, rest::SessionStore::Lookup::Found);
    EXPECT_EQ(store.use("no-such-session").lookup, rest::SessionStore::Lookup::Opened);
    std::this_thread::sleep_for(std::chrono::milliseconds(1600));
    store.use("");  // purges the expired ones
    EXPECT_EQ(store.use(opened.id).lookup, rest::SessionStore::Lookup::Expired);
    EXPECT_EQ(*std::static_pointer_cast<int>(a), 1) << "an instance in use outlives its session";
    EXPECT_EQ(made, 2);
}

TEST(JsProxy, OneFunctionPerMethodWithItsVerb) {
    rest::ServerClass c;
    c.name = "Metodo";
    c.methods = {{"GET_CLIENTE", {rest::in("StrConexion"), rest::in("CLIENTE_ID", rest::ArgType::Integer), rest::out("Error")},
                  rest::ArgType::Text, nullptr},
                 {"updatePEDIDOS", {rest::in("StrConexion"), rest::in("Documento"), rest::out("Error")}, rest::ArgType::Text, nullptr},
                 {"AcceptACTUALIZA_CLIENTE", {rest::in("StrConexion")}, rest::ArgType::Text, nullptr}};
    const std::string js = rest::generateJsProxy({c}, "zenqo", "vxq");
    EXPECT_NE(js.find("var ZqRestContext = \"/zenqo/vxq/\";"), std::string::npos);
    EXPECT_NE(js.find("function Metodo(connection) {"), std::string::npos);
    EXPECT_NE(js.find("this.GET_CLIENTE = function(StrConexion, CLIENTE_ID, callback) {\n"
                      "    return this.executor.execute(\"GET_CLIENTE\", \"GET\", [StrConexion, CLIENTE_ID], callback);"),
              std::string::npos)
        << js;
    EXPECT_NE(js.find("this.executor.execute(\"PEDIDOS\", \"POST\", [StrConexion, Documento], callback);"), std::string::npos);
    EXPECT_NE(js.find("this.executor.execute(\"ACTUALIZA_CLIENTE\", \"PUT\", [StrConexion], callback);"), std::string::npos);
    EXPECT_NE(js.find("this.GET_CLIENTE_URL = function(StrConexion, CLIENTE_ID) {"), std::string::npos);
    EXPECT_NE(js.find("var ZqRestClasses = {\"Metodo\": [\"GET_CLIENTE\", \"updatePEDIDOS\", \"AcceptACTUALIZA_CLIENTE\"]};"),
              std::string::npos);
}
