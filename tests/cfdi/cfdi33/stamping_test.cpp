/*
 * Stamps a sealed CFDI 3.3 invoice through cfdi33::TimbrarFac33 against a test database and a
 * loopback provider, then checks what was sent, stored and reported. SetUp points an ini file at
 * the provider and commits a sealed XML; a test then sets the provider's switches, calls stamp()
 * or stampFailure(), and reads the result with committed(). That helper uses a connection of its
 * own, so a successful stamp has to be committed before it is checked, while a history row seen
 * after stampFailure() has outlived a rollback. The provider is shared by the suite and the
 * database is not.
 */
#include <gtest/gtest.h>

#include <pugixml.hpp>

#include <memory>
#include <regex>

#include "cfdi/cfdi33/stamping.h"
#include "cfdi/common/errors.h"
#include "cfdi/common/stamping_codes.h"
#include "platform/text/encoding.h"

#include <fstream>
#include "support/files.h"
#include "support/stamping/stamping_provider.h"
#include "support/stamping/test_seal.h"
#include "support/test_database.h"

namespace {

using testsupport::StampingSwitches;

// The folio-use row of this document is USO_FOLIO_ID 30912: SetUp writes it through DOCTO_ID
// 30008, and the tests read it back by that other key.
constexpr int kInvoice = 30008;  // F00000002, whose folio-use row holds no XML yet
// Start of most failure messages expected below; a repository row that cannot be inserted is
// reported with a text of its own instead.
const std::string kFallo = "Ocurrió un error al momento de timbrar la factura electrónica";

// Each test stamps demo invoice F00000002 of a fresh database with a provider on loopback.
class TimbrarFac33Test : public ::testing::Test {
protected:
    // Built once for the suite, so the provider may still hold answers and requests of earlier
    // tests. That is why the tests look at back(), or compare a count with one taken just before,
    // and do not expect absolute numbers from it.
    static void SetUpTestSuite() {
        peer_ = std::make_unique<testsupport::ProviderWithCa>();
        seal_ = std::make_unique<testsupport::TestSeal>();
    }
    static void TearDownTestSuite() { peer_.reset(); }

    // The order matters: the transaction needs the connection, configure() needs the folder, and
    // run() needs a started transaction. The connection uses ISO8859_1, unlike the one committed()
    // opens, so text stored here and read there crosses a character set conversion.
    void SetUp() override {
        database_ = std::make_unique<zq::test::TestDatabase>();
        connection_ = std::make_unique<db::Connection>(database_->connect("ISO8859_1"));
        transaction_ = std::make_unique<db::Transaction>(*connection_);
        transaction_->start();
        folder_ = std::make_unique<zq::test::TempDir>("zq-program");
        // The provider's host and port come from the running peer, and the CA file belongs to that
        // same peer, so this line cannot be replaced by a fixed text.
        configure("[TIMBRADO]\r\nPRODUCCION=" + peer_->provider().hostAndPort() + "\r\nCAFILE=" + peer_->ca().caFile() +
                  "\r\n");
        // The sealed invoice as the invoice writer leaves it, with an accented receiver.
        sealed_ = seal_->invoice([](std::string x) {
            // Serie F and Folio 2 match the "F2" that stamp() and stampFailure() pass, the key
            // under which the history rows are looked up.
            x = testsupport::setAttribute(x, "Serie", "F");
            x = testsupport::setAttribute(x, "Folio", "2");
            // The Í takes two bytes in UTF-8 and one in Latin-1, so a missing or doubled
            // conversion shows up when the sent body or the stored name is compared.
            return std::regex_replace(x, std::regex("DAY INTERNATIONAL DE MEXICO SA DE CV"), "PAPELERÍA DEL SOTANO");
        });
        run("UPDATE USOS_FOLIOS_FISCALES SET XML = :XML WHERE DOCTO_ID = 30008 AND SISTEMA = 'VE'", sealed_);
        // Without this commit the rollback in stampFailure() would also undo the sealed XML, and
        // committed() could not see it. The start that follows leaves a transaction open for the
        // test.
        transaction_->commit();
        transaction_->start();
    }
    // The provider outlives the test, so a forced code or stall left in place would reach the next
    // one.
    void TearDown() override { peer_->provider().setSwitches({}); }

