// What the paged synchronisation feeds (articles, images, variants, clients, orders,
// quotations, route sheets) share, so that each feed holds only its own statements and items:
//
//   data::feed::Page page{call.integer("Cantidad"), call.integer("Pagina"), call.text("STotal")};
//   if (page.countMode()) {
//       q.add("SELECT COUNT(*) AS CONTEO ...");
//       return data::feed::countReply(q, data::feed::TotalKey::Bare);      // {Total: 12 }
//   }
//   if (page.empty()) return "[]";
//   q.add(page.clause() + " A.X, A.Y ").add("FROM ...").add(data::feed::orderBy("A.NOMBRE", "A.X_ID"));
//   ... items, each followed by "," ...
//   return data::feed::closePage(items);
//
// Count mode is STotal "S" exactly ("s" asks for a page). A page is "SELECT FIRST n SKIP n*p";
// page 0 is the first. A Cantidad below 1 or a negative Pagina is an empty page ("[]") rather
// than a statement the database refuses. Every page statement ends its ORDER BY with the row's
// key, so that rows that tie on the other terms keep one order from page to page and none is
// skipped or repeated.
//
// The time window of recent changes: DiasArt = bHoras / 24 rounded up to whole days, and the
// window starts DiasArt days before the database server's current time (the same time of day).
// Small bHoras ask for the initial load instead; which values do is the feed's rule.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/db/db.h"
#include "platform/text/datetime.h"

namespace data::feed {

struct Page {
    int cantidad = 0;
    int pagina = 0;
    std::string sTotal;

    bool countMode() const { return sTotal == "S"; }
    // Nothing to page: a Cantidad below 1 or a negative Pagina.
    bool empty() const { return cantidad < 1 || pagina < 0; }
    // "SELECT FIRST " + Cantidad + " SKIP " + Cantidad * Pagina; the feed's select list follows.
    std::string clause() const;
};

// "ORDER BY " + terms + ", " + key + " " (just the key when terms is empty).
std::string orderBy(std::string_view terms, std::string_view key);

// RespuestaTotal: {Total: 1520 } (Bare) or {"Total": 1520 } (Quoted, the variants feed).
enum class TotalKey { Bare, Quoted };
std::string RespuestaTotal(std::int64_t count, TotalKey key);

// Opens `q` (a counting statement whose column is CONTEO) and answers RespuestaTotal; a
// statement that yields no row (a count grouped over nothing) counts 0.
std::string countReply(db::Statement& q, TotalKey key);

// "[" + items + "]" with every "},]" made "}]" (items each end with ",").
std::string closePage(std::string_view items);

// Whole days of a window of `bHoras` hours: 1 to 24 give 1, 25 give 2, 0 gives 0, -30 gives -1.
int diasArt(int bHoras);

// The database server's current time less `dias` days, read through `q`'s transaction.
text::DateTime fechaCorte(db::Statement& q, int dias);

enum class InitialLoad {
    BelowOne,     // bHoras below 1 (articles, clients, route sheets)
    ExactlyZero,  // bHoras exactly 0 (orders, quotations); a negative value looks ahead
};

struct TimeWindow {
    bool initialLoad = false;
    int dias = 0;
    text::DateTime start;  // FechaCorte; unset for the initial load
};

TimeWindow timeWindow(db::Statement& q, int bHoras, InitialLoad rule);

}  // namespace data::feed
