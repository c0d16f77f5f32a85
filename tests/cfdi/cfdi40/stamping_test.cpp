// Stamping of sealed CFDI 4.0 invoices with the test provider on loopback, in two instances (the
// test and the production endpoint) under one CA, and the repository registration of stored
// documents. The sealed invoices are the demo's stamped 4.0 invoice without its stamp, put on a
// sales invoice's and a ticket invoice's folio-use rows.
#include <gtest/gtest.h>

#include <functional>
#include <regex>

#include "cfdi/common/errors.h"
#include "fixture.h"
#include "platform/text/encoding.h"
#include "support/stamping/stamping_provider.h"
#include "support/stamping/test_seal.h"

namespace {

using Engine = std::unique_ptr<cfdi40::TFacturaEFormV40>;

// The folio-use, sales and ticket queries are keyed by these document ids. Two case tables also
// spell them out as 16003 and 16502 inside SQL strings, so a change here has to be made there as
// well.
constexpr int kFacturaVe = 16003;  // FA0000002, sales
constexpr int kFacturaPv = 16502;  // FPM000001, point of sale
// The stamping failures expected below begin with this text, except a parse error. What follows
// differs by path: ": " and a reason, or "." and the UUID of an accepted answer.
const std::string kFallo = "Ocurrió un error al momento de timbrar la factura electrónica";
// With an empty provider message the expected failure is kFallo, then ": ,", then this text, so
// the comma stands right after the colon.
const std::string kCodigo702 = "Combinación de usuario/contraseña invalida (No Aplica para Superusuario).";

// Two things are shared by the whole suite: the two running providers and the sealed XML. SetUp
// puts the two invoices back before each test, but it does not clear the stamping history, the
// repository or the providers' lists of requests. Tests therefore compare counts with a value read
// beforehand instead of expecting fixed numbers.
class StampingTest : public cfdi40_test::EngineTest {
protected:
    // The order matters. The base suite comes first because world() is used here, the test
    // provider must exist before its CA can issue the second certificate, and configure() comes
    // last because it asks both providers for their host and port.
    static void SetUpTestSuite() {
        EngineTest::SetUpTestSuite();
        testsupport::StampingProviderOptions options;
        options.path = "/timbre4/timbrarV5";
        pruebas_ = std::make_unique<testsupport::ProviderWithCa>(options);
        // The same options serve the second provider with only the certificate, key and signer
        // replaced, so both endpoints answer on the same path and a client trusting the one CA
        // accepts both.
        const testsupport::KeyPair tls = pruebas_->ca().issueServer("pac-produccion");
        options.server.certFile = tls.certFile;
        options.server.keyFile = tls.keyFile;
        options.signer = pruebas_->provider().options().signer;
        produccion_ = std::make_unique<testsupport::StampingProvider>(options);
        // Read before any SetUp runs, since SetUp overwrites this very column with the result.
        sealed_ = testsupport::withoutStamp(world().value("SELECT XML FROM USOS_FOLIOS_FISCALES WHERE DOCTO_ID = " +
                                                          std::to_string(kFacturaVe) + " AND SISTEMA = 'VE'"));
        configure();
    }
    // The production provider goes first: its certificate and key were issued by the CA that
    // pruebas_ owns.
    static void TearDownTestSuite() {
        produccion_.reset();
        pruebas_.reset();
        EngineTest::TearDownTestSuite();
    }

