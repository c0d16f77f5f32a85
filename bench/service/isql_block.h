// The yardstick of the article search: the one block BUSQUEDA_ARTICULOS runs, alone in the
// server's own SQL tool (isql), on the same server and data. What the service takes over that
// is what it adds.
//
//   const std::string block = bench::searchBlock(settings, "profesional", "N", 2);
//   const bench::IsqlTiming t = bench::timeInIsql(block, isqlEnvironment, "127.0.0.1/3050:/data/x.fdb", pw, 7);
#pragma once

#include <string>
#include <vector>

#include "platform/db/db.h"

namespace bench {

// The block the search of `buscar` ("N" or "C") for the client runs through the service's
// program folder as it stands, written for isql: its header parameters made variables that
// hold the values the service binds, "^" as its terminator.
std::string searchBlock(const std::string& database, const std::string& buscar, const std::string& tipo, int clienteId);

struct IsqlTiming {
    double median = 0;  // ms, as isql's own statistics give each run ("Elapsed time")
    double fastest = 0, slowest = 0;
    int runs = 0;  // counted: the first run of the session is not
};

// Runs `block` `runs` + 1 times in one isql session (its rows read whole and written nowhere),
// with `environment` (FIREBIRD naming the client's root) as SYSDBA.
IsqlTiming timeInIsql(const std::string& block, const std::vector<std::string>& environment,
                      const std::string& database, const std::string& password, int runs);

}  // namespace bench
