// The catalogue replies gathered into a few statements per call give, byte for byte, what the
// per-row reading gives, on a generated company on a fixed date, for every mode and option.
#include <gtest/gtest.h>

#include <regex>

#include "catalogue_reference.h"
#include "data/catalogue_feeds.h"
#include "data/catalogue_search.h"
#include "data/data_module.h"
#include "data/log_folder.h"
#include "data/variants_feed.h"
#include "generator.h"
#include "platform/db/db.h"
#include "platform/text/datetime.h"
#include "support/test_database.h"

namespace {

// Compares two ways of building the same catalogue reply. The suite shares one generated company;
// each test connects a data module of its own to it. A test hands both() a gathered and a per-row
// call, or lets comparePages do so page after page, and expects equal text. Equality alone would
// also hold for two empty replies, so the tests also require a minimum reply size, and most
// comparisons cap the statements the gathered way may run.
class CatalogueStatementsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Pinned before the company is generated and until the suite ends. The database's own
        // 'NOW', which the articles test uses in its UPDATE, does not follow this clock.
        text::setClock([] { return text::DateTime{{2026, 3, 16}, {11, 30, 0, 0}}; });
        database_ = new zq::test::TestDatabase("GENERADA");
        bench::Volume volume;
        volume.articles = 150;
        volume.clients = 12;
        volume.documents = 40;
        // The size thresholds in the tests are measured against this volume and seed; a smaller
        // company could miss them although both ways still agree.
        volume.seed = 35;
        bench::generate(database_->path(), volume);
    }
    static void TearDownTestSuite() {
        delete database_;
        database_ = nullptr;
        // Replaces the fixed clock, so that later suites in the same process do not run on the
        // pinned date.
        text::setClock({});
    }

    void SetUp() override {
        // Written before Conexion is called, which receives just the database's name; the folder
        // and the user stand in this file.
        folder_.write("Conexion.ini", "[CONEXION]\r\nDATOS=" + database_->folder() + "/\r\nUSUARIO=SYSDBA\r\n");
        std::string error;
        // A fatal failure in SetUp keeps the test body from running, so no comparison is made on a
        // module that did not connect.
        ASSERT_TRUE(dm_.Conexion(database_->name(), error)) << error;
    }

    // Goes through the database object and not through dm_, so the rollbacks in both() do not undo
    // it and the change stays for the tests that follow.
    static void run(const std::string& sql) { database_->run(sql); }

    struct Replies {
        std::string gathered, perRow;
        std::uint64_t statements = 0;
    };

    // A reply the gathered way and the per-row way, each in a transaction of its own; the
    // statements the gathered way ran.
    template <class Gathered, class PerRow>
    Replies both(const Gathered& gathered, const PerRow& perRow) {
        Replies r;
        // Turns an exception into reply text, so a call that fails one way must fail the other way
        // with the same message to count as equal.
        auto once = [&](const auto& reply, std::string& out) {
            dm_.trTrans().start();
            try {
                out = reply();
            } catch (const std::exception& e) {
                out = std::string("error: ") + e.what();
            }
            // Reached after a reply and after a caught error alike, which leaves the transaction
            // ready for the next start().
            dm_.trTrans().rollback();
        };
        // The counter keeps running, so the difference around the gathered call is its own count;
        // the per-row call comes after the second reading and is left out.
        const std::uint64_t before = db::threadStatementsExecuted();
        once(gathered, r.gathered);
        r.statements = db::threadStatementsExecuted() - before;
        once(perRow, r.perRow);
        return r;
    }

    // A search's reply both ways.
    Replies replies(const std::string& buscar, const std::string& tipo, int cliente) {
        // Both calls enter the same search::reply; the extra argument swaps in the reference's
        // reader, so a difference comes from how the items are read.
        return both([&] { return data::search::reply(dm_, buscar, tipo, cliente); },
                    [&] { return data::search::reply(dm_, buscar, tipo, cliente, reference::searchItems); });
    }

    // Every page of `cantidad` of a paged feed both ways, then its count and an empty page.
    template <class Reply>
    void comparePages(const char* feed, const Reply& reply, std::size_t& largest) {
        // The sizes put page borders in different places. With 150 rows, 40 a page gives three
        // full pages, one of 30 and then "[]"; one a page would go on too long and stops after
        // page 31.
        for (int cantidad : {1, 7, 40, 1000}) {
            for (int pagina = 0;; ++pagina) {
                const data::feed::Page page{cantidad, pagina, "N"};
                const Replies r = both([&] { return reply(page, true); }, [&] { return reply(page, false); });
                EXPECT_EQ(r.gathered, r.perRow) << feed << " " << cantidad << "/" << pagina;
                // The cap does not grow with the page: on a full page of 40, a single statement
                // per row would already exceed it.
                EXPECT_LE(r.statements, 20u) << feed << " " << cantidad << "/" << pagina;
                largest = std::max(largest, r.gathered.size());
                // Tested after the comparisons, so the empty page or the error that ends the loop
                // has been compared too.
                if (r.gathered == "[]" || r.gathered.starts_with("error") || pagina > 30) break;
            }
        }
        // A count, a page of size zero and a negative page with a lower-case "s". Equality alone
        // is checked here.
        for (const data::feed::Page& page :
             {data::feed::Page{10, 0, "S"}, data::feed::Page{0, 0, "N"}, data::feed::Page{5, -1, "s"}}) {
            const Replies r = both([&] { return reply(page, true); }, [&] { return reply(page, false); });
            EXPECT_EQ(r.gathered, r.perRow) << feed << " " << page.sTotal;
        }
    }

    static zq::test::TestDatabase* database_;
    // Declared before dm_, so it is destroyed after it and outlives the module that was connected
    // through its file.
    zq::test::LogFolder folder_;
    data::TfrmDataModule dm_;
};

