// Load on the service over loopback, against the database's own time for the same statements.
//
// A copy of the demo company is filled to a realistic volume (generator.h). For each endpoint:
//   - in this process, through Metodo's table as the dispatcher calls it, the median time of a
//     call and the part of it spent in Firebird (db::threadDatabaseTime), with an attachment per
//     call and with kept attachments: the database's own time for the endpoint's statements
//     (30 calls each, or as many as S seconds allow, three at least);
//   - the service over loopback, with no attachments kept (POOL_SIZE=0: every call attaches and
//     detaches, as before the pool) and with its pool, at concurrency 1, 8 and 32, after one
//     request of each endpoint that nothing measures: requests per second and p50/p99 latency
//     (from the request's start to its reply's last byte).
//     Every body is read and parsed; a reply that is no 200, or carries the error body, counts
//     as an error. Each client keeps the session it is given, and its connection open from one
//     request to the next (unless --new-connections).
//   The reads are measured first, in this process and over HTTP, and the writes after them.
// Both against the embedded engine (Classic) and against a Firebird server on loopback that the
// benchmark starts (the production case), when the server program is installed; then against
// that server as if it sat on another machine of the LAN: through a relay (relay.h) that holds
// every burst of bytes D ms in each direction (the reads on both before the writes on either).
// For each endpoint the statements a call runs (db::threadStatementsExecuted) and, through the
// relay, the round trips it makes; at the end, what the LAN added to each p50, in round trips'
// worth of delay, from those runs and again at concurrency 1 in turns of loopback and LAN,
// which a machine whose speed drifts from one minute to the next cannot blur. The search's one
// block is also run alone in isql on the server, in turns with the service's search: the
// yardstick of the service's time for it (isql_block.h).
// GENERA_FACTURA writes: each of its requests invoices an order made for it before the
// measurement, stamped by the test provider on loopback (invoices.h).
// Before the server's figures, the gate of the calls that run the ERP's procedures row by row
// (BUSQUEDA_ARTICULOS, CLIENTES, ARTICULOS, GET_ESTADO_DE_CUENTA): the service with the width
// it finds while it runs and with fixed widths 0 (no gate), 2 and 8, side by side on a
// SuperServer and on a SuperClassic server, in rotating turns, and the search and ARTICULOS
// at once; and whether the found width keeps its goals (gateTurns, gateGoal). On its own
// (--gate-fresh), the same settings each on a service started afresh for every run (gateFresh).
//
//   bench_service [--seconds S] [--scale F] [--only ENDPOINT] [--server-only] [--pool N] [--concurrency C]
//                 [--client-timeout T] [--new-connections] [--generate-only] [--keep FILE]
//                 [--lan-delay D] [--no-lan] [--company FILE] [--gate-turns N] [--no-gate] [--gate-only]
//                 [--procedures P] [--gate-fresh]
//   (S per load measurement, 2; F of the volume, 1; --pool and --concurrency keep one of the
//   service's pool sizes, 0 or 32, and one of the concurrencies, 1, 8 or 32, or any other given;
//   a client gives a request up after T seconds, 60, and sends the next; a client keeps its
//   connection open, as browsers and apps do, unless --new-connections; --generate-only fills
//   the company, says how long it took and stops; --keep copies the filled company to FILE, to
//   study it with isql; D the LAN's delay each way in ms, 0.25; --no-lan leaves the LAN out;
//   --company takes a copy of FILE, a company an earlier run kept, instead of filling one;
//   N turns of each setting of the gate, 3 (at 1 client 8 times as many, each an eighth as long);
//   --no-gate leaves the gate out, --gate-only all but it;
//   --only keeps one endpoint's rows (with its row on the copy of P procedures), --only mixed the
//   gate's mixed row alone; --gate-fresh runs only the gate's rows of a
//   service started afresh for each run (gateFresh), N turns of each setting;
//   P the procedures of a copy of the company, as many as a real ERP holds, on which the cheap
//   calls, VENDEDORES and GET_DATOS_EMPRESA, are measured once more in rows of their own
//   ("VENDEDORES/P"), 2000; 0 leaves those rows out)
//
// Needs the build's environment (scripts/bench sets it): FIREBIRD, ZQ_BINARY_DIR, ZQ_TEMPLATE_DB,
// ZQ_FIXTURES_DIR (the test CSD), ZQ_FIREBIRD_SERVER and ZQ_FIREBIRD_ISQL (the local server).
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "api/metodo.h"
#include "documento_request.h"
#include "erp/connection_pool.h"
#include "erp/program_folder.h"
#include "generator.h"
#include "invoices.h"
#include "isql_block.h"
#include "platform/db/db.h"
#include "platform/http/server.h"
#include "platform/text/encoding.h"
#include "platform/text/format.h"
#include "relay.h"
#include "support/child_process.h"
#include "support/files.h"
#include "support/firebird_server.h"
#include "support/http_client.h"
#include "support/service_fixture.h"
#include "support/service_process.h"
#include "support/test_database.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// What the portal reads as a failure: another status, a body that is no JSON, or the error
// body {"resultado": {"mensaje": ..., "status": 500}}.
bool failedJson(long status, const std::string& latin1Body) {
    if (status != 200) return true;
    const auto body = nlohmann::json::parse(text::latin1ToUtf8(latin1Body), nullptr, false);
    if (body.is_discarded()) return true;
    return body.is_object() && body.contains("resultado") && body["resultado"].is_object() &&
           body["resultado"].contains("mensaje");
}

struct Endpoint {
    std::string label;  // as the table shows it
    std::string name;   // in the URL and the method table
    std::string verb;
    std::vector<std::string> args;
    std::function<bool(long status, const std::string& body)> failed = failedJson;
    // For an endpoint that writes documents: makes `count` of them ready through the attachment
    // settings given, and gives each request its last argument (nullopt once none is left).
    std::function<void(const db::ConnectionSettings&, int count)> prepare{};
    std::function<std::optional<std::string>()> fresh{};
    // For an endpoint that waits on a peer: the peer's working time so far, which is not ours.
    std::function<Clock::duration()> peerTime{};

    std::optional<std::vector<std::string>> arguments() const {
        if (!fresh) return args;
        std::optional<std::string> last = fresh();
        if (!last) return std::nullopt;
        std::vector<std::string> all = args;
        all.push_back(std::move(*last));
        return all;
    }
};

// The search the benchmark makes: Buscar, TipoBusqueda and ClienteID.
const char* const kSearch[] = {"profesional", "N", "2"};

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, static_cast<std::size_t>(values.size() * p))];
}

struct InProcess {
    double call = 0, database = 0, prepare = 0, peer = 0;  // medians, ms
    std::uint64_t prepares = 0;                            // statements prepared, median
    std::uint64_t statements = 0;                          // statements run, median
    std::optional<std::uint64_t> roundTrips;               // through the relay, median
    int errors = 0;
    std::string firstError;
};

