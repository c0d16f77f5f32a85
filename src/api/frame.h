// The frame every database endpoint of Metodo runs in, so that an endpoint holds only its
// arguments, the one operation it calls and its reply:
//
//   api::runFrame(call, {.label = "LISTAS", .logInput = "DB: " + key}, [](data::TfrmDataModule& dm) {
//       return data::lists::listsReply(dm);
//   });
//
// A call has one bound for all its waits, counted from its arrival (the pool's wait limit,
// db::WaitBudget): its turn, its attachments and the database's server together. A heavy call
// (one that runs the ERP's procedures row by row) first waits for its turn at its company's gate
// (erp/heavy_calls.h), stepping aside from the listener's handlers while it waits; when the
// queue is full it leaves with http::OverCapacity, which the listener answers as it answers a
// request that finds no handler free. One whose bound runs out while it waits tries its
// connection once more: when the server cannot be reached, that failure is its reply, as for any
// call; when it can, it leaves with http::OverCapacity.
// The bound covers the calls on the database too (db::WaitBudget): a statement or a commit still
// waiting for a server that stopped answering when the bound passes is given up, and the call
// answers as one that cannot reach the server ("No se puede hacer contacto con el servidor BD.",
// after connectionErrorPrefix), as does one whose link to the server broke: in the service's words,
// never the database layer's. A run (onOneDefinition) that so lost an attachment fails as a whole,
// whatever its body made of the failure. But a commit that was sent and got no answer may have
// been committed: its reply says that nobody can tell (any commit of the call; a writer's also
// what it would have answered: commitWriter). While the server is known not to answer, a heavy call turned
// away at the gate (the queue full, or its bound run out) is answered in the same words as one
// that cannot reach it; otherwise as over capacity.
// In order: the outputs are cleared; a data module of the call's own is created; the call
// log is written; the module connects to the database the key names (a failure raises its
// message); a fresh transaction starts; the body runs and its reply becomes the result and
// the response content; a writer commits; the module is closed and freed. Any
// std::exception on the way becomes the RespuestaError body in "Error" and in the response
// content, with an error log "Err-" + label; the transaction is rolled back. Anything that
// is not a std::exception leaves the method for the dispatcher's own error reply.
// When an update of the ERP changes the database's procedures while the body runs, nothing of
// that run that may mix two definitions of them is answered or committed (the check before the
// reply, and before a writer's commit: DefinitionRun::requireUnchanged): the body runs once
// more on a data module and an attachment of its own, and a second time, or once a writer
// committed part of its work, the call fails with a message that says so.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "data/data_module.h"
#include "erp/error_body.h"
#include "platform/db/db.h"
#include "platform/rest/method_table.h"

namespace api {

// The argument of nearly every method that names the company database to connect to.
inline constexpr const char* kStrConexion = "StrConexion";

struct FrameOptions {
    std::string label = {};       // the call log's label, as a rule the method name without its verb prefix
    std::string logInput = {};    // the call log's input text
    std::string errorLabel = {};  // empty: "Err-" + label
    std::string keyArgument = kStrConexion;
    bool writer = false;           // commits after the body
    bool logAfterConnect = false;  // the call log once the transaction has started, not before connecting
    bool jsonContentType = false;  // "application/json; charset=ISO-8859-1"
    erp::ErrorBodyOptions errorBody = {};
    std::string connectionErrorPrefix = {};  // put before the message of a connection that failed
    // When set, a failure of the "::exception" kind names how far the call came: its message
    // is followed by "- X" and this text.
    const std::string* progress = nullptr;
    bool contentOnly = false;  // the reply is only the response content; the result stays empty
    bool callLog = true;       // false: the endpoint writes no call log
    bool heavy = false;        // waits for its turn at the company's gate
    // When set, builds the error body of a failure from its kind and message, in place of
    // RespuestaError with `errorBody` and `progress`.
    std::function<std::string(erp::ErrorKind kind, const std::string& message)> errorText = {};
};

using FrameBody = std::function<std::string(data::TfrmDataModule& dm)>;

void runFrame(rest::Call& call, const FrameOptions& options, const FrameBody& body);

// One run of a call under onOneDefinition: the attachments it computes on, and the check of
// their procedures that a reader makes before its reply and a writer before its commit.
class DefinitionRun {
public:
    // `module` (the data module or an engine), connected and with its transaction started: the
    // version of the procedures its attachment's forms come from is the run's. Throws
    // db::ProceduresChanged when another attachment of the run holds another.
    template <class Module>
    void uses(Module& module) {
        add([&module]() -> db::Connection* { return module.connected() ? &module.IBDatabase1() : nullptr; });
    }
    // Asks each attachment of the run whether what it computed may mix two definitions of the
    // procedures (db::Connection::requireProceduresUnchanged: only an attachment that took a
    // procedure up since its last check reads them), and throws that check's refusal: changed,
    // or not readable within a second (a change in flight; the second run does not wait, as it
    // is refused either way). A writer's commits are checked the same way (the data module's
    // connection checks each). A test may hold the run just before, at the point `holdPoint`
    // (the second run at `holdPoint` + "-again"; platform/service/test_holds.h).
    void requireUnchanged(std::string_view holdPoint = {});
    bool first() const { return number_ == 1; }

private:
    friend void onOneDefinition(bool writer, const std::function<void(DefinitionRun&)>& attempt);
    using Attachment = std::function<db::Connection*()>;
    explicit DefinitionRun(int number) : number_(number) {}
    void add(Attachment attachment);
    // How long this run's checks wait for a change in flight to end.
    std::chrono::seconds changeWait() const;
    // After the run failed with `e`: whether it met a change of the procedures (a check refused
    // it, or an attachment of it that is still there finds its forms may come from two
    // versions), so that the failure came of the change, rather than one of its own.
    bool metChange(const std::exception& e) const;
    bool committed() const;