zq::test::TestDatabase* CatalogueStatementsTest::database_ = nullptr;

TEST_F(CatalogueStatementsTest, SearchGivesThePerRowReplyInAFewStatements) {
    // A discount of the customer's for some articles, so that prices less discount and their
    // taxes differ from the list's.
    run("UPDATE ZQVXQWEB_PGENERALES SET OPCION_SINCRONIZAR = 'G'");
    // Besides names ("N"), keys ("C") and conditions ("ZNSUSCRIP"), the cases hold an unknown
    // type, an empty general option and client 0, so that empty replies and refusals are compared
    // as well.
    struct Case {
        const char* general;  // the general option, for client 1 who has none of his own
        const char* buscar;
        const char* tipo;
        int cliente;
    } cases[] = {
        {"G", "", "N", 2},         {"G", "a", "N", 2},
        {"G", "ro", "N", 2},       {"G", "", "C", 2},
        {"G", "-0", "C", 2},       {"G", "", "N", 3},
        {"G", "e", "N", 3},        {"G", "", "C", 3},
        {"G", "", "N", 1},         {"G", "a", "C", 1},
        {"T", "", "N", 1},         {"T", "0", "C", 1},
        {"G", "", "ZNSUSCRIP", 2}, {"G", "A.NOMBRE CONTAINING 'a' AND C.PRECIO > 1", "ZNSUSCRIP", 3},
        {"G", "Cuaderno", "X", 2}, {"", "x", "N", 1},
        {"G", "x", "N", 0},
    };
    std::size_t largest = 0;
    bool discounted = false;
    for (const Case& c : cases) {
        run(std::string("UPDATE ZQVXQWEB_PGENERALES SET OPCION_SINCRONIZAR = '") + c.general + "'");
        const std::string label =
            std::string(c.general) + "/" + c.buscar + "/" + c.tipo + "/" + std::to_string(c.cliente);
        const Replies r = replies(c.buscar, c.tipo, c.cliente);
        EXPECT_EQ(r.gathered, r.perRow) << label;
        EXPECT_LE(r.statements, 20u) << label;
        largest = std::max(largest, r.gathered.size());
        // Matches a percentage whose first digit is not zero: 10.00 counts, 0.00 does not.
        discounted |= std::regex_search(r.gathered, std::regex("\"prctjdescuento\": [1-9]"));
    }
    // The generated company gave long replies, not only empty ones, with discounts in them.
    EXPECT_GT(largest, 20000u);
    EXPECT_TRUE(discounted);
    // The company is shared by the suite, so the option is put back after the last case changed
    // it.
    run("UPDATE ZQVXQWEB_PGENERALES SET OPCION_SINCRONIZAR = 'G'");
}

TEST_F(CatalogueStatementsTest, ImagesGiveThePerRowReplyInAFewStatements) {
    std::size_t largest = 0;
    comparePages(
        "IMAGENES",
        [&](const data::feed::Page& page, bool gathered) {
            return gathered ? data::catalogue::imagesReply(dm_, page)
                            : data::catalogue::imagesReply(dm_, page, reference::imageText);
        },
        largest);
    EXPECT_GT(largest, 1000u);
}