// The endpoint `count` times in this process, or fewer (three at least) once `limit` has passed: at
// full volume one call of a feed can take seconds. The median of the call and of its time in
// Firebird.
InProcess inProcess(const Endpoint& e, const db::ConnectionSettings& settings, const bench::Relay* relay, int count,
                    Clock::duration limit = Clock::duration::max()) {
    static const rest::ServerClass metodo = metodoServerClass();
    const rest::MethodSpec* spec = metodo.find(e.verb == "POST" ? "update" + e.name : e.name);
    if (!spec) throw std::runtime_error("no method " + e.name);
    std::shared_ptr<void> instance = metodo.create();
    std::vector<double> calls, database, prepare, prepares, peer, statements, trips;
    InProcess r;
    if (e.prepare) e.prepare(settings, count);
    const Clock::time_point began = Clock::now();
    for (int i = 0; i < count && (i < 3 || Clock::now() - began < limit); ++i) {
        const auto args = e.arguments();
        if (!args) throw std::runtime_error("no document left for " + e.label);
        rest::Call call(*spec);
        std::size_t next = 0;
        for (std::size_t a = 0; a < spec->args.size() && next < args->size(); ++a) {
            if (!spec->args[a].isInput()) continue;
            const std::string& value = (*args)[next++];
            if (spec->args[a].type == rest::ArgType::Integer) call.set(a, static_cast<std::int64_t>(std::stoll(value)));
            else call.set(a, value);
        }
        const auto dbBefore = db::threadDatabaseTime();
        const db::PrepareTime prepareBefore = db::threadPrepareTime();
        const std::uint64_t statementsBefore = db::threadStatementsExecuted();
        const std::uint64_t tripsBefore = relay ? relay->roundTrips() : 0;
        const Clock::duration peerBefore = e.peerTime ? e.peerTime() : Clock::duration{};
        const Clock::time_point start = Clock::now();
        spec->invoke(instance.get(), call);
        calls.push_back(ms(Clock::now() - start));
        if (e.peerTime) peer.push_back(ms(e.peerTime() - peerBefore));
        database.push_back(ms(db::threadDatabaseTime() - dbBefore));
        prepare.push_back(ms(db::threadPrepareTime().time - prepareBefore.time));
        prepares.push_back(static_cast<double>(db::threadPrepareTime().count - prepareBefore.count));
        statements.push_back(static_cast<double>(db::threadStatementsExecuted() - statementsBefore));
        if (relay) trips.push_back(static_cast<double>(relay->roundTrips() - tripsBefore));
        if (e.failed(200, call.responseContent()) && r.errors++ == 0)
            r.firstError = call.responseContent().substr(0, 400);
    }
    r.call = percentile(calls, 0.5);
    r.database = percentile(database, 0.5);
    r.prepare = percentile(prepare, 0.5);
    r.peer = percentile(peer, 0.5);
    r.prepares = static_cast<std::uint64_t>(percentile(prepares, 0.5));
    r.statements = static_cast<std::uint64_t>(percentile(statements, 0.5));
    if (relay) r.roundTrips = static_cast<std::uint64_t>(percentile(trips, 0.5));
    return r;
}

struct Load {
    double perSecond = 0, p50 = 0, p99 = 0;
    long requests = 0, errors = 0;
    // Of the successful replies alone: per second, and their p50 and p95.
    double okPerSecond = 0, okP50 = 0, okP95 = 0;
    bool ranOut = false;     // a client stopped early: no document left to write
    std::string firstError;  // what the first failed request got
    Clock::time_point start;
    std::vector<Clock::time_point> okAt;  // when each successful reply came
};

std::string url(int port, const Endpoint& e, const std::vector<std::string>& args) {
    std::string u = "http://127.0.0.1:" + std::to_string(port) + "/zenqo/vxq/Metodo/" + e.name;
    for (const auto& a : args) u.append("/").append(testsupport::urlEncode(a));
    return u;
}

// Whether every request opens a connection of its own (--new-connections) rather than keeping
// the client's open.
bool newConnections = false;

// One request of `e` with the client's `session`, which the reply may replace: what went wrong,
// or nothing. nullopt in `args` means no document was left to send.
// `arrived` is when the reply's last byte came, before the reply is parsed.
std::optional<std::string> send(testsupport::HttpClient& client, int port, const Endpoint& e,
                                const std::vector<std::string>& args, std::string& session, long clientTimeout,
                                Clock::time_point* arrived = nullptr) {
    testsupport::HttpRequest request;
    request.method = e.verb;
    request.url = url(port, e, args);
    request.timeoutSeconds = clientTimeout;
    if (!session.empty()) request.headers.push_back("Pragma: dssession=" + session);
    try {
        const testsupport::HttpReply reply =
            newConnections ? testsupport::httpRequest(request) : client.request(request);
        if (arrived) *arrived = Clock::now();
        if (std::string s = testsupport::sessionOf(reply); !s.empty()) session = s;
        if (e.failed(reply.status, reply.body))
            return std::to_string(reply.status) + " " + text::latin1ToUtf8(reply.body);
    } catch (const std::exception& x) {
        if (arrived) *arrived = Clock::now();
        return std::string(x.what());
    }
    return std::nullopt;
}

// `concurrency` clients, each sending its next request once the last one's body has arrived,
// for `duration`.
Load load(int port, const Endpoint& e, int concurrency, std::chrono::milliseconds duration, long clientTimeout) {
    std::mutex mutex;
    std::vector<double> latencies, succeeded;
    std::vector<Clock::time_point> arrivals;
    std::atomic<long> errors{0};
    std::atomic<bool> ranOut{false};
    std::string firstError;
    const Clock::time_point start = Clock::now(), end = start + duration;
    std::vector<std::thread> clients;
    for (int c = 0; c < concurrency; ++c) {
        clients.emplace_back([&] {
            std::vector<double> mine, ok;
            std::vector<Clock::time_point> okAt;
            std::string session;
            testsupport::HttpClient client;
            while (Clock::now() < end) {
                const auto args = e.arguments();
                if (!args) {
                    ranOut = true;
                    break;
                }
                const Clock::time_point sent = Clock::now();
                Clock::time_point arrived;
                if (const auto failure = send(client, port, e, *args, session, clientTimeout, &arrived)) {
                    ++errors;
                    std::lock_guard lock(mutex);
                    if (firstError.empty()) firstError = failure->substr(0, 300);
                } else {
                    ok.push_back(ms(arrived - sent));
                    okAt.push_back(arrived);
                }
                mine.push_back(ms(arrived - sent));
            }
            std::lock_guard lock(mutex);
            latencies.insert(latencies.end(), mine.begin(), mine.end());
            succeeded.insert(succeeded.end(), ok.begin(), ok.end());
            arrivals.insert(arrivals.end(), okAt.begin(), okAt.end());
        });
    }
    for (auto& t : clients) t.join();
    Load r;
    r.requests = static_cast<long>(latencies.size());
    r.errors = errors;
    r.ranOut = ranOut;
    r.firstError = firstError;
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    r.perSecond = r.requests / seconds;
    r.p50 = percentile(latencies, 0.50);
    r.p99 = percentile(latencies, 0.99);
    r.okPerSecond = static_cast<double>(succeeded.size()) / seconds;
    r.okP50 = percentile(succeeded, 0.50);
    r.okP95 = percentile(succeeded, 0.95);
    r.start = start;
    r.okAt = std::move(arrivals);
    return r;
}

