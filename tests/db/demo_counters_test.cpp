// The demo's folio counters stay ahead of the folios it holds, so that the next documents made on
// the demo never take a folio one of its own documents already has.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "company_test.h"

namespace {

// How far ahead a counter is looked at. Fixtures of the tests sit at numbers from 2,100,001 on
// (TK2100001, P21000001), far out of any counter's way; a folio within this reach would be
// handed out again after at most this many documents.
constexpr std::int64_t kReach = 1000000;

class DemoCountersTest : public dbtest::CompanyTest {};

// The number of `folio` in `series` (the series and the number's digits, nine characters in all),
// -1 when the folio is not of that series.
std::int64_t numberIn(const std::string& folio, const std::string& series) {
    if (folio.size() != 9 || !folio.starts_with(series) || series.size() >= folio.size()) return -1;
    std::int64_t n = 0;
    for (char c : folio.substr(series.size())) {
        if (c < '0' || c > '9') return -1;
        n = n * 10 + (c - '0');
    }
    return n;
}

TEST_F(DemoCountersTest, NoCounterReachesAFolioTheDemoHolds) {
    // Documents by system and type, and the counters that number them: the sales series and the
    // registers' series (point of sale).
    const auto held = rows(
        "SELECT 'VE' AS SISTEMA, TIPO_DOCTO, FOLIO FROM DOCTOS_VE "
        "UNION ALL SELECT 'PV', TIPO_DOCTO, FOLIO FROM DOCTOS_PV",
        {"SISTEMA", "TIPO_DOCTO", "FOLIO"});
    const auto counters = rows(
        "SELECT 'FOLIOS_VENTAS ' || FOLIO_VENTAS_ID AS NOMBRE, SISTEMA, TIPO_DOCTO, SERIE, CONSECUTIVO "
        "FROM FOLIOS_VENTAS UNION ALL "
        "SELECT 'FOLIOS_CAJAS ' || FOLIO_CAJA_ID, 'PV', TIPO_DOCTO, SERIE, CONSECUTIVO FROM FOLIOS_CAJAS",
        {"NOMBRE", "SISTEMA", "TIPO_DOCTO", "SERIE", "CONSECUTIVO"});
    ASSERT_GE(counters.size(), 10u);
    std::vector<std::string> reached;
    for (const auto& c : counters) {
        const std::int64_t next = std::stoll(c[4]);
        for (const auto& f : held) {
            const std::int64_t n = numberIn(f[2], c[3]);
            if (f[0] == c[1] && f[1] == c[2] && n >= next && n < next + kReach)
                reached.push_back(c[0] + " (" + c[3] + ", next " + c[4] + ") reaches " + f[2]);
        }
    }
    EXPECT_EQ(reached, std::vector<std::string>{});
}

}  // namespace