    // Replaces the whole file, so a test can take the provider's settings away by writing another
    // section. Binary mode keeps each "\r\n" as written on every platform.
    void configure(const std::string& ini) const {
        std::ofstream(folder_->file("Conexion.ini"), std::ios::binary) << ini;
    }
    // Takes the blob as UTF-8 and converts it for the ISO8859_1 connection. It is bound only if
    // the statement has an :XML parameter, so plain SQL goes through the same helper. Nothing is
    // committed here: the caller does that when another connection has to see the change.
    void run(const std::string& sql, const std::string& blob = {}) {
        db::Statement q(*transaction_);
        q.add(sql);
        if (q.hasParam("XML")) q.setBlob("XML", text::utf8ToLatin1(blob));
        q.execute();
    }
    // Expects success with an empty error and leaves transaction_ open, so the caller must commit
    // before using committed(). The address argument does not choose the destination: the request
    // still arrives at the provider named in Conexion.ini, and stampFailure() passes an empty one.
    void stamp(const std::string& password = "Pac-2024") {
        cfdi33::StampingContext context{
            .trTrans = *transaction_,
            .programFolder = folder_->path(),
            .timeout = std::chrono::milliseconds(30000),
            .reconnect = reconnect()};
        std::string error;
        EXPECT_TRUE(cfdi33::TimbrarFac33(context, kInvoice, "https://pac.example/", "demo-pac", password, "F2", error));
        EXPECT_EQ(error, "");
    }
    // Expects a CfdiError and returns its text. The rollback plays the part of a caller giving up,
    // so whatever is found afterwards was not pending in transaction_. No new transaction is
    // started, which is why the loops below call start() before their next round. Other exception
    // types are not caught and fail the test.
    std::string stampFailure(const std::string& password = "Pac-2024",
                             std::chrono::milliseconds timeout = std::chrono::milliseconds(30000)) {
        cfdi33::StampingContext context{
            .trTrans = *transaction_, .programFolder = folder_->path(), .timeout = timeout, .reconnect = reconnect()};
        std::string error;
        try {
            cfdi33::TimbrarFac33(context, kInvoice, "", "demo-pac", password, "F2", error);
        } catch (const cfdi::CfdiError& e) {
            transaction_->rollback();
            return e.what();
        }
        // Reached only when the call did not throw; the empty text returned then fails the
        // caller's comparison as well.
        ADD_FAILURE() << "stamped";
        return {};
    }
    // A value read on a connection of its own (UTF-8), so only what was committed counts.
    std::string committed(const std::string& sql) const {
        db::Connection cn = database_->connect();
        db::Transaction tr(cn);
        tr.start();
        db::Statement q(tr);
        q.add(sql).open();
        return q.eof() ? "<none>" : q.field(q.fieldNames().front()).asString();
    }