// Until the requests a load's clients gave up on have left the service: they still run there
// and hold its handlers, which would answer the next measurement's requests at once with the
// over-capacity reply.
void waitIdle(int port) {
    const std::string full = http::ServerOptions{}.overCapacityText;
    const Clock::time_point giveUp = Clock::now() + 15min;
    while (Clock::now() < giveUp) {
        try {
            if (testsupport::httpGet("http://127.0.0.1:" + std::to_string(port) + "/").body.find(full) ==
                std::string::npos)
                return;
        } catch (const std::exception&) {
        }
        std::this_thread::sleep_for(1s);
    }
    throw std::runtime_error("the service stayed busy for 15 minutes after a load");
}

void settle(int port, const Endpoint& e);

std::string fixed(double v, int decimals = 1) { return text::formatFixed(v, decimals); }

std::string cell(std::string s, std::size_t width) {
    if (s.size() < width) s.insert(0, width - s.size(), ' ');
    return s;
}

void write(const std::string& path, const std::string& content) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

// Where the service finds its company: "Conexion.ini", the attachment settings of this process's
// own writes (the documents made ready), the service's environment.
struct Target {
    std::string title;
    std::string conexion;
    db::ConnectionSettings settings;
    std::vector<std::string> environment;
    const bench::Relay* relay = nullptr;  // between the service and the server, counting round trips
};

// The p50 of each load, by target, endpoint, pool size and concurrency, for the closing table.
struct Measured {
    std::string target, endpoint;
    int pool = 0, concurrency = 0;
    double p50 = 0;
    std::uint64_t statements = 0;
    std::optional<std::uint64_t> roundTrips;
};
std::vector<Measured> measured;

// Documents enough for a load measurement: twice what `concurrency` clients (of which at most
// one per core runs at a time) get done at the in-process pace.
int documentsFor(const InProcess& kept, int concurrency, std::chrono::milliseconds duration) {
    const double perSecond = std::min(concurrency, 8) * 1000.0 / std::max(kept.call, 1.0);
    return std::min(20000, concurrency + 10 + static_cast<int>(2 * perSecond * duration.count() / 1000.0));
}

// Starts the service on `target` with a pool of `poolSize`; its port.
// `http` adds lines to the section "HTTP".
int startService(testsupport::ServiceProcess& service, const Target& target,
                 const std::vector<std::pair<std::string, std::string>>& files, int poolSize,
                 const std::string& http = "") {
    const int port = testsupport::freePort();
    service.writeFile("puerto.txt", std::to_string(port) + "\r\n");
    service.writeFile("Conexion.ini",
                      target.conexion + "[HTTP]\r\nPOOL_SIZE=" + std::to_string(poolSize) + "\r\n" + http);
    for (const auto& [name, content] : files) service.writeFile(name, content);
    service.start({}, target.environment);
    if (!service.waitListening(port, 60s)) throw std::runtime_error("the service did not start");
    return port;
}

// One engine: the in-process figures, then the service before and after the pool. `files` are
// written beside "Conexion.ini" in both program folders.
struct Plan {
    std::chrono::milliseconds duration{2000};
    std::vector<int> poolSizes{0, 32};
    std::vector<int> concurrencies{1, 8, 32};
    long clientTimeout = 60;  // seconds
};

void measure(const Target& target, const std::vector<Endpoint>& endpoints,
             const std::vector<std::pair<std::string, std::string>>& files, const Plan& plan) {
    const auto duration = plan.duration;
    const zq::test::TempDir program("zq-bench");
    write(program.file("Conexion.ini"), target.conexion);
    for (const auto& [name, content] : files) write(program.file(name), content);
    // The tax authority's schemas, as the service has them beside its executable.
    std::filesystem::create_directory_symlink(std::string(std::getenv("ZQ_BINARY_DIR")) + "/bin/sat",
                                              program.file("sat"));
    erp::setProgramFolder(program.path());

    std::cout << "\n"
              << target.title << "\n"
              << cell("endpoint", 22) << cell("db/call", 9) << cell("db kept", 9) << cell("in-proc", 9)
              << cell("pool", 6) << cell("conc", 6) << cell("req/s", 9) << cell("p50 ms", 9) << cell("p99 ms", 9)
              << cell("errors", 8) << cell("p50/db", 8) << cell("stmts", 7) << cell("trips", 7) << "\n";
    // The reads first, in this process and then over HTTP, and the writes after them: a read
    // measured in this process and over HTTP sees the same documents.
    std::vector<Endpoint> reads, writes;
    for (const Endpoint& e : endpoints) (e.verb == "GET" ? reads : writes).push_back(e);
    for (const std::vector<Endpoint>* groupOf : {&reads, &writes}) {
        const std::vector<Endpoint>& group = *groupOf;
        if (group.empty()) continue;
        std::vector<InProcess> perCall, kept;
        for (const Endpoint& e : group) {
            erp::connectionPool().setOptions({.maxPerDatabase = 0});
            perCall.push_back(inProcess(e, target.settings, target.relay, 30, duration));
            erp::connectionPool().setOptions({});
            inProcess(e, target.settings, target.relay, 3);  // warms the pool
            kept.push_back(inProcess(e, target.settings, target.relay, 30, duration));
            for (const InProcess* r : {&perCall.back(), &kept.back()})
                if (!r->firstError.empty())
                    std::cout << e.label << " failed in this process: " << r->firstError << std::endl;
            std::cout << cell(e.label, 22) << " in this process, kept attachments: call " << fixed(kept.back().call, 2)
                      << " ms, Firebird " << fixed(kept.back().database, 2) << " ms, of which preparing "
                      << kept.back().prepares << " statements " << fixed(kept.back().prepare, 2) << " ms"
                      << (e.peerTime ? "; the peer " + fixed(kept.back().peer, 2) + " ms" : "") << std::endl;
        }
        erp::connectionPool().shutdown();

        for (const int poolSize : plan.poolSizes) {
            testsupport::ServiceProcess service;
            const int port = startService(service, target, files, poolSize);
            // The first call of an endpoint in a process pays once for what Firebird loads on demand
            // (its ICU libraries, the procedures' compiled forms): one request of each before any is
            // measured, a document of its own made for it where the endpoint writes one.
            for (const Endpoint& e : group) {
                if (e.prepare) e.prepare(target.settings, 1);
                std::string session;
                testsupport::HttpClient client;
                if (const auto args = e.arguments())
                    if (const auto failure = send(client, port, e, *args, session, plan.clientTimeout))
                        std::cout << e.label << " failed on its first request: " << failure->substr(0, 300)
                                  << std::endl;
            }
            for (std::size_t i = 0; i < group.size(); ++i) {
                const Endpoint& e = group[i];
                for (int concurrency : plan.concurrencies) {
                    if (e.prepare) e.prepare(target.settings, documentsFor(kept[i], concurrency, duration));
                    const Load r = load(port, e, concurrency, duration, plan.clientTimeout);
                    if (e.verb == "GET") settle(port, e);
                    else waitIdle(port);
                    std::cout << cell(e.label, 22) << cell(fixed(perCall[i].database, 2), 9)
                              << cell(fixed(kept[i].database, 2), 9) << cell(fixed(kept[i].call, 2), 9)
                              << cell(std::to_string(poolSize), 6) << cell(std::to_string(concurrency), 6)
                              << cell(fixed(r.perSecond), 9) << cell(fixed(r.p50, 2), 9) << cell(fixed(r.p99, 2), 9)
                              << cell(std::to_string(r.errors), 8)
                              << cell(fixed((r.p50 - kept[i].peer) / std::max(kept[i].database, 0.001), 1), 8)
                              << cell(std::to_string(kept[i].statements), 7)
                              << cell(kept[i].roundTrips ? std::to_string(*kept[i].roundTrips) : "-", 7)
                              << (r.ranOut ? "  (no document left before the time was up)" : "") << std::endl;
                    if (!r.firstError.empty()) std::cout << "    first error: " << r.firstError << std::endl;
                    measured.push_back(
                        {target.title, e.label, poolSize, concurrency, r.p50, kept[i].statements, kept[i].roundTrips});
                    if (auto status = service.waitExit(0ms))
                        throw std::runtime_error("the service ended (status " + std::to_string(*status) +
                                                 "): " + service.readFile("stderr.txt"));
                }
            }
            service.stop();
        }
    }
}

