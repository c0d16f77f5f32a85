#include "erp/heavy_calls.h"

#include <chrono>
#include <map>
#include <mutex>
#include <thread>

#include "erp/conexion.h"
#include "platform/db/db.h"

namespace erp {

namespace {

using namespace std::chrono_literals;

// Whether the attachment came through the network. The server's mode is not asked: the
// monitoring tables that tell it apart, read while the ERP alters its procedures, brought a
// Firebird 3 server down, and the width found while the service runs reaches what each mode
// prefers from the same start.
constexpr const char* kServerQuery =
    "SELECT RDB$GET_CONTEXT('SYSTEM', 'NETWORK_PROTOCOL') AS PROTOCOLO FROM RDB$DATABASE";

ServerKind askServer(std::string_view baseDatos) {
    std::string error;
    // As the data module attaches, so that the call that asks goes on on the same attachment.
    std::optional<db::Connection> connection =
        connectErp(ConexionIni::read(), baseDatos, {.charset = "UTF8", .checkVersion = false}, error);
    if (!connection || !error.empty()) return ServerKind::Unknown;
    db::Transaction transaction(*connection);
    transaction.start();
    db::Statement query(transaction);
    query.sql(kServerQuery).open();
    if (query.eof()) return ServerKind::Unknown;
    return query.field("PROTOCOLO").isNull() ? ServerKind::Embedded : ServerKind::Server;
}

}  // namespace

service::Gate& heavyCalls() {
    static service::Gate* const gate = new service::Gate;
    return *gate;
}

std::optional<std::string> companyDatabase(std::string_view baseDatos) {
    const std::optional<DatabaseTarget> target = databaseTarget(ConexionIni::read(), baseDatos);
    if (!target) return std::nullopt;
    return target->database;
}

ServerKind serverKind(std::string_view baseDatos, const std::string& database) {
    using Clock = std::chrono::steady_clock;
    struct Known {
        ServerKind kind;
        Clock::time_point asked;
    };
    static std::mutex mutex;
    static std::map<std::string, Known> known;  // bounded below, as keys come from requests
    {
        std::lock_guard<std::mutex> lock(mutex);
        // A database that could not be asked is asked again a minute later, not on every call.
        if (const auto it = known.find(database);
            it != known.end() && (it->second.kind != ServerKind::Unknown || Clock::now() - it->second.asked < 60s))
            return it->second.kind;
    }
    // On a thread of its own, so that the question counts in none of the call's own figures
    // (its statements and its time in the database).
    ServerKind kind = ServerKind::Unknown;
    std::thread([&] {
        try {
            kind = askServer(baseDatos);
        } catch (const std::exception&) {
            // The call itself meets the failure and reports it.
        }
    }).join();
    std::lock_guard<std::mutex> lock(mutex);
    if (known.size() >= 256) known.clear();
    known[database] = {kind, Clock::now()};
    return kind;
}

std::size_t startingWidth(ServerKind kind) {
    switch (kind) {
        // Two steps at most from what each kind of call prefers on a SuperServer (2 to 8), where
        // 8 searches at once already make every one of them several times slower, and three from
        // a SuperClassic server's 8 to 12.
        case ServerKind::Server:
        case ServerKind::Embedded: return 4;
        case ServerKind::Unknown: break;
    }
    return 2;
}

}  // namespace erp