    static inline std::unique_ptr<testsupport::ProviderWithCa> peer_;
    static inline std::unique_ptr<testsupport::TestSeal> seal_;
    // Hands the stamping code a new connection to the same database, separate from transaction_,
    // so work committed on it is not undone by the rollback in stampFailure(). The lambda captures
    // the fixture, so it must not outlive the test.
    cfdi::Reconnect reconnect() {
        return [this](std::string&) { return std::optional<db::Connection>(database_->connect()); };
    }
    // The order of these members matters: they are destroyed in reverse, so the transaction goes
    // before the connection it refers to, and the connection before its database.
    std::unique_ptr<zq::test::TestDatabase> database_;
    std::unique_ptr<db::Connection> connection_;
    std::unique_ptr<db::Transaction> transaction_;
    std::unique_ptr<zq::test::TempDir> folder_;
    std::string sealed_;
};

// Follows one accepted stamp through the places it has to reach: the request, the folio-use row,
// the invoice's flag, the repository row and the history. The provider's own record of its answer
// supplies the expected values, since UUID and date are not known beforehand.
TEST_F(TimbrarFac33Test, StoresTheStampTheRepositoryRowAndTheCertifiedFlag) {
    stamp();
    transaction_->commit();
    const testsupport::StampingAnswer answer = peer_->provider().answers().back();
    const testsupport::ReceivedRequest got = peer_->provider().received().back();
    EXPECT_EQ(got.body, sealed_);  // UTF-8, "PAPELERÍA" included
    // The whole header line is compared, so the name, the colon without a space after it and the
    // value all have to match.
    EXPECT_NE(std::find(got.headerLines.begin(), got.headerLines.end(), "usrws:demo-pac"), got.headerLines.end());
    EXPECT_NE(std::find(got.headerLines.begin(), got.headerLines.end(), "pwdws:Pac-2024"), got.headerLines.end());

    EXPECT_EQ(committed("SELECT PROV_CERT FROM USOS_FOLIOS_FISCALES WHERE USO_FOLIO_ID = 30912"), "CDIGITAL");
    EXPECT_EQ(committed("SELECT UUID FROM USOS_FOLIOS_FISCALES WHERE USO_FOLIO_ID = 30912"), answer.uuid);
    EXPECT_EQ(committed("SELECT XML FROM USOS_FOLIOS_FISCALES WHERE USO_FOLIO_ID = 30912"), answer.body);
    std::smatch fecha;
    ASSERT_TRUE(std::regex_search(answer.body, fecha, std::regex("FechaTimbrado=\"([^\"]+)\"")));
    // The stamping date must come from the stamp in the answer; a date taken from the local clock
    // would differ from this attribute.
    EXPECT_EQ(committed("SELECT FECHA_HORA_TIMBRADO FROM USOS_FOLIOS_FISCALES WHERE USO_FOLIO_ID = 30912"),
              fecha[1].str());
    EXPECT_EQ(committed("SELECT CFDI_CERTIFICADO FROM DOCTOS_VE WHERE DOCTO_VE_ID = 30008"), "S");

    // CFDI_ID is the link from the folio-use row to the repository row, so the checks below also
    // prove that the link was stored.
    const std::string cfdiId = committed("SELECT CFDI_ID FROM USOS_FOLIOS_FISCALES WHERE USO_FOLIO_ID = 30912");
    const std::string row = "FROM REPOSITORIO_CFDI WHERE CFDI_ID = " + cfdiId;
    EXPECT_EQ(committed("SELECT UUID " + row), answer.uuid);
    EXPECT_EQ(committed("SELECT FOLIO " + row), "F2");
    EXPECT_EQ(committed("SELECT NOMBRE " + row), "PAPELERÍA DEL SOTANO");
    EXPECT_EQ(committed("SELECT IMPORTE " + row), "2010.01");
    // The document carries no TipoCambio, as checked further down, so this 1 is a value filled in
    // for the repository and not one copied from the XML.
    EXPECT_EQ(committed("SELECT TIPO_CAMBIO " + row), "1");
    // The name is built from the receiver's RFC, "_Factura", series and folio, and the issue date
    // without its hyphens: 2018-01-12 becomes 20180112.
    EXPECT_EQ(committed("SELECT NOM_ARCH " + row), "DIM8701081LA_FacturaF2_20180112.xml");
    // Five columns joined into one value. A NULL in any of them would make the whole SQL
    // concatenation NULL, so the comparison also proves that all five are filled.
    EXPECT_EQ(
        committed(
            "SELECT SELLO_VALIDADO || MODALIDAD_FACTURACION || NATURALEZA || TIPO_COMPROBANTE || ES_PARCIALIDAD " +
            row),
        "MCFDIEIN");
    EXPECT_EQ(committed("SELECT XML " + row), answer.body);
    EXPECT_EQ(answer.body.find("TipoCambio"), std::string::npos);
    // The history holds the answer's bytes, read back here as Latin-1 characters, one per byte.
    EXPECT_EQ(
        text::utf8ToLatin1(committed("SELECT XML_TIMBRE_RECIBIDO FROM ZQFACTURA_HIST_TIMBRES WHERE FOLIO = 'F2'")),
        answer.body);
}

// What the provider stamps for `xml`, as its handler answers it.
testsupport::StampingAnswer stampedBy(const testsupport::StampingProvider& provider, const std::string& xml) {
    // Asks the provider's handler directly, without a network request, which lets a test obtain a
    // genuine stamp for any document before making the provider answer with it.
    testsupport::ReceivedRequest request{
        "POST", "/timbre/timbrarV5.aspx", {"Content-Type: text/plain", "usrws: demo-pac", "pwdws: Pac-2024"}, xml};
    return provider.judge(request);
}

// The answer kept exactly as it came: a byte-order mark before it and characters Latin-1 lacks
// in the stamp. The history holds its bytes; the ERP's copies the document without the mark,
// each such character as its reference, so that it reads as the very document sent back.
TEST_F(TimbrarFac33Test, AnAnswerWithAByteOrderMarkAndCharactersLatin1LacksIsKept) {
    // U+2713, U+2014 and U+20AC all lie above U+00FF, the last character Latin-1 can hold, so none
    // of them can be stored in the ERP's columns as it is.
    const std::string leyenda = "Timbrado \u2713 \u2014 cuota 20 \u20AC";
    peer_->provider().setSwitches({.byteOrderMark = true, .leyenda = leyenda});
    stamp();
    transaction_->commit();
    const testsupport::StampingAnswer answer = peer_->provider().answers().back();
    // Makes sure the switch took effect: the mark is the three bytes EF BB BF, the same three that
    // substr(3) removes below.
    ASSERT_TRUE(answer.body.starts_with("\xEF\xBB\xBF<?xml"));
    // The UTF-8 connection turns each stored byte into a character, and utf8ToLatin1 turns it
    // back. The check mark's bytes E2 9C 93 are read as three characters, six bytes in UTF-8, and
    // return to the original three.
    EXPECT_EQ(
        text::utf8ToLatin1(committed("SELECT XML_TIMBRE_RECIBIDO FROM ZQFACTURA_HIST_TIMBRES WHERE FOLIO = 'F2'")),
        answer.body);
    std::string expected = answer.body.substr(3);
    expected = std::regex_replace(expected, std::regex("\u2713"), "&#x2713;");
    expected = std::regex_replace(expected, std::regex("\u2014"), "&#x2014;");
    expected = std::regex_replace(expected, std::regex("\u20AC"), "&#x20AC;");
    const std::string stored = committed("SELECT XML FROM USOS_FOLIOS_FISCALES WHERE USO_FOLIO_ID = 30912");
    EXPECT_EQ(stored, expected);
    EXPECT_EQ(committed("SELECT R.XML FROM REPOSITORIO_CFDI R JOIN USOS_FOLIOS_FISCALES U ON U.CFDI_ID = R.CFDI_ID "
                        "WHERE U.USO_FOLIO_ID = 30912"),
              expected);
    EXPECT_EQ(committed("SELECT UUID FROM USOS_FOLIOS_FISCALES WHERE USO_FOLIO_ID = 30912"), answer.uuid);
    // A parser resolves the references, so the legend must come back with its real characters.
    // This shows that the stored text, though different in bytes, still means the same document.
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_string(stored.c_str()));
    EXPECT_EQ(
        std::string(doc.select_node("//*[local-name()='TimbreFiscalDigital']").node().attribute("Leyenda").value()),
        leyenda);
}