// Each endpoint's p50 on the server over loopback and through the LAN, and what the LAN added
// counted in round trips' worth of its delay (both ways).
void lanTable(const std::string& loopback, const std::string& lan, std::chrono::microseconds oneWay) {
    const double trip = 2 * ms(oneWay);
    std::cout << "\nThe LAN against loopback (p50 ms; added: LAN p50 less loopback p50, in round trips of "
              << fixed(trip, 2)
              << " ms;\nthe relay's own handling adds to each trip too: --lan-delay 0 shows how much)\n"
              << cell("endpoint", 22) << cell("stmts", 7) << cell("trips", 7) << cell("pool", 6) << cell("conc", 6)
              << cell("loopback", 10) << cell("LAN", 10) << cell("added", 10) << cell("in trips", 10) << "\n";
    for (const Measured& l : measured) {
        if (l.target != lan) continue;
        for (const Measured& o : measured) {
            if (o.target != loopback || o.endpoint != l.endpoint || o.pool != l.pool || o.concurrency != l.concurrency)
                continue;
            std::cout << cell(l.endpoint, 22) << cell(std::to_string(l.statements), 7)
                      << cell(l.roundTrips ? std::to_string(*l.roundTrips) : "-", 7) << cell(std::to_string(l.pool), 6)
                      << cell(std::to_string(l.concurrency), 6) << cell(fixed(o.p50, 2), 10)
                      << cell(fixed(l.p50, 2), 10) << cell(fixed(l.p50 - o.p50, 2), 10)
                      << cell(trip > 0 ? fixed((l.p50 - o.p50) / trip, 1) : "-", 10) << "\n";
        }
    }
}

// The search's one block alone in isql on the server, against the service's search over
// HTTP at concurrency 1 (with its pool): in turns, so that both see the machine alike, each
// turn a session of isql (the median of its runs after the first) then the service for the
// plan's duration (its p50). The median of the turns' ratios.
void searchInIsql(const Target& target, const std::vector<std::pair<std::string, std::string>>& files,
                  const zq::test::TestDatabase& database, const testsupport::FirebirdServer& server,
                  const std::vector<Endpoint>& endpoints, const Plan& plan) {
    const auto search = std::find_if(endpoints.begin(), endpoints.end(),
                                     [](const Endpoint& e) { return e.label == "BUSQUEDA_ARTICULOS"; });
    if (search == endpoints.end()) return;
    const zq::test::TempDir program("zq-bench");
    write(program.file("Conexion.ini"), target.conexion);
    erp::setProgramFolder(program.path());
    const std::string block = bench::searchBlock(database.name(), kSearch[0], kSearch[1], std::stoi(kSearch[2]));
    erp::connectionPool().shutdown();

    testsupport::ServiceProcess service;
    const int port = startService(service, target, files, 32);
    std::string session;
    testsupport::HttpClient client;
    send(client, port, *search, search->args, session, plan.clientTimeout);
    std::vector<double> isqlTimes, serviceTimes, ratios;
    for (int turn = 0; turn < 5; ++turn) {
        const bench::IsqlTiming isql =
            bench::timeInIsql(block, testsupport::environmentWith({"FIREBIRD=" + server.clientRoot()}),
                              server.remote(database.path()), server.password(), 3);
        const Load http = load(port, *search, 1, plan.duration, plan.clientTimeout);
        if (http.errors) throw std::runtime_error("the search failed over HTTP: " + http.firstError);
        isqlTimes.push_back(isql.median);
        serviceTimes.push_back(http.p50);
        ratios.push_back(http.p50 / std::max(isql.median, 0.001));
    }
    service.stop();
    std::cout << "\nBUSQUEDA_ARTICULOS against its one block alone in isql on this server, 5 turns of isql\n"
              << "(median of 3 runs) then the service over HTTP at concurrency 1 (p50), medians of the turns:\n"
              << "  isql " << fixed(percentile(isqlTimes, 0.5), 2) << " ms, the service "
              << fixed(percentile(serviceTimes, 0.5), 2) << " ms; the service / isql "
              << fixed(percentile(ratios, 0.5), 2) << " (turns from " << fixed(percentile(ratios, 0), 2) << " to "
              << fixed(percentile(ratios, 1), 2) << ")" << std::endl;
}

// What the LAN adds at concurrency 1, measured in turns so that both sides see the machine
// alike: a service on loopback and one through the relay run side by side, and each endpoint
// that needs no documents made for it is loaded for the plan's duration on one, then on the
// other, five times. The medians of the turns' p50s and of what each turn added.
void lanTurns(const Target& loopback, const Target& lan, const std::vector<Endpoint>& endpoints,
              const std::vector<std::pair<std::string, std::string>>& files, const Plan& plan,
              std::chrono::microseconds oneWay) {
    const double trip = 2 * ms(oneWay);
    testsupport::ServiceProcess direct, relayed;
    const int directPort = startService(direct, loopback, files, 32),
              relayedPort = startService(relayed, lan, files, 32);
    std::cout << "\nThe LAN at concurrency 1 in turns (pool 32; each turn the endpoint on loopback, then on the LAN,\n"
              << "for " << fixed(plan.duration.count() / 1000.0, 1)
              << " s each; medians of 5 turns' p50 ms; added in round trips of " << fixed(trip, 2) << " ms)\n"
              << cell("endpoint", 22) << cell("trips", 7) << cell("loopback", 10) << cell("LAN", 10)
              << cell("added", 10) << cell("in trips", 10) << "\n";
    for (const Endpoint& e : endpoints) {
        if (e.prepare) continue;
        for (const int port : {directPort, relayedPort}) {
            std::string session;
            testsupport::HttpClient client;
            send(client, port, e, e.args, session, plan.clientTimeout);
        }
        std::vector<double> near, far, added;
        for (int turn = 0; turn < 5; ++turn) {
            const Load a = load(directPort, e, 1, plan.duration, plan.clientTimeout);
            const Load b = load(relayedPort, e, 1, plan.duration, plan.clientTimeout);
            if (a.errors || b.errors) throw std::runtime_error(e.label + " failed: " + a.firstError + b.firstError);
            near.push_back(a.p50);
            far.push_back(b.p50);
            added.push_back(b.p50 - a.p50);
        }
        std::optional<std::uint64_t> trips;
        for (const Measured& m : measured)
            if (m.target == lan.title && m.endpoint == e.label) trips = m.roundTrips;
        std::cout << cell(e.label, 22) << cell(trips ? std::to_string(*trips) : "-", 7)
                  << cell(fixed(percentile(near, 0.5), 2), 10) << cell(fixed(percentile(far, 0.5), 2), 10)
                  << cell(fixed(percentile(added, 0.5), 2), 10)
                  << cell(trip > 0 ? fixed(percentile(added, 0.5) / trip, 1) : "-", 10) << std::endl;
    }
    direct.stop();
    relayed.stop();
}