    // Both invoices sealed and unstamped, as their writers leave them.
    void SetUp() override {
        // Both rows get the same XML, although it comes from the sales invoice. That is why the
        // ticket invoice is also expected to show folio FA2 after stamping.
        for (const auto& [sistema, id] : {std::pair{"VE", kFacturaVe}, std::pair{"PV", kFacturaPv}}) {
            const std::string where = " WHERE DOCTO_ID = " + std::to_string(id) + " AND SISTEMA = '" + sistema + "'";
            // Clearing CFDI_ID only unlinks the repository row of an earlier stamping; the row
            // itself stays and keeps counting in REPOSITORIO_CFDI.
            world().sql("UPDATE USOS_FOLIOS_FISCALES SET XML = '" + quoted(sealed_) +
                        "', UUID = NULL, CFDI_ID = NULL, PROV_CERT = NULL" + where);
        }
        // Back to 'N', so that an 'S' found later can only come from the stamping under test.
        world().sql("UPDATE DOCTOS_VE SET CFDI_CERTIFICADO = 'N' WHERE DOCTO_VE_ID = " + std::to_string(kFacturaVe));
        world().sql("UPDATE DOCTOS_PV SET CFDI_CERTIFICADO = 'N' WHERE DOCTO_PV_ID = " + std::to_string(kFacturaPv));
    }
    // Undoes what a failure case arranges: provider switches and the endpoints in the ini file.
    // Tests that loop over such cases call it by hand after each one.
    void TearDown() override {
        pruebas_->provider().setSwitches({});
        produccion_->setSwitches({});
        configure();
    }

    // Doubles apostrophes so the XML can stand inside an SQL literal: O'Neil becomes O''Neil.
    static std::string quoted(const std::string& text) {
        std::string out;
        for (char c : text) out += c == '\'' ? std::string("''") : std::string(1, c);
        return out;
    }
    // "Conexion.ini" with both endpoints (or those given) and the CA that signs them.
    static void configure(std::string pruebas = {}, std::string produccion = {}, std::string caFile = {}) {
        // An empty argument means the running provider's own value, so this helper cannot write a
        // configuration without a test host. The case that needs one calls writeConexionIni
        // directly.
        if (pruebas.empty()) pruebas = pruebas_->provider().hostAndPort();
        if (produccion.empty()) produccion = produccion_->hostAndPort();
        if (caFile.empty()) caFile = pruebas_->ca().caFile();
        world().writeConexionIni("PRUEBAS=" + pruebas + "\r\nCAFILE=" + caFile + "\r\n", produccion);
    }

    // TimbrarFac40 in an engine of its own, committed on success; the message on failure.
    static std::string stamp(int doctoId, const std::string& sisOrigen,
                             const std::string& url = "https://pruebas.pac.test",
                             const std::string& pass = "Pac-2024") {
        // On an exception the engine goes out of scope without a commit here. The history row that
        // some failures are expected to leave therefore cannot depend on this commit.
        Engine e = engine();
        std::string error;
        try {
            // These are EXPECTs, so a false result or a leftover error text fails the test, yet
            // the commit still runs and the caller still gets an empty string. The folio FA2 is
            // passed for both documents.
            EXPECT_TRUE(e->TimbrarFac40(doctoId, sisOrigen, url, "demo-pac", pass, "FA2", error));
            EXPECT_EQ(error, "");
            e->trTrans().commit();
            return {};
        } catch (const cfdi::CfdiError& failure) {
            // Only CfdiError becomes a message. Another kind of exception passes through and fails
            // the test.
            return failure.what();
        }
    }

    // The count stays text, so callers that expect one more row convert it with std::stoi first.
    static std::string count(const std::string& table) { return world().value("SELECT COUNT(*) FROM " + table); }
    // The column is pasted into the SELECT list, so an expression works too, such as
    // COALESCE(UUID, '-') to tell NULL from an empty text.
    static std::string folioUse(int id, const std::string& sistema, const std::string& column) {
        return world().value("SELECT " + column + " FROM USOS_FOLIOS_FISCALES WHERE DOCTO_ID = " + std::to_string(id) +
                             " AND SISTEMA = '" + sistema + "'");
    }

    // The id is pasted in without quotes and must be a number; an empty CFDI_ID would leave the
    // statement incomplete. The column may be a quoted name or a condition, such as DESCUENTO IS
    // NULL.
    static std::string repositoryRow(const std::string& cfdiId, const std::string& column) {
        return world().value("SELECT " + column + " FROM REPOSITORIO_CFDI WHERE CFDI_ID = " + cfdiId);
    }