// A stamp announced in the headers is kept even when the body then stalls until the client's
// time-out: the history names its UUID and code, the reply says the provider may have stamped,
// and the invoice stays sealed and unstamped.
TEST_F(TimbrarFac33Test, AStampAnnouncedBeforeTheBodyStalledIsKept) {
    // The provider sends 120 bytes of the body and then pauses for 3000 ms, while the client below
    // waits only 500 ms. The pause has to stay longer than the time-out, or the answer would
    // arrive whole.
    peer_->provider().setSwitches({.stallAfter = 120, .stallFor = std::chrono::milliseconds(3000)});
    const std::string message = stampFailure("Pac-2024", std::chrono::milliseconds(500));
    const testsupport::StampingAnswer answer = peer_->provider().answers().back();
    EXPECT_EQ(message,
              kFallo + ": el proveedor de timbrado anunció el UUID " + answer.uuid +
                  " con el código 000, pero su respuesta no llegó completa (No answer within 500 ms). Es posible "
                  "que el proveedor haya timbrado la factura: consulte ese UUID con el proveedor o con el SAT. La "
                  "respuesta del proveedor de timbrado quedó registrada en el historial de timbrado "
                  "(ZQFACTURA_HIST_TIMBRES).");
    EXPECT_EQ(
        committed("SELECT UUID || '|' || CODIGO || '|' || MENSAJE FROM ZQFACTURA_HIST_TIMBRES WHERE FOLIO = 'F2'"),
        answer.uuid + "|000|No answer within 500 ms");
    // The part of the body that did arrive is kept: exactly the 120 bytes sent before the stall.
    EXPECT_EQ(
        text::utf8ToLatin1(committed("SELECT XML_TIMBRE_RECIBIDO FROM ZQFACTURA_HIST_TIMBRES WHERE FOLIO = 'F2'")),
        answer.body.substr(0, 120));
    // COALESCE turns a NULL into '-'. Without it the concatenation would be NULL, and it could not
    // be seen which of the two columns was empty.
    EXPECT_EQ(committed("SELECT COALESCE(UUID, '-') || '|' || COALESCE(PROV_CERT, '-') FROM USOS_FOLIOS_FISCALES "
                        "WHERE USO_FOLIO_ID = 30912"),
              "-|-");
    EXPECT_EQ(committed("SELECT XML FROM USOS_FOLIOS_FISCALES WHERE USO_FOLIO_ID = 30912"), sealed_);
    EXPECT_EQ(committed("SELECT CFDI_CERTIFICADO FROM DOCTOS_VE WHERE DOCTO_VE_ID = 30008"), "N");
}