// Until the requests of a load that its clients gave up on have left the service: one more
// request of the endpoint, which comes after them in the gate's queue (where they hold no
// handler, so waitIdle alone would not see them), then no handler busy.
void settle(int port, const Endpoint& e) {
    std::string session;
    testsupport::HttpClient client;
    send(client, port, e, e.args, session, 15 * 60);
    waitIdle(port);
}

// The medians of a few turns' figures of successful replies; the failures of all of them.
struct GateFigures {
    double perSecond = 0, p50 = 0, p95 = 0;
    long failures = 0;
};

GateFigures mediansOf(const std::vector<Load>& turns) {
    std::vector<double> perSecond, p50, p95;
    GateFigures f;
    for (const Load& l : turns) {
        perSecond.push_back(l.okPerSecond);
        p50.push_back(l.okP50);
        p95.push_back(l.okP95);
        f.failures += l.errors;
    }
    f.perSecond = percentile(perSecond, 0.5);
    f.p50 = percentile(p50, 0.5);
    f.p95 = percentile(p95, 0.5);
    return f;
}

// The gate's settings side by side: the width found while the service runs (HEAVY_CALLS
// missing, the default) and fixed widths.
struct GateSetting {
    const char* name;
    const char* http;  // the "HTTP" section's lines
};
const GateSetting kGateSettings[] = {
    {"found", ""}, {"0", "HEAVY_CALLS=0\r\n"}, {"2", "HEAVY_CALLS=2\r\n"}, {"8", "HEAVY_CALLS=8\r\n"}};
constexpr std::size_t kFound = 0, kNoGate = 1, kSettings = std::size(kGateSettings);

// One client is within reach of the machine's drift from one second to the next, which the
// goal's 5 % leaves no room for: there the settings take turns this many times as often, each
// turn as much shorter, and the found width is weighed against no gate turn by turn
// (pairedRatio).
constexpr int kOneClientSplit = 8;

// The found width's successful requests a second over no gate's, turn by turn (the two ran
// within one rotation of the settings): the median of those ratios.
double pairedRatio(const std::vector<std::vector<Load>>& loads) {
    std::vector<double> ratios;
    for (std::size_t i = 0; i < std::min(loads[kFound].size(), loads[kNoGate].size()); ++i)
        if (loads[kNoGate][i].okPerSecond > 0)
            ratios.push_back(loads[kFound][i].okPerSecond / loads[kNoGate][i].okPerSecond);
    return ratios.empty() ? 0 : percentile(ratios, 0.5);
}

// Whether the found width keeps a row's goal of no failure and at least `share` of the best fixed
// width's successful requests a second: "holds" or "FAILS" and why.
std::string bestFixedGoal(const std::vector<GateFigures>& row, double share) {
    const GateFigures& found = row[kFound];
    double best = 0;
    for (std::size_t s = kNoGate; s < kSettings; ++s) best = std::max(best, row[s].perSecond);
    const double goal = share * best;
    const bool holds = found.failures == 0 && found.perSecond >= goal && found.perSecond > 0;
    return std::string(holds ? "holds" : "FAILS") + " (" + fixed(found.perSecond) + " >= " + fixed(goal) + ", " +
           fixed(share * 100, 0) + " % of the best fixed)";
}

// Whether the found width keeps its goals in one row: no failure; at 1 client, requests per
// second within 5 % of no gate's in the same turns (`paired`, pairedRatio); at more, at least
// `share` of the best fixed width's. "holds" or "FAILS" and why.
std::string gateGoal(int concurrency, const std::vector<GateFigures>& row, double share = 0.8, double paired = 0) {
    const GateFigures& found = row[kFound];
    if (concurrency == 1) {
        const bool holds = found.failures == 0 && paired >= 0.95;
        return std::string(holds ? "holds" : "FAILS") + " (" + fixed(paired, 2) +
               " >= 0.95, of no gate's in the same turns)";
    }
    return bestFixedGoal(row, share);
}

// The loads of one row, `turns` on each setting in a rotating order, so that all see the
// machine alike; `run` makes one turn's loads with a setting (its index in kGateSettings).
std::vector<std::vector<Load>> gateRow(int turns, const std::function<std::vector<Load>(std::size_t setting)>& run) {
    std::vector<std::vector<Load>> loads(kSettings);
    for (int turn = 0; turn < turns; ++turn)
        for (std::size_t k = 0; k < kSettings; ++k) {
            const std::size_t s = (turn + k) % kSettings;
            const std::vector<Load> l = run(s);
            loads[s].insert(loads[s].end(), l.begin(), l.end());
        }
    return loads;
}

// The first failure each setting met in a row's turns, if any.
void printFailures(const std::vector<std::vector<Load>>& loads) {
    for (std::size_t s = 0; s < kSettings; ++s)
        for (const Load& l : loads[s])
            if (!l.firstError.empty()) {
                std::cout << "    a failure with " << kGateSettings[s].name << ": " << l.firstError << std::endl;
                break;
            }
}

// The heads of a table of the gate's rows.
std::string gateHeads() {
    std::string line = cell("endpoint", 30) + cell("conc", 6);
    for (const GateSetting& g : kGateSettings) line += cell(g.name, 9);
    return line + cell("failed", 9) + "  goal\n";
}

std::string gateCells(const std::vector<GateFigures>& row) {
    std::string line;
    long otherFailures = 0;
    for (std::size_t s = 0; s < kSettings; ++s) {
        line += cell(fixed(row[s].perSecond), 9);
        if (s != kFound) otherFailures += row[s].failures;
    }
    return line + cell(std::to_string(row[kFound].failures) + "/" + std::to_string(otherFailures), 9) + "  ";
}

// The calls that take turns at the gate, of `endpoints`: the search, CLIENTES, ARTICULOS and the
// account statement, the first `count` of them.
std::vector<Endpoint> gateEndpoints(const std::vector<Endpoint>& endpoints, std::size_t count) {
    std::vector<Endpoint> heavy;
    for (const char* label : {"BUSQUEDA_ARTICULOS", "CLIENTES", "ARTICULOS", "GET_ESTADO_DE_CUENTA"})
        for (const Endpoint& e : endpoints)
            if (e.label == label && heavy.size() < count) heavy.push_back(e);
    return heavy;
}

using Mode = testsupport::FirebirdServer::Mode;
const std::pair<Mode, const char*> kGateModes[] = {{Mode::Super, "SuperServer"},
                                                   {Mode::SuperClassic, "SuperClassic server"}};

// The services' target on a server of the gate's rows.
Target gateTarget(const testsupport::FirebirdServer& server, const zq::test::TestDatabase& database,
                  const std::string& title) {
    const std::string address = "127.0.0.1/" + std::to_string(server.port());
    return {.title = title,
            .conexion = "[CONEXION]\r\nLR=R\r\nSERVIDOR=" + address + "\r\nDATOS=" + database.folder() +
                        "/\r\nUSUARIO=SYSDBA\r\nPASSWD=" + server.password() + "\r\n",
            .settings = {},
            .environment = {"FIREBIRD=" + server.clientRoot()}};
}