    int number_;
    std::vector<Attachment> attachments_;
    std::optional<db::ProceduresVersion> known_;
};

// Runs `attempt`, which creates and connects objects of its own (each named to the run with
// uses) and answers, so that no reply and no commit mixes two definitions of the database's
// procedures: a run whose attachments may have (see requireUnchanged), or that failed while
// the procedures changed or were changing under it, is run once more; a second time, or once a
// writer committed part of its work, the call fails with a message that says so, and that
// alone: whatever the run met then (a procedure called by another form, a value a half-made
// form read at its old place) came of the change. A failure before the run used an attachment,
// or one its attachments tell is its own, stands as it is. The objects outlive `attempt` (their
// attachments are asked after a failure): an std::optional outside it, made anew in each run.
// All the runs' waits for an attachment together wait no longer than the call's bound from its
// arrival (db::WaitBudget). A run that lost an attachment (its link broke, or a wait on it was
// given up: db::Lost) fails with that loss, whatever `attempt` made of it (a reader that caught it
// and read on, a writer that logged it and went on), but for a writer's commit that got no
// answer, which says so. `attempt` must not post or send anything outside the database: that
// belongs after this call.
void onOneDefinition(bool writer, const std::function<void(DefinitionRun&)>& attempt);

// The same frame for endpoints whose objects are not a data module (the invoicing engines):
// outputs cleared, call log, then `body`, which creates, connects and frees its own objects
// and sets the reply with setReply; a std::exception takes the error path above.
void runGuarded(rest::Call& call, const FrameOptions& options, const std::function<void()>& body);

// A connection that failed, or that left a message, raises that message (the engines'
// Conexion is checked the same way as the data module's).
void requireConnection(bool connected, const std::string& error);

// Commits a writer's work, whose reply is `reply`. A commit whose answer never came may have
// been committed all the same (the server got it, and the link broke or the server hung before
// its answer): it raises a text that says nobody can tell yet, and `reply`, so that the work is
// looked for before it is sent again. A commit never sent (the attachment lost before) fails as
// the attachment's loss.
void commitWriter(db::Transaction& transaction, const std::string& reply);

// The reply: the result, the response content and, when asked, the JSON content type.
void setReply(rest::Call& call, const FrameOptions& options, const std::string& reply);

// Sets every output argument and the result to its empty value ("" or 0).
void clearOutputs(rest::Call& call);

// Sets "Error" when the method has it.
void setError(rest::Call& call, const std::string& text);

// Replies go out as Windows-1252 bytes, so the type names that charset; a browser decodes by
// the last "Content-Type" header.
inline constexpr const char* kJsonContentType = "application/json; charset=ISO-8859-1";

}  // namespace api
