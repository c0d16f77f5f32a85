#include "api/frame.h"

#include <chrono>
#include <exception>
#include <optional>
#include <stdexcept>

#include "erp/conexion.h"
#include "erp/connection_pool.h"
#include "erp/heavy_calls.h"
#include "erp/logs.h"
#include "platform/db/pool.h"
#include "platform/http/server.h"
#include "platform/service/test_holds.h"
#include "platform/text/strings.h"

namespace api {
namespace {

using Clock = std::chrono::steady_clock;

// When the call on this thread arrived: all its waits (its turn at the gate, an attachment, the
// database's server) end within one bound from there (db::WaitBudget). Marked by the outermost
// frame the call enters.
thread_local std::optional<Clock::time_point> callArrival;

class Arrival {
public:
    Arrival() : outermost_(!callArrival) {
        if (outermost_) callArrival = Clock::now();
    }
    ~Arrival() {
        if (outermost_) callArrival.reset();
    }
    Arrival(const Arrival&) = delete;
    Arrival& operator=(const Arrival&) = delete;
    Clock::time_point at() const { return *callArrival; }

private:
    bool outermost_;
};

bool hasArgument(const rest::Call& call, std::string_view name) {
    for (const auto& a : call.method().args)
        if (text::iequals(a.name, name)) return true;
    return false;
}

}  // namespace

void clearOutputs(rest::Call& call) {
    const auto& args = call.method().args;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (!args[i].isOutput()) continue;
        if (args[i].type == rest::ArgType::Text) call.set(i, std::string());
        else call.set(i, std::int64_t{0});
    }
    if (call.method().result == rest::ArgType::Text) call.setResult(std::string());
    else if (call.method().result) call.setResult(std::int64_t{0});
}

void setError(rest::Call& call, const std::string& text) {
    if (hasArgument(call, "Error")) call.set("Error", text);
}