// For each mode of server in turn, a server started for it that serves the company, and `run`
// with its mode, name, target and the first `count` of the calls that take turns.
void onGateServers(const zq::test::TestDatabase& database, const std::vector<Endpoint>& endpoints, std::size_t count,
                   const std::function<void(Mode, const char*, const Target&, const std::vector<Endpoint>&)>& run) {
    const std::vector<Endpoint> heavy = gateEndpoints(endpoints, count);
    if (heavy.empty() || testsupport::FirebirdServer::program().empty()) return;
    erp::connectionPool().shutdown();
    for (const auto& [mode, name] : kGateModes) {
        testsupport::FirebirdServer server(mode);
        server.share(database.folder());
        run(mode, name, gateTarget(server, database, name), heavy);
    }
}

// The search and ARTICULOS at once, `clients` each, on every setting: the requests a second of
// each, and whether neither starves with the found width (each at least half of what its best
// fixed width gave it in the same mix, where a fixed width may favour one at the other's cost).
int gateMixed(const std::vector<int>& ports, const Endpoint& search, const Endpoint& feed, int clients,
              const Plan& plan, int turns) {
    const auto loads = gateRow(turns, [&](std::size_t setting) {
        const int port = ports[setting];
        Load a, b;
        std::thread other([&] { b = load(port, feed, clients, plan.duration, plan.clientTimeout); });
        a = load(port, search, clients, plan.duration, plan.clientTimeout);
        other.join();
        settle(port, search);
        settle(port, feed);
        return std::vector<Load>{a, b};
    });
    int failed = 0;
    for (const std::size_t part : {0, 1}) {
        std::vector<GateFigures> row;
        for (const std::vector<Load>& l : loads) {
            std::vector<Load> mine;
            for (std::size_t i = part; i < l.size(); i += 2) mine.push_back(l[i]);
            row.push_back(mediansOf(mine));
        }
        const std::string goal = gateGoal(2 * clients, row, 0.5);
        failed += goal.starts_with("holds") ? 0 : 1;
        std::cout << cell((part == 0 ? "mixed: " + search.label : "mixed: " + feed.label), 30)
                  << cell(std::to_string(clients) + "+" + std::to_string(clients), 6) << gateCells(row) << goal
                  << std::endl;
    }
    printFailures(loads);
    return failed;
}

// The calls that take turns at the gate, on a server of each mode started for the purpose: a
// service for each setting of the gate side by side on it, and for each endpoint and
// concurrency `turns` loads on each (gateRow). The medians of the turns, counting successful
// replies only (an over-capacity reply or a client that gave up is a failure); then the
// search and ARTICULOS at once.
void gateTurns(const zq::test::TestDatabase& database, const std::vector<Endpoint>& endpoints,
               const std::vector<std::pair<std::string, std::string>>& files, const Plan& plan, int turns,
               bool mixedOnly) {
    onGateServers(
        database, endpoints, 4, [&](Mode, const char* name, const Target& target, const std::vector<Endpoint>& heavy) {
            std::vector<testsupport::ServiceProcess> services(kSettings);
            std::vector<int> ports;
            for (std::size_t s = 0; s < kSettings; ++s)
                ports.push_back(startService(services[s], target, files, 32, kGateSettings[s].http));
            for (const Endpoint& e : heavy)
                for (const int port : ports) settle(port, e);
            std::cout << "\nThe gate on a " << name << ": successful requests a second with the width found while the "
                      << "service runs\nand with fixed widths, medians of " << turns << " turns of "
                      << fixed(plan.duration.count() / 1000.0, 1) << " s on each in rotating order (at 1 client "
                      << kOneClientSplit * turns << " turns of "
                      << fixed(plan.duration.count() / 1000.0 / kOneClientSplit, 2)
                      << " s, its goal turn by turn; failed: the found width's / the others')\n"
                      << gateHeads();
            int failed = 0, goals = 0;
            for (const Endpoint& e : heavy)
                for (const int concurrency : plan.concurrencies) {
                    if (mixedOnly) break;
                    const int split = concurrency == 1 ? kOneClientSplit : 1;
                    const auto loads = gateRow(turns * split, [&](std::size_t setting) {
                        const int port = ports[setting];
                        const Load l = load(port, e, concurrency, plan.duration / split, plan.clientTimeout);
                        settle(port, e);
                        return std::vector<Load>{l};
                    });
                    std::vector<GateFigures> row;
                    for (const std::vector<Load>& l : loads) row.push_back(mediansOf(l));
                    const std::string goal = gateGoal(concurrency, row, 0.8, pairedRatio(loads));
                    failed += goal.starts_with("holds") ? 0 : 1;
                    ++goals;
                    std::cout << cell(e.label, 30) << cell(std::to_string(concurrency), 6) << gateCells(row) << goal
                              << std::endl;
                    printFailures(loads);
                }
            if (heavy.size() == 4) {
                failed += gateMixed(ports, heavy[0], heavy[2], 16, plan, turns);
                goals += 2;
            }
            std::cout << "  the found width's goals on the " << name << ": "
                      << (failed == 0 ? "all " + std::to_string(goals) + " hold"
                                      : std::to_string(failed) + " of " + std::to_string(goals) + " fail")
                      << std::endl;
            for (testsupport::ServiceProcess& s : services) s.stop();
        });
}

// A service started afresh for each run, as a new user meets it: how long one runs, and the
// phases of a changing load, whose first seconds their goals leave out.
constexpr std::chrono::seconds kFreshRun{6};
constexpr int kPhaseClients[] = {1, 32, 4};
constexpr std::chrono::seconds kPhase{10}, kPhaseSettling{2};

// Successful replies a second of a load, from `from` after its start to `until`.
double okRate(const Load& l, Clock::duration from, Clock::duration until) {
    const auto count = std::count_if(l.okAt.begin(), l.okAt.end(), [&](Clock::time_point at) {
        return at >= l.start + from && at <= l.start + until;
    });
    return static_cast<double>(count) / std::chrono::duration<double>(until - from).count();
}

// The medians of each setting's rates, `part` of every `parts` loads of a row (a turn's phases),
// and their failures.
std::vector<GateFigures> settledRow(const std::vector<std::vector<Load>>& loads, std::size_t part, std::size_t parts,
                                    Clock::duration from, Clock::duration until) {
    std::vector<GateFigures> row;
    for (const std::vector<Load>& setting : loads) {
        std::vector<double> rates;
        GateFigures f;
        for (std::size_t i = part; i < setting.size(); i += parts) {
            rates.push_back(okRate(setting[i], from, until));
            f.failures += setting[i].errors;
        }
        f.perSecond = percentile(rates, 0.5);
        row.push_back(f);
    }
    return row;
}