TEST_F(CatalogueStatementsTest, ArticlesGiveThePerRowReplyInAFewStatements) {
    // A third of the articles changed lately, for the pages of changes.
    run("UPDATE ARTICULOS SET FECHA_HORA_ULT_MODIF = DATEADD(-2 HOUR TO CAST('NOW' AS TIMESTAMP)) "
        "WHERE MOD(ARTICULO_ID, 3) = 0");
    std::size_t largest = 0;
    // 0 pages through the initial load, 24 through the articles changed within the window, among
    // them the third updated above.
    for (int bHoras : {0, 24}) {
        comparePages(
            "ARTICULOS",
            [&](const data::feed::Page& page, bool gathered) {
                return gathered ? data::catalogue::articlesReply(dm_, 0, bHoras, page)
                                : data::catalogue::articlesReply(dm_, 0, bHoras, page, reference::articleItems);
            },
            largest);
    }
    // A non-zero article asks for that one alone; each is requested as a page ("N") and as a count
    // ("S").
    for (int articulo : {1001, 1070, 99999}) {
        for (const char* total : {"N", "S"}) {
            const data::feed::Page page{10, 0, total};
            const Replies r =
                both([&] { return data::catalogue::articlesReply(dm_, articulo, 0, page); },
                     [&] { return data::catalogue::articlesReply(dm_, articulo, 0, page, reference::articleItems); });
            EXPECT_EQ(r.gathered, r.perRow) << articulo << total;
        }
    }
    EXPECT_GT(largest, 50000u);
}

TEST_F(CatalogueStatementsTest, VariantsGiveThePerRowReplyInAFewStatements) {
    // Products with variants, attributes without values, and one without either.
    run("INSERT INTO ZQVXQWEB_VARIANTES_ENC (VARIANTE_ENC_ID, NOMBRE) VALUES (9001, 'Sin nada \"x\"')");
    run("INSERT INTO ZQVXQWEB_VARIANTES_ATRIBUTOS (ATRIBUTO_ID, VARIANTE_ENC_ID, NOMBRE) VALUES (9101, 9001, "
        "'Vac\u00EDo')");
    // Product 9002 has one attribute with two values and one with none, so a single reply mixes
    // filled and empty value lists.
    run("INSERT INTO ZQVXQWEB_VARIANTES_ENC (VARIANTE_ENC_ID, NOMBRE) VALUES (9002, 'Playera')");
    run("INSERT INTO ZQVXQWEB_VARIANTES_ATRIBUTOS (ATRIBUTO_ID, VARIANTE_ENC_ID, NOMBRE) VALUES (9102, 9002, 'Color')");
    run("INSERT INTO ZQVXQWEB_VARIANTES_ATRIBUTOS (ATRIBUTO_ID, VARIANTE_ENC_ID, NOMBRE) VALUES (9103, 9002, 'Talla')");
    run("INSERT INTO ZQVXQWEB_ATRIBUTOS_VALORES (VALOR_ID, ATRIBUTO_ID, NOMBRE) VALUES (9201, 9102, 'Rojo')");
    // The backslash and the quotes make both ways escape the value.
    run("INSERT INTO ZQVXQWEB_ATRIBUTOS_VALORES (VALOR_ID, ATRIBUTO_ID, NOMBRE) VALUES (9202, 9102, 'Azul \\ "
        "\"claro\"')");
    run("INSERT INTO ZQVXQWEB_VARIANTES_DET (VARIANTE_DET_ID, VARIANTE_ENC_ID, ARTICULO_ID, VALOR_ID_1) VALUES (9301, "
        "9002, 1001, 9201)");
    // No value is given, so this variant has an article but no option.
    run("INSERT INTO ZQVXQWEB_VARIANTES_DET (VARIANTE_DET_ID, VARIANTE_ENC_ID, ARTICULO_ID) VALUES (9302, 9002, 1002)");
    std::size_t largest = 0;
    comparePages(
        "VARIANTES",
        [&](const data::feed::Page& page, bool gathered) {
            return gathered ? data::variants::variantsReply(dm_, page)
                            : data::variants::variantsReply(dm_, page, reference::productItems);
        },
        largest);
    EXPECT_GT(largest, 1000u);
    dm_.trTrans().start();
    const std::string all = data::variants::variantsReply(dm_, {1000, 0, "N"});
    dm_.trTrans().rollback();
    // Equal replies could both lack these cases, so the text is searched for each error and for an
    // option that was filled.
    for (const char* error : {"no cuenta con atributos.-2012", "no cuenta con valores. -2012", "configurados*.-2010",
                              "\"option1\": \"Rojo\""})
        EXPECT_NE(all.find(error), std::string::npos) << error;
}

}  // namespace
