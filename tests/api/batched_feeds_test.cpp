// The client, order, quotation and route sheet feeds and the account statement, called in this
// process on a generated company, against the same calls read one row at a time (the reference
// kept in reference/): every mode and option answers byte for byte the same, and each call runs
// a bounded number of statements however many rows its page has.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <iostream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "api/metodo.h"
#include "data/log_folder.h"
#include "data/page_keys.h"
#include "generator.h"
#include "platform/db/db.h"
#include "platform/text/datetime.h"
#include "platform/text/format.h"
#include "reference/reference_feeds.h"
#include "support/test_database.h"

namespace {

using Method = std::function<void(rest::Call&)>;

constexpr std::uint64_t kMostStatements = 20;

struct Reply {
    std::string result, content;
    std::uint64_t statements = 0;
};

class BatchedFeedsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        folder_ = std::make_unique<zq::test::LogFolder>();
        company_ = std::make_unique<zq::test::TestDatabase>("DEMO");
        bench::generate(company_->path(),
                        {.articles = 30, .clients = 60, .documents = 160, .linesPerDocument = 3, .seed = 35});
        // Orders taken into invoices, remissions (one invoiced) and a cancelled document, some
        // lines taken beyond the order's units: what the delivered units and related documents read.
        company_->run(
            "EXECUTE BLOCK AS "
            "DECLARE P INTEGER; DECLARE F INTEGER; DECLARE G INTEGER; DECLARE N INTEGER = 0; "
            "DECLARE L INTEGER = 990000; DECLARE PD INTEGER; DECLARE FD INTEGER; "
            "BEGIN "
            "  FOR SELECT DOCTO_VE_ID FROM DOCTOS_VE WHERE TIPO_DOCTO = 'P' AND DOCTO_VE_ID > 1000 "
            "      ORDER BY DOCTO_VE_ID INTO :P DO BEGIN "
            "    N = N + 1; F = NULL; "
            "    SELECT FIRST 1 SKIP (:N * 2) DOCTO_VE_ID FROM DOCTOS_VE WHERE TIPO_DOCTO = 'F' "
            "      ORDER BY DOCTO_VE_ID INTO :F; "
            "    IF (F IS NOT NULL AND MOD(N, 5) <> 0) THEN BEGIN "
            "      L = L + 1; "
            "      INSERT INTO DOCTOS_VE_LIGAS (DOCTO_VE_LIGA_ID, DOCTO_VE_FTE_ID, DOCTO_VE_DEST_ID) "
            "        VALUES (:L, :P, :F); "
            "      SELECT FIRST 1 DOCTO_VE_DET_ID FROM DOCTOS_VE_DET WHERE DOCTO_VE_ID = :P ORDER BY 1 INTO :PD; "
            "      FOR SELECT DOCTO_VE_DET_ID FROM DOCTOS_VE_DET WHERE DOCTO_VE_ID = :F INTO :FD DO "
            "        INSERT INTO DOCTOS_VE_LIGAS_DET (DOCTO_VE_LIGA_ID, DOCTO_VE_DET_FTE_ID, DOCTO_VE_DET_DEST_ID) "
            "          VALUES (:L, :PD, :FD); "
            "      IF (MOD(N, 5) = 2) THEN UPDATE DOCTOS_VE SET TIPO_DOCTO = 'R' WHERE DOCTO_VE_ID = :F; "
            "      IF (MOD(N, 5) = 3) THEN UPDATE DOCTOS_VE SET ESTATUS = 'C' WHERE DOCTO_VE_ID = :F; "
            "      IF (MOD(N, 10) = 2) THEN BEGIN "
            "        SELECT FIRST 1 DOCTO_VE_ID FROM DOCTOS_VE WHERE TIPO_DOCTO = 'F' AND DOCTO_VE_ID > :F "
            "          ORDER BY DOCTO_VE_ID INTO :G; "
            "        L = L + 1; "
            "        INSERT INTO DOCTOS_VE_LIGAS (DOCTO_VE_LIGA_ID, DOCTO_VE_FTE_ID, DOCTO_VE_DEST_ID) "
            "          VALUES (:L, :F, :G); "
            "      END "
            "    END "
            "  END "
            "END");
        folder_->write("Conexion.ini", "[CONEXION]\r\nDATOS=" + company_->folder() + "/\r\nUSUARIO=SYSDBA\r\n");
    }
    static void TearDownTestSuite() {
        company_.reset();
        folder_.reset();
    }

    // The method called as the dispatcher calls it, with the statements this thread ran for it.
    static Reply invoke(std::string_view name, const std::vector<rest::Value>& inputs, const Method& method) {
        const rest::MethodSpec* spec = class_.find(name);
        if (!spec) throw std::invalid_argument("no method " + std::string(name));
        rest::Call call(*spec);
        std::size_t next = 0;
        for (std::size_t i = 0; i < spec->args.size() && next < inputs.size(); ++i)
            if (spec->args[i].isInput()) call.set(i, inputs[next++]);
        const std::uint64_t before = db::threadStatementsExecuted();
        method(call);
        Reply r;
        r.statements = db::threadStatementsExecuted() - before;
        const auto& v = call.result();
        r.result = std::holds_alternative<std::string>(v) ? std::get<std::string>(v) : "<not text>";
        r.content = call.responseContent();
        return r;
    }

    // The endpoint and its reference give the same reply; the endpoint runs at most
    // kMostStatements statements. Returns the endpoint's reply.
    static Reply compare(std::string_view name, const std::vector<rest::Value>& inputs, const Method& reference) {
        const rest::MethodSpec* spec = class_.find(name);
        const Reply before = invoke(name, inputs, reference);
        const Reply after = invoke(name, inputs, [&](rest::Call& call) { spec->invoke(instance_.get(), call); });
        std::string label(name);
        for (const auto& in : inputs)
            label += " " + (std::holds_alternative<std::string>(in) ? std::get<std::string>(in)
                                                                    : std::to_string(std::get<std::int64_t>(in)));
        EXPECT_EQ(after.result, before.result) << label;
        EXPECT_EQ(after.content, before.content) << label;
        EXPECT_LE(after.statements, kMostStatements) << label;
        std::cout << label << ": " << before.statements << " statements before, " << after.statements << " now, "
                  << after.content.size() << " bytes\n";
        return after;
    }

    // Every page of 7 of a paged feed until an empty one, then one page of 100, the count, an
    // empty page and a lower-case "s" (a page); with `rows`, there must be more than one page.
    static void comparePaged(std::string_view name, std::int64_t bHoras, const Method& reference, bool rows = true) {
        const std::string key = company_->name();
        int pages = 0;
        std::set<std::uint64_t> statements;  // of the pages that hold rows
        for (std::int64_t pagina = 0; pagina < 50; ++pagina, ++pages) {
            const Reply r = compare(name, {key, std::int64_t{7}, pagina, bHoras, std::string("N")}, reference);
            if (r.content == "[]") break;
            statements.insert(r.statements);
        }
        if (rows) {
            EXPECT_GT(pages, 1) << name << " " << bHoras;
        }
        const Reply all = compare(name, {key, std::int64_t{100}, std::int64_t{0}, bHoras, std::string("N")}, reference);
        // As many statements for every row of the feed as for a few.
        if (all.content != "[]") statements.insert(all.statements);
        EXPECT_LE(statements.size(), 1u) << name << " " << bHoras;
        compare(name, {key, std::int64_t{100}, std::int64_t{0}, bHoras, std::string("S")}, reference);
        compare(name, {key, std::int64_t{0}, std::int64_t{0}, bHoras, std::string("N")}, reference);
        compare(name, {key, std::int64_t{5}, std::int64_t{1}, bHoras, std::string("s")}, reference);
    }

    static std::vector<std::string> column(const std::string& sql) { return company_->column(sql); }

    static inline std::unique_ptr<zq::test::LogFolder> folder_;
    static inline std::unique_ptr<zq::test::TestDatabase> company_;
    static inline rest::ServerClass class_ = metodoServerClass();
    static inline std::shared_ptr<void> instance_ = class_.create();
};