// An answer is taken only for the document sent: another document's stamp, or a stamp naming
// another seal, is refused and kept in the history, and nothing is stored as stamped.
TEST_F(TimbrarFac33Test, AnAnswerForAnotherDocumentIsRefusedAndKept) {
    // A valid stamp for folio 3 instead of 2: the answer is sound in itself and can be refused
    // only by comparing it with the document that was sent.
    const std::string other = stampedBy(peer_->provider(), seal_->invoice([](std::string x) {
                                  x = testsupport::setAttribute(x, "Serie", "F");
                                  return testsupport::setAttribute(x, "Folio", "3");
                              })).body;
    // Without a body here the provider would not be answering with another document's stamp, and
    // the case would test something else.
    ASSERT_FALSE(other.empty());
    const std::string ours = stampedBy(peer_->provider(), sealed_).body;
    ASSERT_FALSE(ours.empty());
    // Changes only the seal named inside the stamp. The invoice around it stays the one that was
    // sent, so the check on the original string passes and the check on the seal has to catch it.
    const std::string otherSeal = std::regex_replace(ours, std::regex("SelloCFD=\"[^\"]*\""), "SelloCFD=\"b3Rybw==\"");
    struct Case {
        const char* name;
        std::string body, reason;
    };
    const std::vector<Case> cases = {
        {"another document", other, "su cadena original es la de otro documento"},
        {"a stamp of another seal", otherSeal, "su timbre no lleva el sello de la factura"},
    };
    int recorded = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        peer_->provider().setSwitches({.answerWith = c.body});
        std::smatch uuid;
        ASSERT_TRUE(std::regex_search(c.body, uuid, std::regex("UUID=\"([^\"]+)\"")));
        EXPECT_EQ(stampFailure(),
                  kFallo + ": la respuesta del proveedor no corresponde a la factura enviada (" + c.reason +
                      "); la factura no se marcó como timbrada. El proveedor de timbrado aceptó la factura "
                      "con el UUID " +
                      uuid[1].str() +
                      "; su respuesta quedó registrada en el historial de timbrado (ZQFACTURA_HIST_TIMBRES).");
        // The database is new, so the history starts empty and each refused answer must add
        // exactly one row. The newest one is then picked by its descending id.
        EXPECT_EQ(committed("SELECT COUNT(*) FROM ZQFACTURA_HIST_TIMBRES WHERE FOLIO = 'F2'"),
                  std::to_string(++recorded));
        EXPECT_EQ(text::utf8ToLatin1(committed("SELECT FIRST 1 XML_TIMBRE_RECIBIDO FROM ZQFACTURA_HIST_TIMBRES "
                                               "WHERE FOLIO = 'F2' ORDER BY HIST_TIMBRE_ID DESC")),
                  c.body);
        EXPECT_EQ(committed("SELECT COUNT(*) FROM REPOSITORIO_CFDI WHERE UUID = '" + uuid[1].str() + "'"), "0");
        EXPECT_EQ(committed("SELECT XML FROM USOS_FOLIOS_FISCALES WHERE USO_FOLIO_ID = 30912"), sealed_);
        EXPECT_EQ(committed("SELECT CFDI_CERTIFICADO FROM DOCTOS_VE WHERE DOCTO_VE_ID = 30008"), "N");
        // stampFailure() ended the transaction with a rollback; the next case needs an open one.
        transaction_->start();
    }
}

