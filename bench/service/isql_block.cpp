/*
 * Takes the article search's SQL block out of the service's own code and times it in isql.
 * searchBlock() lets the search build its statement, catches it in a callback and rewrites its
 * bound parameters as declared variables, since a script has nothing to bind them. timeInIsql()
 * writes that text several times into one script, runs it in a child process and reads the elapsed
 * times from the output.
 */
#include "isql_block.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <stdexcept>

#include "data/catalogue_search.h"
#include "data/data_module.h"
#include "support/child_process.h"
#include "support/files.h"
#include "support/test_database.h"

namespace bench {

std::string searchBlock(const std::string& database, const std::string& buscar, const std::string& tipo,
                        int clienteId) {
    data::TfrmDataModule dm;
    std::string error;
    if (!dm.Conexion(database, error)) throw std::runtime_error("searchBlock: " + error);
    std::string script;
    dm.trTrans().start();
    data::search::reply(
        dm, buscar, tipo, clienteId,
        [&](data::TfrmDataModule& m, db::Statement& rows, const std::string&, int cliente, int almacen) {
            // This callback stands where the search would produce its reply: it copies the
            // statement's text and values into script and does not open rows itself.
            data::search::addFacts(m, rows, cliente, almacen);
            // "EXECUTE BLOCK (NAME TYPE = :PARAM, ...)\nRETURNS (...)\nAS\n...": each
            // header parameter becomes a variable holding the value bound to PARAM.
            const std::string& text = rows.text();
            const std::string head = "EXECUTE BLOCK (", returns = ")\nRETURNS (", as = "\nAS\n";
            const std::size_t end = text.find(returns), body = text.find(as);
            if (!text.starts_with(head) || end == std::string::npos || body == std::string::npos)
                throw std::runtime_error("searchBlock: the search ran no block with parameters");
            const std::string header = text.substr(head.size(), end - head.size());
            // Name, type and bound parameter. The type may hold commas, as in NUMERIC(18,2),
            // because it runs up to " = :". A header "A INTEGER = :P" with 2 bound to P becomes
            // "DECLARE VARIABLE A INTEGER = 2;".
            static const std::regex kParameter(R"(([A-Z0-9_$]+) ([^=]+?) = :([A-Z0-9_$]+))");
            std::string variables;
            for (std::sregex_iterator i(header.begin(), header.end(), kParameter), last; i != last; ++i)
                variables += "DECLARE VARIABLE " + (*i)[1].str() + " " + (*i)[2].str() + " = " +
                             rows.literal((*i)[3].str()) + ";\n";
            // end is at the ")" that closes the parameters, so end + 1 keeps "RETURNS (...)" and
            // "AS" but drops the header. The variables go right after "AS", ahead of the block's
            // own text, where declarations are allowed.
            script = "EXECUTE BLOCK" + text.substr(end + 1, body + as.size() - end - 1) + variables +
                     text.substr(body + as.size());
            return std::string();
        });
    dm.trTrans().rollback();
    // Still empty when the search replied without calling the callback.
    if (script.empty()) throw std::runtime_error("searchBlock: the search ran no block");
    return script;
}

IsqlTiming timeInIsql(const std::string& block, const std::vector<std::string>& environment,
                      const std::string& database, const std::string& password, int runs) {
    const char* isql = std::getenv("ZQ_FIREBIRD_ISQL");
    if (!isql || !*isql) throw std::runtime_error("timeInIsql: ZQ_FIREBIRD_ISQL is not set");
    const zq::test::TempDir dir("zq-bench-isql");
    {
        // The inner scope closes the file, so the script is fully written before isql opens it.
        std::ofstream script(dir.file("block.sql"));
        // The block holds semicolons of its own, so "^" ends each statement instead.
        script << "SET TERM ^ ;\nSET STATS ON^\nOUTPUT /dev/null^\n";
        for (int i = 0; i <= runs; ++i) script << block << "^\n";
        script << "OUTPUT^\n";
    }
    const std::string out = dir.file("isql.txt");
    const pid_t pid = testsupport::startChild({.argv = {isql, "-q", "-user", "SYSDBA", "-password", password, "-ch",
                                                        "UTF8", "-i", dir.file("block.sql"), database},
                                               .env = environment,
                                               .stdoutPath = out,
                                               .stderrPath = out});
    const std::optional<int> status = testsupport::waitChild(pid, std::chrono::minutes(10));
    const std::string all = zq::test::readFile(out);
    // An empty status differs from 0 as well, so a child without an exit status in time also ends
    // here.
    if (status != 0) throw std::runtime_error("timeInIsql: isql failed: " + all.substr(0, 2000));
    // "Elapsed time= 0.282 sec" after each run.
    static const std::regex kElapsed(R"(Elapsed time= *([0-9.]+) sec)");
    std::vector<double> elapsed;
    for (std::sregex_iterator i(all.begin(), all.end(), kElapsed), last; i != last; ++i) {
        const std::string seconds = (*i)[1].str();
        double value = 0;
        std::from_chars(seconds.data(), seconds.data() + seconds.size(), value);
        elapsed.push_back(value * 1000);
    }
    // The exit status is not enough: each run must have left its time, and no statement may have
    // failed.
    if (static_cast<int>(elapsed.size()) != runs + 1 || all.find("Statement failed") != std::string::npos)
        throw std::runtime_error("timeInIsql: isql did not run the block " + std::to_string(runs + 1) +
                                 " times: " + all.substr(0, 2000));
    // The first run goes before the sort, while it is still in front; afterwards the front is the
    // fastest. runs must be at least 1, or nothing is left to read below. With 7 runs the median
    // is the fourth time, with 4 the third.
    elapsed.erase(elapsed.begin());
    std::sort(elapsed.begin(), elapsed.end());
    return {.median = elapsed[elapsed.size() / 2], .fastest = elapsed.front(), .slowest = elapsed.back(), .runs = runs};
}

}  // namespace bench