namespace {

// What a call whose commit was sent and got no answer says.
constexpr const char* kOutcomeUnknown =
    "No se sabe si quedó guardado: se perdió el contacto con el servidor BD mientras se confirmaba. Búsquelo en el "
    "ERP antes de enviarlo de nuevo";

// A writer's commit that got no answer, said with the reply it would have had.
class CommitUnanswered : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace

void commitWriter(db::Transaction& transaction, const std::string& reply) {
    try {
        transaction.commit();
    } catch (const db::Error& e) {
        if (!e.outcomeUnknown()) throw;
        throw CommitUnanswered(std::string(kOutcomeUnknown) + "; de haber quedado guardado, la respuesta es: " + reply);
    }
}

void requireConnection(bool connected, const std::string& error) {
    if (!connected || !error.empty()) throw std::runtime_error(error);
}

void setReply(rest::Call& call, const FrameOptions& options, const std::string& reply) {
    if (!options.contentOnly) call.setResult(reply);
    call.setResponseContent(reply);
    if (options.jsonContentType) call.setResponseContentType(kJsonContentType);
}

namespace {

// What a failure says: a commit that got no answer (one of the body's own), that nobody can tell
// whether it was stored; one whose attachment was lost (its link broke, or it was given up
// because its server did not answer within the call's bound), as a connection that cannot reach
// the server does: in the service's words, never the database layer's.
std::string failureMessage(const std::exception& e, const FrameOptions& options) {
    const auto* d = dynamic_cast<const db::Error*>(&e);
    if (d && d->outcomeUnknown()) return std::string(kOutcomeUnknown) + ".";
    if (erp::attachmentLost(e)) return options.connectionErrorPrefix + erp::failureText(e);
    return e.what();
}

}  // namespace

void runGuarded(rest::Call& call, const FrameOptions& options, const std::function<void()>& body) {
    const Arrival arrival;
    clearOutputs(call);
    try {
        if (options.callLog && !options.logAfterConnect) erp::GeneraLogs(options.label, options.logInput);
        body();
        setError(call, "");
    } catch (const std::exception& e) {
        const erp::ErrorKind kind = erp::errorKind(e);
        const std::string failure = failureMessage(e, options);
        std::string message = failure;
        if (options.progress && kind == erp::ErrorKind::Other) message += "- X" + *options.progress;
        std::string text = options.errorText ? options.errorText(kind, failure)
                                             : erp::RespuestaError(kind, message, options.errorBody);
        setError(call, text);
        call.setResponseContent(text);
        erp::writeErrorLog(options.errorLabel.empty() ? "Err-" + options.label : options.errorLabel, text);
    }
}

namespace {

// How long a call turned away at the gate may ask whether its server answers, when nobody asked
// it lately: a server that answers replies within milliseconds.
constexpr std::chrono::seconds kAwayAsk{1};

// The call's turn at its company's gate, among the calls of its kind (its label), within the
// call's bound; none for a key that is refused, which fails as usual. A full queue turns the
// call away at once, as over capacity, unless the server is known not to answer (`away`); a
// bound that runs out while it waits leaves it `late`, or `away` when the server did not answer
// meanwhile.
struct Turn {
    std::optional<service::Gate::Pass> pass;
    bool late = false;
    bool away = false;
};

Turn takeTurn(const std::string& key, const std::string& kind) {
    const std::optional<std::string> database = erp::companyDatabase(key);
    if (!database) return {};
    const Clock::time_point until = erp::connectionPool().deadline();
    http::StepAside aside;
    Turn turn{erp::heavyCalls().enter(*database, kind, 0, until)};
    if (turn.pass) return turn;
    turn.away = erp::connectionPool().away(*database, kAwayAsk);
    if (turn.away) return turn;
    if (Clock::now() < until) throw http::OverCapacity();
    turn.late = true;
    return turn;
}

// Connects the call's data module to the database the call names; a failure raises its message.
void connect(rest::Call& call, const FrameOptions& options, data::TfrmDataModule& dm) {
    std::string error;
    const bool connected = dm.Conexion(call.text(options.keyArgument), error);
    if (!connected || !error.empty()) requireConnection(false, options.connectionErrorPrefix + error);
}

// A call turned away at the gate while its server does not answer: answered as any call whose
// connection cannot reach it.
void answerAway(rest::Call& call, const FrameOptions& options) {
    runGuarded(call, options, [&] {
        requireConnection(false, options.connectionErrorPrefix +
                                     erp::connectionMessage(db::Error("", {db::gds::networkError})));
    });
}

// A call whose bound ran out while it waited for its turn, its server answering lately: its
// connection is tried once more, and a failure is its reply, as for any call; connected, it is
// turned away as when the queue is full.
void answerLate(rest::Call& call, const FrameOptions& options) {
    bool answered = false;
    runGuarded(call, options, [&] {
        data::TfrmDataModule dm;  // its destructor gives the attachment back
        connect(call, options, dm);
        answered = true;
    });
    if (answered) throw http::OverCapacity();
}



// How long a check waits for a change of the procedures in flight to end (committed or rolled
// back), so that the call runs once more on the new definition rather than be refused. A second
// run is refused either way, and does not wait.
constexpr std::chrono::seconds kChangeWait{1};

// The reply of a call that an update of the ERP overtook twice, or after it had committed part
// of its work: what was not yet committed is rolled back.
constexpr const char* kProceduresChanged =
    "Los procedimientos de la base de datos cambiaron mientras se atendía la llamada (una actualización del ERP); "
    "intente de nuevo.";

}  // namespace

void DefinitionRun::add(Attachment attachment) {
    db::Connection* connection = attachment();
    const std::optional<db::ProceduresVersion> known = connection ? connection->procedures() : std::nullopt;
    if (attachments_.empty()) known_ = known;
    attachments_.push_back(std::move(attachment));
    if (known && known_ && known != known_) throw db::ProceduresChanged();
}

std::chrono::seconds DefinitionRun::changeWait() const { return first() ? kChangeWait : std::chrono::seconds(0); }

void DefinitionRun::requireUnchanged(std::string_view holdPoint) {
    if (!holdPoint.empty()) service::holdPoint(first() ? std::string(holdPoint) : std::string(holdPoint) + "-again");
    for (const Attachment& attachment : attachments_)
        if (db::Connection* connection = attachment()) connection->requireProceduresUnchanged(changeWait());
}

bool DefinitionRun::metChange(const std::exception& e) const {
    // A check's refusal stops at the first attachment it refuses: the others are asked still, so
    // that one that took the change's forms up is marked too (without waiting: the run is run
    // once more either way).
    const bool refused = dynamic_cast<const db::ProceduresRefusal*>(&e) != nullptr;
    bool met = refused;
    for (const Attachment& attachment : attachments_) {
        // An attachment whose link is gone computed nothing that is answered: its failure stands.
        db::Connection* connection = attachment();
        if (!connection) continue;
        try {
            // Each is checked, so that every one that met the change is marked and not kept.
            if (connection->checkProcedures(refused ? std::chrono::seconds(0) : changeWait()) !=
                db::ProceduresCheck::unchanged)
                met = true;
        } catch (const std::exception&) {
            // Its link went now: as above.
        }
    }
    return met;
}

bool DefinitionRun::committed() const {
    for (const Attachment& attachment : attachments_)
        if (const db::Connection* connection = attachment(); connection && connection->commitCount() > 0) return true;
    return false;
}

namespace {

// A run that lost an attachment (its link broke, or a wait on it was given up) since `losses`
// fails as a whole with that loss, whatever it made of the failure: swallowed, it could read as
// no rows, a zero, a warning in a log or the next statement's failure.
void requireNoLoss(std::uint64_t losses) {
    if (db::threadLosses() != losses) throw *db::threadLatestLoss();
}

}  // namespace

void onOneDefinition(bool writer, const std::function<void(DefinitionRun&)>& attempt) {
    // An update of the ERP may change the procedures while the call runs, and Firebird then runs
    // some statements on the forms an attachment held and others on the new ones.
    const db::WaitBudget budget(callArrival.value_or(Clock::now()));
    for (int number = 1;; ++number) {
        DefinitionRun run(number);
        const std::uint64_t losses = db::threadLosses();
        try {
            attempt(run);
            requireNoLoss(losses);
            return;
        } catch (const CommitUnanswered&) {
            throw;
        } catch (const std::exception& e) {
            requireNoLoss(losses);
            if (run.attachments_.empty() || !run.metChange(e)) throw;
            // Once more, on attachments that find the change ended; not when a writer committed
            // part of its work, nor a second time. Whatever the run met (a half-made form reads a
            // value at its old place and fails to convert it, or calls a procedure by another
            // form) came of the change: the refusal says so alone.
            if (number == 1 && !(writer && run.committed())) continue;
            throw std::runtime_error(kProceduresChanged);
        }
    }
}

void runFrame(rest::Call& call, const FrameOptions& options, const FrameBody& body) {
    const Arrival arrival;
    const db::WaitBudget bound(arrival.at());
    Turn turn;
    if (options.heavy) turn = takeTurn(call.text(options.keyArgument), options.label);
    if (turn.away) return answerAway(call, options);
    if (turn.late) return answerLate(call, options);
    std::optional<data::TfrmDataModule> dm;
    runGuarded(call, options, [&] {
        onOneDefinition(options.writer, [&](DefinitionRun& run) {
            dm.emplace();
            connect(call, options, *dm);
            if (dm->trTrans().active()) dm->trTrans().rollback();
            dm->trTrans().start();
            run.uses(*dm);
            if (run.first() && options.callLog && options.logAfterConnect)
                erp::GeneraLogs(options.label, options.logInput);
            const std::string reply = body(*dm);
            // Read again before the reply goes out: one computed partly on the old forms is never
            // given. A writer's commit compares them first (the data module's commits do).
            if (!options.writer) run.requireUnchanged("reply-check");
            setReply(call, options, reply);
            if (options.writer && dm->trTrans().active()) commitWriter(dm->trTrans(), reply);
            dm->CerrarTrans();
            dm->Desconectar();
        });
    });
    if (!dm) return;
    try {
        dm->CerrarTrans();
        dm->Desconectar();
    } catch (const std::exception&) {
        // After a failure the module's destructor drops what could not be closed.
    }
}

}  // namespace api