// A document without its sealed XML goes nowhere: nothing empty is posted.
TEST_F(TimbrarFac33Test, AnInvoiceWithoutItsSealedXmlIsNotSent) {
    run("UPDATE USOS_FOLIOS_FISCALES SET XML = NULL WHERE USO_FOLIO_ID = 30912");
    transaction_->commit();
    transaction_->start();
    // The provider may have received requests from earlier tests, so the proof that nothing was
    // sent is an unchanged count, not a zero.
    const std::size_t asked = peer_->provider().received().size();
    EXPECT_EQ(stampFailure(),
              kFallo + ": la factura no tiene XML sellado guardado; no se envió al proveedor de timbrado.");
    EXPECT_EQ(peer_->provider().received().size(), asked);
    EXPECT_EQ(committed("SELECT COUNT(*) FROM ZQFACTURA_HIST_TIMBRES"), "0");
}

TEST_F(TimbrarFac33Test, ARefusalWritesNothing) {
    // Written out in full to pin the wording for a wrong user or password; the forced 302 below
    // takes its text from CodigosError, so that case checks how the message is put together.
    const std::string wrongUser = "Combinación de usuario/contraseña invalida (No Aplica para Superusuario).";
    // An empty ini keeps the one SetUp wrote. The case that replaces it must stay last, because
    // the file is not restored between rounds.
    struct Case {
        const char* name;
        StampingSwitches switches;
        std::string password, ini, message;
    };
    // The message is the prefix, the provider's text, " **** ", the text for the code and the HTTP
    // status. With no provider text two spaces remain after the colon, as in the 702 case. Without
    // a configured provider nothing is posted, so the status is 0.
    const std::vector<Case> cases = {
        {"702", {}, "otra", "", kFallo + ":  **** " + wrongUser + " Post: 200"},
        {"forced 302 with a text",
         {.code = "302", .message = "sello"},
         "Pac-2024",
         "",
         kFallo + ": sello **** " + cfdi::CodigosError("302") + " Post: 200"},
        {"no provider configured",
         {},
         "Pac-2024",
         "[CONEXION]\r\n",
         kFallo + ": No se ha configurado correctamente (Datos de timbrado). ****  Post: 0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        peer_->provider().setSwitches(c.switches);
        if (!c.ini.empty()) configure(c.ini);
        EXPECT_EQ(stampFailure(c.password), c.message);
        transaction_->start();
    }
    // Checked once after the loop: a refusal by code gives no stamp to keep, unlike the accepted
    // answers of the other tests, which do leave a row.
    EXPECT_EQ(committed("SELECT COUNT(*) FROM ZQFACTURA_HIST_TIMBRES"), "0");
    EXPECT_EQ(committed("SELECT CFDI_CERTIFICADO FROM DOCTOS_VE WHERE DOCTO_VE_ID = 30008"), "N");
}

TEST_F(TimbrarFac33Test, AnAcceptedAnswerThatCannotBeStoredStaysOnRecord) {
    // Committed before the trigger is created, because the trigger's body refers to this
    // exception. The trigger starts inactive, so that only the case that asks for it meets a
    // closed repository.
    run("CREATE EXCEPTION ZQ_TEST_REPOSITORIO 'repositorio cerrado'");
    transaction_->commit();
    transaction_->start();
    run("CREATE TRIGGER ZQ_TEST_REPOSITORIO_BI FOR REPOSITORIO_CFDI INACTIVE BEFORE INSERT AS BEGIN EXCEPTION "
        "ZQ_TEST_REPOSITORIO; END");
    transaction_->commit();
    transaction_->start();
    struct Case {
        const char* name;
        StampingSwitches switches;
        bool trigger;
        std::string messageStart;
    };
    // The first three cases break the answer itself, so it cannot be read as a stamped document;
    // the last sends a good answer and makes the database reject the repository row.
    const std::vector<Case> cases = {
        {"empty body", {.emptyBody = true}, false, kFallo + "."},
        {"no stamp",
         {.noStamp = true},
         false,
         kFallo + ": la respuesta del proveedor no trae el timbre fiscal digital"},
        {"not XML", {.notXml = true}, false, kFallo + ": XML parse error"},
        {"repository row refused", {}, true, "Error al inserta repositorio 3.3: - "},
    };
    int recorded = 0;
    // The repository is not empty to begin with, so the check for no new rows compares against
    // this count.
    const std::string repositoryRows = committed("SELECT COUNT(*) FROM REPOSITORIO_CFDI");  // the demo's own
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        peer_->provider().setSwitches(c.switches);
        run(std::string("ALTER TRIGGER ZQ_TEST_REPOSITORIO_BI ") + (c.trigger ? "ACTIVE" : "INACTIVE"));
        // The trigger's new state has to be committed before stamping, so that it also applies to
        // other connections.
        transaction_->commit();
        transaction_->start();
        const std::string message = stampFailure();
        // rfind with position 0 looks only at the start of the text, so this is a prefix test; the
        // end of the message is checked separately because its UUID changes with each answer.
        EXPECT_EQ(message.rfind(c.messageStart, 0), 0u) << message;
        // Whatever failed, the reply names the UUID the provider gave and where its answer is.
        EXPECT_TRUE(message.ends_with(
            " El proveedor de timbrado aceptó la factura con el UUID " + peer_->provider().answers().back().uuid +
            "; su respuesta quedó registrada en el historial de timbrado (ZQFACTURA_HIST_TIMBRES)."))
            << message;
        EXPECT_EQ(committed("SELECT COUNT(*) FROM ZQFACTURA_HIST_TIMBRES WHERE FOLIO = 'F2'"),
                  std::to_string(++recorded));
        EXPECT_EQ(committed("SELECT CFDI_CERTIFICADO FROM DOCTOS_VE WHERE DOCTO_VE_ID = 30008"), "N");
        EXPECT_EQ(committed("SELECT COUNT(*) FROM REPOSITORIO_CFDI"), repositoryRows);
        transaction_->start();
    }
}

