// What the tests of the feeds share: a suite's own service over a fresh demo company with rows
// of the suite's own added, pages read and parsed, whole feeds read page by page, and counts.
//
//   class OrdersTest : public FeedTest {
//       static void SetUpTestSuite() { FeedTest::SetUpTestSuite(); addRows({"INSERT ...", ...}); }
//   };
//   auto items = allPages("PEDIDOS", 3, 0);   // every page of 3 until an empty one
#pragma once

#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "support/service_fixture.h"

namespace feedtest {

using nlohmann::ordered_json;

class FeedTest : public testsupport::ServiceTest {
protected:
    // Runs the statements on the suite's company in one transaction.
    static void addRows(const std::vector<std::string>& statements, const std::string& company = key()) {
        db::Connection cn = connect(company);
        db::Transaction tr(cn);
        tr.start();
        for (const auto& sql : statements) db::Statement(tr).sql(sql).execute();
        tr.commit();
    }

    // One page of a paged feed (StrConexion, Cantidad, Pagina, bHoras, STotal), parsed.
    static ordered_json page(const std::string& method, int cantidad, int pagina, int bHoras,
                             const std::string& company = key()) {
        auto reply = call("GET", method,
                          {company, std::to_string(cantidad), std::to_string(pagina), std::to_string(bHoras), "N"});
        EXPECT_EQ(reply.status, 200) << method;
        EXPECT_EQ(reply.header("Content-Type"), "text/html; charset=ISO-8859-1");
        auto items = json(reply);
        EXPECT_TRUE(items.is_array()) << method << ": " << text(reply);
        return items.is_array() ? items : ordered_json::array();
    }

    // Every page of `cantidad` items, from page 0 until one comes back empty.
    static std::vector<ordered_json> allPages(const std::string& method, int cantidad, int bHoras,
                                              int* pages = nullptr) {
        std::vector<ordered_json> items;
        for (int p = 0; p < 1000; ++p) {
            ordered_json one = page(method, cantidad, p, bHoras);
            EXPECT_LE(one.size(), static_cast<std::size_t>(cantidad));
            if (one.empty()) {
                if (pages) *pages = p;
                break;
            }
            for (auto& item : one) items.push_back(item);
        }
        return items;
    }

    // The count mode's reply {Total: N } as N; -1 when the reply has another form.
    static long long total(const std::string& method, int bHoras, const std::string& company = key()) {
        auto reply = call("GET", method, {company, "20", "0", std::to_string(bHoras), "S"});
        std::smatch m;
        const std::string body = text(reply);
        if (!std::regex_match(body, m, std::regex(R"(\{Total: (\d+) \})"))) {
            ADD_FAILURE() << method << ": " << body;
            return -1;
        }
        return std::stoll(m[1]);
    }

    // The values of `key` in `items`, which must all be different.
    static std::set<long long> distinctIds(const std::vector<ordered_json>& items, const std::string& key) {
        std::set<long long> ids;
        for (const auto& item : items) EXPECT_TRUE(ids.insert(item.at(key).get<long long>()).second) << item.dump();
        return ids;
    }

    // The first column of every row of a SELECT on the suite's company, as whole numbers.
    static std::set<long long> idsOf(const std::string& sql) {
        db::Connection cn = connect(key());
        db::Transaction tr(cn);
        tr.start();
        db::Statement q(tr);
        q.sql(sql);
        std::set<long long> ids;
        for (q.open(); !q.eof(); q.next()) ids.insert(q.field(q.fieldNames().front()).asInt64());
        return ids;
    }

    // The item of `items` whose `key` is `id`; null when there is none.
    static ordered_json find(const ordered_json& items, const std::string& key, long long id) {
        for (const auto& item : items)
            if (item.contains(key) && item[key] == id) return item;
        return nullptr;
    }

    // How many error logs "Log_<label>_<stamp>.txt" the service's folder holds.
    static int errorLogs(const std::string& label) {
        int n = 0;
        for (const auto& entry : std::filesystem::directory_iterator(service().folder()))
            if (entry.path().filename().string().rfind("Log_" + label + "_", 0) == 0) ++n;
        return n;
    }
};

}  // namespace feedtest