TEST_F(BatchedFeedsTest, ClientsAnswerAsOneClientAtATime) {
    // The initial load, and a window wide enough for the generated clients' changes.
    for (std::int64_t bHoras : {0, 24 * 3650}) comparePaged("CLIENTES", bHoras, reference::CLIENTES);
}

TEST_F(BatchedFeedsTest, OrdersAndQuotationsAnswerAsOneDocumentAtATime) {
    // The initial load, a window of ten years, and a negative one that looks ahead (to nothing).
    for (std::int64_t bHoras : {0, 24 * 3650, -24}) {
        comparePaged("PEDIDOS", bHoras, reference::PEDIDOS, bHoras >= 0);
        comparePaged("COTIZACIONES", bHoras, reference::COTIZACIONES, bHoras >= 0);
    }
}

TEST_F(BatchedFeedsTest, PendingOrdersAndQuotationsByFolioAnswerAsOneAtATime) {
    for (const char* tipo : {"P", "C"}) {
        std::string ids;
        for (const std::string& folio : column(std::string("SELECT FIRST 25 TRIM(FOLIO) FROM DOCTOS_VE WHERE "
                                                           "TIPO_DOCTO = '") +
                                               tipo + "' ORDER BY DOCTO_VE_ID"))
            ids += (ids.empty() ? "" : ",") + folio;
        ASSERT_FALSE(ids.empty()) << tipo;
        compare("PEDIDOS_PENDIENTES", {company_->name(), std::string(tipo), ids}, reference::PEDIDOS_PENDIENTES);
    }
}

