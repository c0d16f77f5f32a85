// Segment decoding, argument values, the nesting limit of JSON, sessions and the JavaScript
// client of the REST layer.
#include <gtest/gtest.h>

#include <thread>

#include "platform/rest/js_proxy.h"
#include "platform/rest/json_limits.h"
#include "platform/rest/method_table.h"
#include "platform/rest/sessions.h"
#include "platform/rest/url.h"

// A broken escape loses only its "%" and the characters after it stay, so "%4" gives "4". "+" is
// not a blank here, unlike in form data. "%2F" yields a real slash, so a path must be split into
// segments before they are decoded. The pair D83D, DE00 makes 0x10000 + (0x3D << 10) + 0x200 =
// U+1F600, which is four bytes in UTF-8.
TEST(DecodeSegment, EscapesAndMalformedOnes) {
    const std::pair<const char*, const char*> cases[] = {
        {"abc", "abc"},
        {"a+b", "a+b"},
        {"%41%42", "AB"},
        {"%C3%B1", "\xC3\xB1"},                // UTF-8 bytes
        {"%u00F1", "\xC3\xB1"},                // one UTF-16 unit
        {"%uD83D%uDE00", "\xF0\x9F\x98\x80"},  // a surrogate pair
        {"%uD83Dx", "\xEF\xBF\xBDx"},          // a lone surrogate
        {"%zz", "zz"},                         // malformed: the "%" is dropped
        {"100%", "100"},
        {"%4", "4"},
        {"%u12", "u12"},
        {"%FF", "\xEF\xBF\xBD"},  // not UTF-8
        {"%2F%25", "/%"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(rest::decodeSegment(in), out) << in;
}

// Each offending byte gets its own U+FFFD, not each sequence: the three bytes of an encoded
// surrogate give three marks, and a sequence cut after two bytes gives two.
TEST(ValidUtf8, ReplacesMalformedSequences) {
    EXPECT_EQ(rest::toValidUtf8("ok \xE2\x82\xAC"), "ok \xE2\x82\xAC");
    EXPECT_EQ(rest::toValidUtf8("\xC0\xAF"), "\xEF\xBF\xBD\xEF\xBF\xBD");                  // overlong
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
    // The output argument "Error" is not counted, although it has a position and a name like the
    // rest.
    EXPECT_EQ(m.inputCount(), 4u);
    rest::Call call(m);
    // A text argument keeps its leading zeros; no conversion to a number takes place on the way.
    call.set(0, std::string("0012"));
    // Names match whatever their case, and the blank before the digits is ignored when the text
    // becomes an integer.
    call.set("numero", std::string(" 42"));
    call.set(2, std::string("2.5"));
    call.set(3, true);
    EXPECT_EQ(call.text("TEXTO"), "0012");
    EXPECT_EQ(call.integer(1), 42);
    EXPECT_EQ(call.number("Real"), 2.5);
    EXPECT_TRUE(call.boolean("Si"));
    // An output that nobody has set is null, and reading it as text gives an empty string instead
    // of an exception.
    EXPECT_TRUE(call.isNull("Error"));
    EXPECT_EQ(call.text("Error"), "");
    // A fraction is refused, not cut to 12, and so is a number above 2147483647, the largest
    // 32-bit integer. Bad values throw invalid_argument, while an unknown name or position throws
    // out_of_range.
    EXPECT_THROW(call.set(1, std::string("12.5")), std::invalid_argument);
    EXPECT_THROW(call.set(1, std::string("99999999999")), std::invalid_argument);
    EXPECT_THROW(call.text("Nada"), std::out_of_range);
    EXPECT_THROW(call.text(9), std::out_of_range);
    // As text, true is "-1" and not "1" or "true".
    EXPECT_EQ(std::get<std::string>(rest::convertValue(true, rest::ArgType::Text)), "-1");
    EXPECT_EQ(std::get<std::string>(rest::convertValue(false, rest::ArgType::Text)), "0");
    EXPECT_EQ(std::get<std::int64_t>(rest::convertValue(std::string("-7"), rest::ArgType::Int64)), -7);
}

TEST(JsonDepth, DeeperThanTheLimitIsToldWithoutWalkingTheValue) {
    auto nested = [](int depth, const std::string& open, const std::string& inner, const std::string& close) {
        std::string s;
        for (int i = 0; i < depth; ++i) s += open;
        s += inner;
        for (int i = 0; i < depth; ++i) s += close;
        return s;
    };
    const int limit = rest::kMaxJsonDepth;
    // The limit itself is still allowed and one level more is not, for arrays and objects alike.
    // Unclosed text is judged too, so the answer cannot depend on a complete document. Brackets
    // inside a string do not count, and an escaped quote does not end the string. Stray closing
    // brackets ahead of an array at the limit must not upset the count.
    const std::vector<std::pair<std::string, bool>> cases = {
        {nested(limit, "[", "1", "]"), false},
        {nested(limit + 1, "[", "", "]"), true},
        {nested(limit + 1, "{\"a\":", "null", "}"), true},
        {nested(100000, "[", "", "]"), true},
        {nested(100000, "[", "", ""), true},
        {"\"" + std::string(1000, '[') + "\"", false},
        {"[\"\\\"" + std::string(1000, '{') + "\"]", false},
        {std::string(1000, ']') + nested(limit, "[", "", "]"), false},
        {"", false},
    };
    // Only the first 40 characters are shown on failure, because some of these texts are 100000
    // characters or longer.
    for (const auto& [text, deep] : cases) EXPECT_EQ(rest::jsonNestedTooDeep(text), deep) << text.substr(0, 40);
}

TEST(Sessions, ExpireAndAreToldApartFromForeignIdentifiers) {
    rest::SessionStore store(std::chrono::milliseconds(1000));
    // An empty identifier asks for a new session, and the answer carries the identifier to use
    // from then on.
    auto opened = store.use("");
    ASSERT_EQ(opened.lookup, rest::SessionStore::Lookup::Opened);
    int made = 0;
    auto create = [&] {
        ++made;
        return std::make_shared<int>(1);
    };
    auto a = store.instance(opened.id, "Metodo", create);
    // The second request for a name returns the stored instance without calling create. "Metodo"
    // and "metodo" are separate names, which is why made is 2 at the end and not 1.
    EXPECT_EQ(store.instance(opened.id, "metodo", create), store.instance(opened.id, "metodo", create));
    EXPECT_EQ(store.use(opened.id).lookup, rest::SessionStore::Lookup::Found);
    // An identifier the store did not issue opens a new session and is not reported as expired.
    EXPECT_EQ(store.use("no-such-session").lookup, rest::SessionStore::Lookup::Opened);
    // The wait must be longer than the 1000 ms lifetime given to the store.
    std::this_thread::sleep_for(std::chrono::milliseconds(1600));
    store.use("");  // purges the expired ones
    EXPECT_EQ(store.use(opened.id).lookup, rest::SessionStore::Lookup::Expired);
    // The shared pointer held in a keeps the object alive after the store has dropped the session.
    EXPECT_EQ(*std::static_pointer_cast<int>(a), 1) << "an instance in use outlives its session";
    EXPECT_EQ(made, 2);
}

TEST(Sessions, OnlyIdentifiersIssuedHereExpireAndNoneCanBeMadeUp) {
    using Lookup = rest::SessionStore::Lookup;
    rest::SessionStore store(std::chrono::milliseconds(300));
    const std::string id = store.use("").id;
    const std::string later = store.use("").id;
    // An identifier ends in a check part after its last dot, and the forged ones below are built
    // by changing or swapping that part.
    const std::size_t dot = id.rfind('.');
    const std::string counterAndToken = id.substr(0, dot), check = id.substr(dot + 1);
    std::string altered = check;
    // The last character is replaced by one that is sure to differ: "1" becomes "2" and everything
    // else becomes "1".
    altered.back() = altered.back() == '1' ? '2' : '1';
    // The check is altered, replaced by "0", left out, lengthened, and finally taken from one
    // identifier and put on another. The last case shows that a check is valid only for the part
    // it was issued with.
    const std::vector<std::string> forged = {
        counterAndToken + "." + altered,
        counterAndToken + ".0",
        counterAndToken,
        counterAndToken + "." + check + "0",
        later.substr(0, later.rfind('.')) + "." + check,
    };
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    EXPECT_EQ(store.use(id).lookup, Lookup::Expired);
    EXPECT_EQ(store.use(later).lookup, Lookup::Expired);
    for (const std::string& f : forged) {
        const auto use = store.use(f);
        EXPECT_EQ(use.lookup, Lookup::Opened) << f;
        // The new session gets an identifier of its own; the one offered is not adopted.
        EXPECT_NE(use.id, f);
    }
}

TEST(Sessions, TheCountIsBoundedAndTheOneIdleLongestGoesFirst) {
    using Lookup = rest::SessionStore::Lookup;
    // With a lifetime of one hour nothing expires during the test, so a session can only go
    // because of the limit of 3.
    rest::SessionStore store(std::chrono::hours(1), 3);
    const std::string a = store.use("").id, b = store.use("").id, c = store.use("").id;
    // This use makes a the most recent, which leaves b idle longest when d needs a place.
    EXPECT_EQ(store.use(a).lookup, Lookup::Found);
    const std::string d = store.use("").id;
    EXPECT_EQ(store.size(), 3u);
    EXPECT_EQ(store.use(b).lookup, Lookup::Expired) << "dropped, and told apart from a foreign identifier";
    // All three are still there after b was asked for, so an Expired answer does not open a
    // replacement, which would have pushed one of them out.
    for (const std::string& kept : {a, c, d}) EXPECT_EQ(store.use(kept).lookup, Lookup::Found);
}

TEST(Sessions, ManyThatExpireTogetherAreDroppedAFewAtEachCall) {
    // The limit of 1000000 is far above the number opened, so sessions can only go by expiring.
    rest::SessionStore store(std::chrono::milliseconds(100), 1000000);
    for (int i = 0; i < 100000; ++i) store.use("");
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // The count is read here instead of assuming 100000, since the loop may outlast 100 ms and
    // some sessions may already have been dropped in it.
    const std::size_t expired = store.size();
    store.use("");
    // The call adds one session, so it may drop at most 17 old ones for this to hold.
    EXPECT_GE(store.size() + 16, expired) << "no single call pays for all of them";
    // Enough calls to clear everything if each drops 15 old sessions: for 100000 that is 6668
    // calls, and 6668 * 15 = 100020. What may remain is the session opened by each of these calls
    // and by the one before them.
    const std::size_t calls = expired / 15 + 2;
    for (std::size_t i = 0; i < calls; ++i) store.use("");
    EXPECT_LE(store.size(), calls + 1) << "yet they go faster than new ones come";
}

TEST(JsProxy, OneFunctionPerMethodWithItsVerb) {
    rest::ServerClass c;
    c.name = "Metodo";
    // The name decides the verb: "update" gives POST and "Accept" gives PUT, both cut from the
    // name that is called, and GET_CLIENTE is called whole with GET.
    c.methods = {{"GET_CLIENTE",
                  {rest::in("StrConexion"), rest::in("CLIENTE_ID", rest::ArgType::Integer), rest::out("Error")},
                  rest::ArgType::Text,
                  nullptr},
                 {"updatePEDIDOS",
                  {rest::in("StrConexion"), rest::in("Documento"), rest::out("Error")},
                  rest::ArgType::Text,
                  nullptr},
                 {"AcceptACTUALIZA_CLIENTE", {rest::in("StrConexion")}, rest::ArgType::Text, nullptr}};
    const std::string js = rest::generateJsProxy({c}, "zenqo", "vxq");
    EXPECT_NE(js.find("var ZqRestContext = \"/zenqo/vxq/\";"), std::string::npos);
    EXPECT_NE(js.find("function Metodo(connection) {"), std::string::npos);
    // The last number is the count of input arguments, 2 here. The output "Error" does not appear
    // in the parameter list, where callback comes after the inputs.
    EXPECT_NE(js.find("this.GET_CLIENTE = function(StrConexion, CLIENTE_ID, callback) {\n"
                      "    return this.executor.call(\"GET_CLIENTE\", \"GET\", arguments, 2);"),
              std::string::npos)
        << js;
    EXPECT_NE(js.find("this.executor.call(\"PEDIDOS\", \"POST\", arguments, 2);"), std::string::npos);
    EXPECT_NE(js.find("this.executor.call(\"ACTUALIZA_CLIENTE\", \"PUT\", arguments, 1);"), std::string::npos);
    // The variant that builds an address takes the same inputs but no callback.
    EXPECT_NE(js.find("this.GET_CLIENTE_URL = function(StrConexion, CLIENTE_ID) {"), std::string::npos);
    // The class list keeps the full method names, prefixes included, unlike the names passed to
    // call.
    EXPECT_NE(
        js.find("var ZqRestClasses = {\"Metodo\": [\"GET_CLIENTE\", \"updatePEDIDOS\", \"AcceptACTUALIZA_CLIENTE\"]};"),
        std::string::npos);
}