// The gate as a service started afresh meets it, on a server of each mode: for the search and
// CLIENTES, `turns` runs of each setting in rotating order, each on a service of its own started
// for it (fresh rows), at 1 and 32 clients for kFreshRun, then through the phases of a changing
// load (kPhaseClients, kPhase each). The found width's goals: no failure, and at least 80 % of
// the best fixed width's successful requests a second, over the whole run, and in each phase
// from its third second on; on a SuperServer, at 32 clients at least 1.5 times its own 1-client
// rate.
void gateFresh(const zq::test::TestDatabase& database, const std::vector<Endpoint>& endpoints,
               const std::vector<std::pair<std::string, std::string>>& files, const Plan& plan, int turns) {
    onGateServers(
        database, endpoints, 2,
        [&](Mode mode, const char* name, const Target& target, const std::vector<Endpoint>& heavy) {
            {
                // What the server loads once for the file (its pages, the procedures' forms) is
                // no setting's: each call at one client for a run's time before the runs, so that
                // the pages the runs read are in the server's cache for the first setting as for
                // the others.
                testsupport::ServiceProcess warm;
                const int port = startService(warm, target, files, 32);
                for (const Endpoint& e : heavy) {
                    load(port, e, 1, kFreshRun, plan.clientTimeout);
                    settle(port, e);
                }
            }
            // One turn with a setting: its loads on a service started for them.
            const auto afresh = [&](std::size_t setting, const std::function<std::vector<Load>(int port)>& run) {
                testsupport::ServiceProcess service;
                const std::vector<Load> loads =
                    run(startService(service, target, files, 32, kGateSettings[setting].http));
                service.stop();
                return loads;
            };
            std::cout << "\nThe gate on a " << name << " started afresh for each run: successful requests a second, "
                      << "medians of " << turns << " turns\nin rotating order, runs of " << kFreshRun.count()
                      << " s, and phases of " << kPhase.count() << " s from their third second on (failed: the found "
                      << "width's / the others')\n"
                      << gateHeads();
            int failed = 0, goals = 0;
            for (const Endpoint& e : heavy) {
                double alone = 0;  // the found width's at 1 client
                for (const int concurrency : {1, 32}) {
                    const auto loads = gateRow(turns, [&](std::size_t setting) {
                        return afresh(setting, [&](int port) {
                            return std::vector<Load>{load(port, e, concurrency, kFreshRun, plan.clientTimeout)};
                        });
                    });
                    const std::vector<GateFigures> row = settledRow(loads, 0, 1, {}, kFreshRun);
                    std::string goal = bestFixedGoal(row, 0.8);
                    failed += goal.starts_with("holds") ? 0 : 1;
                    ++goals;
                    if (concurrency == 1) alone = row[kFound].perSecond;
                    if (concurrency > 1 && alone > 0) {
                        const double times = row[kFound].perSecond / alone;
                        if (mode == Mode::Super) {
                            goal += times >= 1.5 ? "; holds" : "; FAILS";
                            failed += times >= 1.5 ? 0 : 1;
                            ++goals;
                        }
                        goal += " (" + fixed(times, 2) + " times its 1-client rate" +
                                (mode == Mode::Super ? ", >= 1.5)" : ")");
                    }
                    std::cout << cell("fresh: " + e.label, 30) << cell(std::to_string(concurrency), 6) << gateCells(row)
                              << goal << std::endl;
                    printFailures(loads);
                }
                const auto phases = gateRow(turns, [&](std::size_t setting) {
                    return afresh(setting, [&](int port) {
                        std::vector<Load> each;
                        for (const int clients : kPhaseClients)
                            each.push_back(load(port, e, clients, kPhase, plan.clientTimeout));
                        return each;
                    });
                });
                for (std::size_t p = 0; p < std::size(kPhaseClients); ++p) {
                    const std::vector<GateFigures> row =
                        settledRow(phases, p, std::size(kPhaseClients), kPhaseSettling, kPhase);
                    const std::string goal = bestFixedGoal(row, 0.8);
                    failed += goal.starts_with("holds") ? 0 : 1;
                    ++goals;
                    std::cout << cell("changing: " + e.label, 30) << cell(std::to_string(kPhaseClients[p]), 6)
                              << gateCells(row) << goal << std::endl;
                }
                printFailures(phases);
            }
            std::cout << "  the found width's goals on the " << name << " started afresh: "
                      << (failed == 0 ? "all " + std::to_string(goals) + " hold"
                                      : std::to_string(failed) + " of " + std::to_string(goals) + " fail")
                      << std::endl;
        });
}

}  // namespace