TEST_F(BatchedFeedsTest, RouteSheetsAnswerAsOneSheetAtATime) {
    for (std::int64_t bHoras : {0, 24 * 3650}) {
        const std::string key = company_->name();
        compare("HOJAS_RUTAS", {key, std::int64_t{100}, std::int64_t{0}, bHoras, std::string("N")},
                reference::HOJAS_RUTAS);
        compare("HOJAS_RUTAS", {key, std::int64_t{1}, std::int64_t{1}, bHoras, std::string("N")},
                reference::HOJAS_RUTAS);
        compare("HOJAS_RUTAS", {key, std::int64_t{5}, std::int64_t{0}, bHoras, std::string("S")},
                reference::HOJAS_RUTAS);
    }
}

TEST_F(BatchedFeedsTest, AccountStatementsAnswerAsOneMovementAtATime) {
    const std::string today = text::formatDateTime("dd/mm/yyyy", text::now());
    const std::vector<std::string> clients =
        column("SELECT FIRST 12 CLIENTE_ID FROM DOCTOS_CC GROUP BY CLIENTE_ID ORDER BY COUNT(*) DESC, CLIENTE_ID");
    ASSERT_GE(clients.size(), 5u);
    for (const std::string& id : clients) {
        // The whole history, and a period that ends before today (older charges overdue).
        for (const auto& [inicio, fin] :
             {std::pair<std::string, std::string>{"01/01/2000", today},
              {"01-01-2000",
               text::formatDateTime("dd-mm-yyyy", text::DateTime{text::addDays(text::now().date, -200), {}})}})
            compare("GET_ESTADO_DE_CUENTA", {company_->name(), inicio, fin, std::int64_t{std::stoll(id)}},
                    reference::GET_ESTADO_DE_CUENTA);
    }
}

TEST_F(BatchedFeedsTest, PagesOfAnySizeAreReadInStatementsTheDatabaseTakes) {
    // Keys of ten digits, more than one statement takes: each statement is accepted and finds
    // exactly the keys of its group that exist.
    std::vector<std::int64_t> keys;
    for (std::int64_t k = 0; k < 7000; ++k) keys.push_back(9000000000 + k);
    for (const std::string& id : column("SELECT CLIENTE_ID FROM CLIENTES")) keys.push_back(std::stoll(id));
    const auto conditions = data::keyConditions("X.CLIENTE_ID", keys);
    ASSERT_EQ(conditions.size(), 3u);
    std::int64_t found = 0;
    for (const std::string& among : conditions)
        found += std::stoll(column("SELECT COUNT(*) FROM CLIENTES X WHERE " + among).at(0));
    EXPECT_EQ(found, static_cast<std::int64_t>(column("SELECT CLIENTE_ID FROM CLIENTES").size()));
}

}  // namespace