    // Static because GoogleTest builds a new fixture object for each test, while the servers and
    // the sealed text must outlive them.
    static inline std::unique_ptr<testsupport::ProviderWithCa> pruebas_;
    static inline std::unique_ptr<testsupport::StampingProvider> produccion_;
    static inline std::string sealed_;
};

TEST_F(StampingTest, StampsASalesAndATicketInvoice) {
    struct Case {
        int id;
        const char* sisOrigen;
        const char* sistema;
        const char* flagTable;
        const char* flagKey;
        // A whole query for the flag of the document that is not being stamped; it must still read
        // 'N' afterwards.
        const char* otherFlag;
    } cases[] = {
        {kFacturaVe, "RE", "VE", "DOCTOS_VE", "DOCTO_VE_ID",
         "SELECT CFDI_CERTIFICADO FROM DOCTOS_PV WHERE DOCTO_PV_ID = 16502"},
        {kFacturaPv, "VM", "PV", "DOCTOS_PV", "DOCTO_PV_ID",
         "SELECT CFDI_CERTIFICADO FROM DOCTOS_VE WHERE DOCTO_VE_ID = 16003"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sisOrigen);
        // Needed again inside the loop: the first case leaves the sales invoice flagged 'S', and
        // the second expects to find 'N' there.
        SetUp();
        const int history = std::stoi(count("ZQFACTURA_HIST_TIMBRES"));
        ASSERT_EQ(stamp(c.id, c.sisOrigen), "");
        // The provider's own record of what it just answered is the reference for the stored XML
        // and UUID below.
        const testsupport::StampingAnswer answer = pruebas_->provider().answers().back();
        ASSERT_EQ(answer.code, "000");

        EXPECT_EQ(count("ZQFACTURA_HIST_TIMBRES"), std::to_string(history + 1));
        // Descending id with ROWS 1 picks the newest history row, the one this stamping added.
        EXPECT_EQ(world().value("SELECT FOLIO FROM ZQFACTURA_HIST_TIMBRES ORDER BY HIST_TIMBRE_ID DESC ROWS 1"), "FA2");
        EXPECT_EQ(world().value("SELECT XML FROM ZQFACTURA_HIST_TIMBRES ORDER BY HIST_TIMBRE_ID DESC ROWS 1"), sealed_);
        // The history holds the answer's bytes, read back here as Latin-1 characters, one per byte.
        EXPECT_EQ(text::utf8ToLatin1(world().value(
                      "SELECT XML_TIMBRE_RECIBIDO FROM ZQFACTURA_HIST_TIMBRES ORDER BY HIST_TIMBRE_ID DESC ROWS 1")),
                  answer.body);

        // The folio-use row now holds the stamped answer in place of the sealed text, which
        // remains in the history row checked above.
        EXPECT_EQ(folioUse(c.id, c.sistema, "XML"), answer.body);
        EXPECT_EQ(folioUse(c.id, c.sistema, "UUID"), answer.uuid);
        EXPECT_EQ(folioUse(c.id, c.sistema, "PROV_CERT"), "CDIGITAL");
        // Only the length is checked, because the moment differs on each run: 19 characters, as in
        // 2022-03-07T10:00:00.
        EXPECT_EQ(folioUse(c.id, c.sistema, "FECHA_HORA_TIMBRADO").size(), 19u);
        // CFDI_ID links the folio-use row to its repository row, so reading through it also proves
        // that the link was written.
        const std::string cfdiId = folioUse(c.id, c.sistema, "CFDI_ID");
        auto repository = [&](const std::string& column) { return repositoryRow(cfdiId, column); };
        EXPECT_EQ(repository("UUID"), answer.uuid);
        EXPECT_EQ(repository("\"VERSION\""), "4.0");
        EXPECT_EQ(repository("FOLIO"), "FA2");
        EXPECT_EQ(repository("XML"), answer.body);
        // Here Factura and the folio are joined. InsertaAdd, tested below, puts an underscore
        // between them.
        EXPECT_EQ(repository("NOM_ARCH"), "LAO970423PX5_FacturaFA2_20231020.xml");
        EXPECT_EQ(repository("TIPO_CAMBIO"), "1");
        EXPECT_EQ(repository("USO_CFDI"), "G01");
        EXPECT_EQ(repository("REGIMEN_FISCAL_EMISOR"), "601");
        EXPECT_EQ(repository("SELLO_VALIDADO"), "M");
        EXPECT_EQ(world().value(std::string("SELECT CFDI_CERTIFICADO FROM ") + c.flagTable + " WHERE " + c.flagKey +
                                " = " + std::to_string(c.id)),
                  "S");
        EXPECT_EQ(world().value(c.otherFlag), "N");
    }
}

TEST_F(StampingTest, TheAddressChoosesTheEndpoint) {
    struct Case {
        const char* url;
        // True when the request must reach the test provider, false when it must reach the
        // production one.
        bool pruebas;
    } cases[] = {
        {"https://pruebas.pac.test/timbre4", true},
        {"HTTPS://TIMBRADO-PRUEBAS.PAC.TEST", true},
        {"https://Pruebas.pac.test", false},
        {"https://timbrado.pac.test", false},
        {"", false},
    };
    // The cases fix the match: "pruebas" counts in all lower or all upper case, but "Pruebas" does
    // not and goes to production, as does an empty address.
    for (const Case& c : cases) {
        SetUp();
        // Both lists keep growing through the suite, so the sizes are taken just before the call.
        const std::size_t test = pruebas_->provider().received().size();
        const std::size_t production = produccion_->received().size();
        EXPECT_EQ(stamp(kFacturaVe, "PE", c.url), "") << c.url;
        // Both sides are counted, so a request sent to the wrong endpoint, or to both, is noticed.
        EXPECT_EQ(pruebas_->provider().received().size(), test + (c.pruebas ? 1 : 0)) << c.url;
        EXPECT_EQ(produccion_->received().size(), production + (c.pruebas ? 0 : 1)) << c.url;
    }
}

TEST_F(StampingTest, SendsTheCredentialLinesExactlyWithAnEmptyPassword) {
    const std::string failure = stamp(kFacturaVe, "RE", "pruebas", "");
    // The refusal has to be checked along with the request: the exchange did take place, which
    // makes the last received request the one to inspect.
    EXPECT_EQ(failure, kFallo + ": ," + kCodigo702);
    const testsupport::ReceivedRequest request = pruebas_->provider().received().back();
    EXPECT_EQ(request.target, "/timbre4/timbrarV5");
    EXPECT_EQ(request.body, sealed_);
    int usrws = 0, pwdws = 0;
    // Raw header lines are compared, since a parsed header could hide a missing line or an added
    // space. The rfind at position 0 is a prefix test.
    for (const std::string& line : request.headerLines) {
        if (line.rfind("usrws", 0) == 0) {
            EXPECT_EQ(line, "usrws:demo-pac");
            ++usrws;
        }
        if (line.rfind("pwdws", 0) == 0) {
            EXPECT_EQ(line, "pwdws:");
            ++pwdws;
        }
    }
    // Without the counts the loop would also pass if a header were missing altogether or sent
    // twice.
    EXPECT_EQ(usrws, 1);
    EXPECT_EQ(pwdws, 1);
}

TEST_F(StampingTest, CredentialsGoOnlyToTheHostPostedTo) {
    // The test endpoint sends the client on to another host (the production one, by name).
    pruebas_->provider().setSwitches(
        {.redirectTo = "https://localhost:" + std::to_string(produccion_->port()) + "/timbre4/timbrarV5"});
    // A request arriving at the production provider can only come from the redirect, because the
    // default address of stamp() selects the test endpoint.
    const std::size_t production = produccion_->received().size();
    // The second host gets no credentials and so answers as it does to a wrong password. This
    // refusal is the expected end of the exchange.
    EXPECT_EQ(stamp(kFacturaVe, "RE"), kFallo + ": ," + kCodigo702);
    // An ASSERT, because without a new request back() would return one from an earlier test.
    ASSERT_EQ(produccion_->received().size(), production + 1);
    const testsupport::ReceivedRequest followed = produccion_->received().back();
    EXPECT_FALSE(followed.hasHeader("usrws"));
    EXPECT_FALSE(followed.hasHeader("pwdws"));
    // The invoice itself is still posted to the second host; only the two credential headers are
    // dropped.
    EXPECT_EQ(followed.body, sealed_);
}

TEST_F(StampingTest, FailuresLeaveTheInvoiceUnstamped) {
    // This provider has a CA of its own, while configure() goes on naming the CA of pruebas_, so
    // its certificate does not verify.
    testsupport::ProviderWithCa stranger({.path = "/timbre4/timbrarV5"});
    testsupport::StampingProviderOptions old;
    old.path = "/timbre4/timbrarV5";
    // Issued by the accepted CA, so that the protocol version is the only thing wrong with this
    // server.
    const testsupport::KeyPair tls = pruebas_->ca().issueServer("pac-tls11");
    old.server = {tls.certFile, tls.keyFile, true};
    old.signer = pruebas_->provider().options().signer;
    testsupport::StampingProvider tls11(old);
    const std::string httpTarget = "http://127.0.0.1:" + std::to_string(produccion_->port()) + "/timbre4/timbrarV5";

    struct Case {
        const char* name;
        // Runs after SetUp and before the stamping. Some of these functions capture the local
        // servers and the target by reference, so they must not outlive this test.
        std::function<void()> arrange;
        std::string expectedStart;  // the message begins so
        bool recorded;              // the answer was accepted and is on record
    } cases[] = {
        {"702", [] { pruebas_->provider().setSwitches({.code = "702", .message = ""}); }, kFallo + ": ," + kCodigo702,
         false},
        {"empty body", [] { pruebas_->provider().setSwitches({.emptyBody = true}); }, kFallo + ".", true},
        {"not XML", [] { pruebas_->provider().setSwitches({.notXml = true}); }, "XML parse error: ", true},
        {"no stamp", [] { pruebas_->provider().setSwitches({.noStamp = true}); }, kFallo + ".", true},
        {"untrusted certificate", [&] { configure(stranger.provider().hostAndPort()); }, kFallo + ": ", false},
        {"TLS 1.1 only", [&] { configure(tls11.hostAndPort()); }, kFallo + ": ", false},
        {"redirect to http", [&] { pruebas_->provider().setSwitches({.redirectTo = httpTarget}); }, kFallo + ": ",
         false},
        {"no test host",
         [] { world().writeConexionIni("CAFILE=" + pruebas_->ca().caFile() + "\r\n", produccion_->hostAndPort()); },
         kFallo + ": No se ha configurado correctamente (Datos de timbrado).,", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Earlier cases may have changed the rows; the counts are read after this and before the
        // arrangement.
        SetUp();
        const std::string history = count("ZQFACTURA_HIST_TIMBRES");
        const std::string repository = count("REPOSITORIO_CFDI");
        c.arrange();
        const std::string failure = stamp(kFacturaVe, "RE");
        // Only the beginning is compared, because transport and parser errors end in text that the
        // test does not fix.
        EXPECT_EQ(failure.substr(0, c.expectedStart.size()), c.expectedStart) << failure;
        // Where the provider gave no new answer this is an older UUID or empty. That does no harm,
        // as it is used only in the recorded cases.
        const std::string uuid =
            pruebas_->provider().answers().empty() ? "" : pruebas_->provider().answers().back().uuid;
        const std::string kept =
            " El proveedor de timbrado aceptó la factura con el UUID " + uuid +
            "; su respuesta quedó registrada en el historial de timbrado (ZQFACTURA_HIST_TIMBRES).";
        // Picks "empty body" and "no stamp", whose whole message is known. The 702 text ends in a
        // period too, so the recorded test is needed to keep it out. The kept text starts with a
        // space, so two spaces follow the asterisks.
        if (c.expectedStart.back() == '.' && c.recorded) {
            EXPECT_EQ(failure, kFallo + "." + uuid + " ** " + kept);
        }
        if (c.recorded) {
            EXPECT_TRUE(failure.ends_with(kept)) << failure;
        }
        // An accepted answer stays in the history even though the invoice remains unstamped; a
        // refused or failed exchange adds no row.
        EXPECT_EQ(count("ZQFACTURA_HIST_TIMBRES"), c.recorded ? std::to_string(std::stoi(history) + 1) : history);
        EXPECT_EQ(count("REPOSITORIO_CFDI"), repository);
        EXPECT_EQ(folioUse(kFacturaVe, "VE", "XML"), sealed_);
        // SetUp stored NULL, which value() gives back as an empty text.
        EXPECT_EQ(folioUse(kFacturaVe, "VE", "UUID"), "");
        EXPECT_EQ(world().value("SELECT CFDI_CERTIFICADO FROM DOCTOS_VE WHERE DOCTO_VE_ID = 16003"), "N");
        // Without this, "redirect to http" would set its switch on the test provider while the ini
        // file still named the TLS 1.1 server of the case before.
        TearDown();
    }
}

TEST_F(StampingTest, AnUnknownOriginSendsNothing) {
    const std::size_t test = pruebas_->provider().received().size();
    const std::size_t production = produccion_->received().size();
    // VE is a value of the SISTEMA column, not an origin. The origins stamped in these tests are
    // RE, PE and VM.
    EXPECT_EQ(stamp(kFacturaVe, "VE"), "El sistema de origen VE no es válido.");
    // The empty origin leaves two spaces in a row in the message.
    EXPECT_EQ(stamp(kFacturaVe, ""), "El sistema de origen  no es válido.");
    EXPECT_EQ(pruebas_->provider().received().size(), test);
    EXPECT_EQ(produccion_->received().size(), production);
}

TEST_F(StampingTest, RepositoryRowOfAStampedDocumentKeepsItsText) {
    // A stamped answer without TipoCambio, Descuento and CondicionesDePago.
    ASSERT_EQ(stamp(kFacturaVe, "RE"), "");
    // The pattern takes the leading space along with the attribute, and [^"]* stops at the closing
    // quote, so the neighbouring attributes stay whole.
    const std::string stamped =
        std::regex_replace(folioUse(kFacturaVe, "VE", "XML"), std::regex(" CondicionesDePago=\"[^\"]*\""), "");
    Engine e = engine();
    xml::Document doc;
    doc.LoadFromXML(stamped);
    std::string error;
    // Returns the id of the new repository row, or 0 with the reason in error, as the last part of
    // this test shows.
    const int id = e->InsertaRepositorio40(doc, 5, error);
    ASSERT_GT(id, 0) << error;
    // The checks read through world() and not through this engine, so the row has to be committed
    // first.
    e->trTrans().commit();
    auto repository = [&](const std::string& column) { return repositoryRow(std::to_string(id), column); };
    // The document's own text; reading it added nothing.
    EXPECT_EQ(repository("XML"), doc.GetXML());
    EXPECT_EQ(doc.GetXML().find("CondicionesDePago"), std::string::npos);
    EXPECT_EQ(doc.GetXML().find("Descuento"), std::string::npos);
    EXPECT_EQ(repository("TIPO_CAMBIO"), "1");
    // Asks for NULL itself, since a plain read would show an empty text either way.
    EXPECT_EQ(repository("DESCUENTO IS NULL"), "True");
    EXPECT_EQ(repository("CONDICIONES_PAGO"), "");
    EXPECT_EQ(repository("SUBTOTAL"), "2046");

    // An RFC of 20 characters, where a real one has 12 or 13, makes the insert fail. The failure
    // comes back as 0 and a message, not as an exception.
    doc.LoadFromXML("<Comprobante><Receptor Rfc=\"" + std::string(20, 'X') + "\"/></Comprobante>");
    EXPECT_EQ(e->InsertaRepositorio40(doc, 5, error), 0);
    EXPECT_EQ(error.rfind("Error al inserta repositorio 4.0: - ", 0), 0u) << error;
}

TEST_F(StampingTest, InsertaAddRegistersAStoredDocument) {
    struct Case {
        const char* tipo;
        const char* expected;
    } cases[] = {{"I", "I"}, {"E", "E"}, {"T", "E"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tipo);
        // The inner call sets the type and the outer one the date; the date then shows up as
        // 20220307 in the file name and as 07/03/2022 in FECHA.
        const std::string xml = testsupport::setAttribute(
            testsupport::setAttribute(sealed_, "TipoDeComprobante", c.tipo), "Fecha", "2022-03-07T10:00:00");
        world().sql("UPDATE USOS_FOLIOS_FISCALES SET XML = '" + quoted(xml) +
                    "' WHERE DOCTO_ID = 16003 AND SISTEMA = 'VE'");
        Engine e = engine();
        // An empty result means success; otherwise the text is the reason. The caller commits.
        ASSERT_EQ(e->InsertaAdd(kFacturaVe, "VE"), "");
        e->trTrans().commit();
        const std::string id = folioUse(kFacturaVe, "VE", "CFDI_ID");
        auto repository = [&](const std::string& column) { return repositoryRow(id, column); };
        EXPECT_EQ(repository("TIPO_COMPROBANTE"), c.expected);
        EXPECT_EQ(repository("NOM_ARCH"), "EKU9003173C9_Factura_FA2_20220307.xml");
        EXPECT_EQ(repository("FECHA"), "07/03/2022");
        EXPECT_EQ(repository("RFC"), "EKU9003173C9");
        EXPECT_EQ(repository("\"VERSION\""), "4.0");
        EXPECT_EQ(repository("USUARIO_CREADOR"), "SYSDBA");
        EXPECT_EQ(repository("XML"), xml);
    }
}

TEST_F(StampingTest, InsertaAddFailuresWriteNothing) {
    Engine e = engine();
    // The invoice exists only under VE, so asking for it under PV finds no XML, just as an unknown
    // id does.
    EXPECT_EQ(e->InsertaAdd(kFacturaVe, "PV"), "No se encontró el XML.");
    EXPECT_EQ(e->InsertaAdd(999999, "VE"), "No se encontró el XML.");

    // The link fails after the repository row is written: the row goes too.
    const std::string repository = count("REPOSITORIO_CFDI");
    // Created before the trigger that names it, and dropped after it.
    world().sql("CREATE EXCEPTION ZQ_TEST_NO_LINK 'sin enlace'");
    // IS DISTINCT FROM is needed because SetUp leaves CFDI_ID as NULL: with <> the comparison
    // would yield NULL and the trigger would not raise.
    world().sql(
        "CREATE TRIGGER ZQ_TEST_NO_LINK FOR USOS_FOLIOS_FISCALES BEFORE UPDATE AS BEGIN "
        "IF (NEW.CFDI_ID IS DISTINCT FROM OLD.CFDI_ID) THEN EXCEPTION ZQ_TEST_NO_LINK; END");
    Engine failing = engine();
    const std::string reason = failing->InsertaAdd(kFacturaVe, "VE");
    // An EXPECT and not an ASSERT, so that the trigger and the exception are dropped even if this
    // check fails.
    EXPECT_NE(reason.find("sin enlace"), std::string::npos) << reason;
    // The commit is the point of the test: a repository row left behind in the transaction would
    // become permanent here and raise the count below.
    failing->trTrans().commit();
    world().sql("DROP TRIGGER ZQ_TEST_NO_LINK");
    world().sql("DROP EXCEPTION ZQ_TEST_NO_LINK");
    EXPECT_EQ(count("REPOSITORIO_CFDI"), repository);
}

}  // namespace

namespace {

// A document without its sealed XML is refused before the exchange: the provider gets nothing.
TEST_F(StampingTest, AnInvoiceWithoutItsSealedXmlIsNotSent) {
    world().sql("UPDATE USOS_FOLIOS_FISCALES SET XML = NULL WHERE DOCTO_ID = " + std::to_string(kFacturaVe) +
                " AND SISTEMA = 'VE'");
    // The sum of both providers is enough, since neither may receive a request.
    const std::size_t asked = pruebas_->provider().received().size() + produccion_->received().size();
    const std::string history = count("ZQFACTURA_HIST_TIMBRES");
    EXPECT_EQ(stamp(kFacturaVe, "RE"),
              kFallo + ": la factura no tiene XML sellado guardado; no se envió al proveedor de timbrado.");
    EXPECT_EQ(pruebas_->provider().received().size() + produccion_->received().size(), asked);
    EXPECT_EQ(count("ZQFACTURA_HIST_TIMBRES"), history);
    // COALESCE turns NULL into '-', which tells a UUID that was not written from one written as an
    // empty text.
    EXPECT_EQ(folioUse(kFacturaVe, "VE", "COALESCE(UUID, '-')"), "-");
}

}  // namespace
