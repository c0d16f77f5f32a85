/*
 * Holds the SQL fragments, count replies and date arithmetic that the feeds share. A feed asks
 * either for a count or for a page; timeWindow builds on diasArt and fechaCorte to limit a feed to
 * recent changes.
 */
#include "data/paged_feed.h"

#include "data/json_text.h"
#include "data/json_values.h"

namespace data::feed {

std::string Page::clause() const {
    // Multiplied in 64 bits: 100000 rows times page 30000 is 3000000000, which an int cannot hold.
    return "SELECT FIRST " + std::to_string(cantidad) + " SKIP " +
           std::to_string(static_cast<std::int64_t>(cantidad) * pagina);
}

std::string orderBy(std::string_view terms, std::string_view key) {
    std::string line = "ORDER BY ";
    if (!terms.empty()) line.append(terms).append(", ");
    return line.append(key).append(" ");
}

std::string RespuestaTotal(std::int64_t count, TotalKey key) {
    return std::string(key == TotalKey::Quoted ? "{\"Total\": " : "{Total: ") + std::to_string(count) + " }";
}

std::string countReply(db::Statement& q, TotalKey key) {
    q.open();
    std::int64_t count = q.eof() ? 0 : q.field("CONTEO").asInt64();
    q.close();
    return RespuestaTotal(count, key);
}

std::string closePage(std::string_view items) { return closeJsonLists(data::enclosed("[", items, "]")); }

int diasArt(int bHoras) {
    // Whole hours divided by 24 never come within a ten-thousandth of a whole number, so
    // rounding the quotient up is the same as rounding it up after taking four decimals.
    const std::int64_t hours = bHoras;
    // 25 hours give (25 + 23) / 24 = 2. Below zero, integer division drops the fraction towards
    // zero, which is already rounding up.
    return static_cast<int>(hours > 0 ? (hours + 23) / 24 : hours / 24);
}

text::DateTime fechaCorte(db::Statement& q, int dias) {
    q.clear();
    q.add("SELECT DATEADD(DAY, :DIAS, CAST('NOW' AS TIMESTAMP)) AS FECHA_CORTE FROM RDB$DATABASE");
    // Negated because DATEADD adds; a negative `dias` therefore puts the cut-off in the future.
    q.setInt("DIAS", -static_cast<std::int64_t>(dias));
    q.open();
    text::DateTime start = q.field("FECHA_CORTE").asDateTime();
    q.close();
    return start;
}

TimeWindow timeWindow(db::Statement& q, int bHoras, InitialLoad rule) {
    TimeWindow window;
    window.initialLoad = rule == InitialLoad::BelowOne ? bHoras < 1 : bHoras == 0;
    // The initial load runs no query and leaves `start` unset, so callers must test initialLoad
    // before using it.
    if (window.initialLoad) return window;
    window.dias = diasArt(bHoras);
    window.start = fechaCorte(q, window.dias);
    return window;
}

}  // namespace data::feed