int main(int argc, char** argv) {
    double seconds = 2, scale = 1;
    std::string only, keep, company;
    Plan plan;
    bool serverOnly = false, generateOnly = false, lan = true, gate = true, gateOnly = false, gateFreshOnly = false;
    int gateTurnCount = 3, procedures = 2000;
    double lanDelay = 0.25;  // ms each way
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--server-only") serverOnly = true;
        if (option == "--generate-only") generateOnly = true;
        if (option == "--new-connections") newConnections = true;
        if (option == "--no-lan") lan = false;
        if (option == "--no-gate") gate = false;
        if (option == "--gate-only") gateOnly = true;
        if (option == "--gate-fresh") gateFreshOnly = true;
        if (i + 1 >= argc) continue;
        if (option == "--seconds") seconds = std::max(0.2, std::atof(argv[i + 1]));
        if (option == "--scale") scale = std::clamp(std::atof(argv[i + 1]), 0.001, 1.0);
        if (option == "--only") only = argv[i + 1];
        if (option == "--keep") keep = argv[i + 1];
        if (option == "--company") company = argv[i + 1];
        if (option == "--pool") plan.poolSizes = {std::max(0, std::atoi(argv[i + 1]))};
        if (option == "--concurrency") plan.concurrencies = {std::max(1, std::atoi(argv[i + 1]))};
        if (option == "--client-timeout") plan.clientTimeout = std::max(1, std::atoi(argv[i + 1]));
        if (option == "--gate-turns") gateTurnCount = std::max(1, std::atoi(argv[i + 1]));
        if (option == "--procedures") procedures = std::max(0, std::atoi(argv[i + 1]));
        if (option == "--lan-delay") lanDelay = std::clamp(std::atof(argv[i + 1]), 0.0, 1000.0);
    }
    plan.duration = std::chrono::milliseconds(static_cast<long>(seconds * 1000));

    try {
        zq::test::TestDatabase database;
        bench::Volume volume;
        volume.articles = std::max(1, static_cast<int>(volume.articles * scale));
        volume.clients = std::max(1, static_cast<int>(volume.clients * scale));
        volume.documents = std::max(1, static_cast<int>(volume.documents * scale));
        if (company.empty()) {
            const bench::Generated g = bench::generate(database.path(), volume);
            std::cout << "Company filled in " << fixed(g.seconds) << " s: " << g.articles << " articles, " << g.clients
                      << " clients, " << g.documents << " sales documents with " << g.lines << " lines, "
                      << g.receivables << " charges in receivables.\n";
        } else {
            std::filesystem::copy_file(company, database.path(), std::filesystem::copy_options::overwrite_existing);
            std::cout << "Company copied from " << company << ", as an earlier run filled it.\n";
        }
        if (!keep.empty())
            std::filesystem::copy_file(database.path(), keep, std::filesystem::copy_options::overwrite_existing);
        if (generateOnly) return 0;
        if (gateOnly || gateFreshOnly) procedures = 0;  // the gate's rows run no cheap call
        // The same company with as many procedures as a real ERP, beside it in the data folder.
        const std::string padded = database.name() + "_" + std::to_string(procedures);
        if (procedures > 0) {
            const std::string file = database.folder() + "/" + padded + ".fdb";
            std::filesystem::copy_file(database.path(), file);
            const int had = bench::addProcedures(file, procedures);
            std::cout << "Company " << padded << ": a copy with " << procedures << " procedures (" << had << " and "
                      << std::max(0, procedures - had) << " added, none of them called).\n";
        }
        std::cout
            << "Columns: db/call and db kept are the median time in Firebird of one call (attach and detach\n"
            << "included in db/call), in-proc the median of the whole call in this process with kept\n"
            << "attachments; over HTTP with the pool of the given size (0: none); p50/db = p50 / db kept,\n"
            << "the p50 less the peer's median time in this process where the endpoint waits on a peer\n"
            << "(the stamping provider, which runs in this process); stmts and trips are the statements\n"
            << "one call runs and its round trips to the server (counted on the LAN only), medians in this process;\n"
            << "a row \"X/P\" is the call X on the copy of the company that holds P procedures.\n";

        // Before any server holds the file.
        bench::Invoices invoices(database.path());
        std::vector<Endpoint> endpoints = {
            // The cheap calls: one statement or two, and nothing of the ERP's procedures.
            {"VENDEDORES", "VENDEDORES", "GET", {database.name()}},
            {"GET_DATOS_EMPRESA", "GET_DATOS_EMPRESA", "GET", {database.name()}},
            {"BUSQUEDA_ARTICULOS", "BUSQUEDA_ARTICULOS", "GET", {database.name(), kSearch[0], kSearch[1], kSearch[2]}},
            {"ARTICULOS", "ARTICULOS", "GET", {database.name(), "0", "100", "0", "0", "0", "N"}},
            {"CLIENTES", "CLIENTES", "GET", {database.name(), "100", "0", "0", "N"}},
            {"PEDIDOS", "PEDIDOS", "GET", {database.name(), "100", "0", "0", "N"}},
            {"GET_ESTADO_DE_CUENTA",
             "GET_ESTADO_DE_CUENTA",
             "GET",
             {database.name(), "01-01-2023", "31-12-2023", "13"}},
            // The demo's stamped invoice printed from its template: with and without attachments
            // kept, a burst of them at 8 and 32 clients.
            {"GET_PDF_XML", "GET_PDF_XML", "POST", {database.name(), "16003", "PDF"}},
            {"updatePEDIDOS",
             "PEDIDOS",
             "POST",
             {database.name(),
              zq::test::documentoXml(zq::test::encabezadoPedido(), {{"PAQ-001", "2", "129", "0", "258"}})}},
            {.label = "updateGENERA_FACTURA",
             .name = "GENERA_FACTURA",
             .verb = "POST",
             .args = {database.name()},
             .failed = [](long status, const std::string& body) { return !bench::Invoices::invoiced(status, body); },
             .prepare = [&](const db::ConnectionSettings& settings, int count) { invoices.prepare(settings, count); },
             .fresh = [&] { return invoices.next(); },
             .peerTime = [&] { return std::chrono::duration_cast<Clock::duration>(invoices.providerTime()); }},
        };

        if (procedures > 0)
            endpoints.insert(
                endpoints.begin() + 2,
                {{"VENDEDORES/" + std::to_string(procedures), "VENDEDORES", "GET", {padded}},
                 {"GET_DATOS_EMPRESA/" + std::to_string(procedures), "GET_DATOS_EMPRESA", "GET", {padded}}});
        const bool mixedOnly = only == "mixed";
        if (!only.empty() && !mixedOnly) std::erase_if(endpoints, [&](const Endpoint& e) {
            return e.label != only && !e.label.starts_with(only + "/");  // with its row on the padded copy
        });
        std::vector<std::pair<std::string, std::string>> files = invoices.files();
        for (const auto& f :
             std::filesystem::directory_iterator(std::string(std::getenv("ZQ_SOURCE_DIR")) + "/templates"))
            if (f.path().extension() == ".fr3")
                files.emplace_back(f.path().filename().string(), zq::test::readFile(f.path().string()));
        if (gateOnly) {
            gateTurns(database, endpoints, files, plan, gateTurnCount, mixedOnly);
            return 0;
        }
        if (gateFreshOnly) {
            gateFresh(database, endpoints, files, plan, gateTurnCount);
            return 0;
        }
        if (!serverOnly)
            measure({.title = "Embedded engine (Classic), one process",
                     .conexion = "[CONEXION]\r\nDATOS=" + database.folder() + "/\r\nUSUARIO=SYSDBA\r\n" +
                                 invoices.conexionSection(),
                     .settings = database.utf8(),
                     .environment = {}},
                    endpoints, files, plan);

        if (testsupport::FirebirdServer::program().empty()) {
            std::cout << "\nNo Firebird server program: the local server's figures are left out.\n";
            return 0;
        }
        // Before this run's own server holds the file.
        if (gate) gateTurns(database, endpoints, files, plan, gateTurnCount, mixedOnly);
        testsupport::FirebirdServer server;
        server.share(database.folder());
        // The server as the service and this process reach it at `port`: its own, or the relay's.
        auto atServer = [&](const std::string& title, int port, const bench::Relay* relay) {
            const std::string address = "127.0.0.1/" + std::to_string(port);
            return Target{.title = title,
                          .conexion = "[CONEXION]\r\nLR=R\r\nSERVIDOR=" + address + "\r\nDATOS=" + database.folder() +
                                      "/\r\nUSUARIO=SYSDBA\r\nPASSWD=" + server.password() + "\r\n" +
                                      invoices.conexionSection(),
                          .settings = {.database = address + ":" + database.path(),
                                       .user = "SYSDBA",
                                       .password = server.password()},
                          .environment = {"FIREBIRD=" + server.clientRoot()},
                          .relay = relay};
        };
        const std::string loopback = "Local Firebird server (SuperServer on loopback)";
        if (!lan) {
            measure(atServer(loopback, server.port(), nullptr), endpoints, files, plan);
            searchInIsql(atServer(loopback, server.port(), nullptr), files, database, server, endpoints, plan);
            return 0;
        }
        // Each read on loopback and on the LAN before any write, so that both see the same documents.
        const bench::Relay relay(server.port(), std::chrono::microseconds(static_cast<long>(lanDelay * 1000)));
        const std::string lanTitle =
            "The same server on the LAN (" + fixed(lanDelay, 2) + " ms each way, through a relay)";
        for (const bool reads : {true, false}) {
            std::vector<Endpoint> group = endpoints;
            std::erase_if(group, [&](const Endpoint& e) { return (e.verb == "GET") != reads; });
            if (group.empty()) continue;
            measure(atServer(loopback, server.port(), nullptr), group, files, plan);
            if (reads) searchInIsql(atServer(loopback, server.port(), nullptr), files, database, server, group, plan);
            measure(atServer(lanTitle, relay.port(), &relay), group, files, plan);
        }
        lanTable(loopback, lanTitle, relay.oneWay());
        lanTurns(atServer(loopback, server.port(), nullptr), atServer(lanTitle, relay.port(), &relay), endpoints, files,
                 plan, relay.oneWay());
    } catch (const std::exception& e) {
        std::cerr << "bench_service: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