TEST_F(TimbrarFac33Test, AnUnknownCodeWithoutTextIsAnAcceptanceAndAnEmptyPasswordStillGoesOut) {
    // A code with no message text from the provider counts as accepted, so the invoice ends up
    // certified even though the code is 999.
    peer_->provider().setSwitches({.code = "999"});
    stamp();
    transaction_->commit();
    EXPECT_EQ(committed("SELECT CFDI_CERTIFICADO FROM DOCTOS_VE WHERE DOCTO_VE_ID = 30008"), "S");

    transaction_->start();
    peer_->provider().setSwitches({});
    // The refusal shows that the request went out with the empty password; the header check below
    // confirms it was sent as "pwdws:" with nothing after the colon, and not left out.
    EXPECT_NE(stampFailure("").find("Combinación de usuario"), std::string::npos);
    const auto lines = peer_->provider().received().back().headerLines;
    EXPECT_NE(std::find(lines.begin(), lines.end(), "pwdws:"), lines.end());
}

// Pins the parts and their order: RFC, "_Factura", series, folio and date. The time of day is
// dropped, so 2019-03-07T10:00:00 gives 20190307.
TEST(NombreArchivo, IsTheReceiverTheFolioAndTheIssueDate) {
    EXPECT_EQ(cfdi33::NombreArchivo("XAXX010101000", "F", "12", "2019-03-07T10:00:00"),
              "XAXX010101000_FacturaF12_20190307.xml");
}

}  // namespace
