// The frame every database endpoint of Metodo runs in, so that an endpoint holds only its
// arguments, the one operation it calls and its reply:
//
//   api::runFrame(call, {.label = "LISTAS", .logInput = "DB: " + key}, [](data::TfrmDataModule& dm) {
//       return data::lists::listsReply(dm);
//   });
//
// A heavy call (one that runs the ERP's procedures row by row) first waits for its turn at
// its company's gate (erp/heavy_calls.h), stepping aside from the listener's handlers while it
// waits; when the queue is full, or once it has waited too long, it leaves with
// http::OverCapacity, which the listener answers as it answers a request that finds no handler
// free.
// In order: the outputs are cleared; a data module of the call's own is created; the call
// log is written; the module connects to the database the key names (a failure raises its
// message); a fresh transaction starts; the body runs and its reply becomes the result and
// the response content; a writer commits; the module is closed and freed. Any
// std::exception on the way becomes the RespuestaError body in "Error" and in the response
// content, with an error log "Err-" + label; the transaction is rolled back. Anything that
// is not a std::exception leaves the method for the dispatcher's own error reply.
// When an update of the ERP changes the database's procedures while the body runs (read again
// before the reply, and before a writer's commit), nothing of that run is answered or
// committed: the body runs once more on a data module and an attachment of its own, and a
// second change, or one after a writer committed part of its work, fails the call with a
// message that says so. Procedures that cannot be read before the reply (an update being
// committed, or left open) make the body run once more too; the second run's reply goes out.
#pragma once

#include <exception>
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
    // procedures its attachment knows are the run's. Throws db::ProceduresChanged when another
    // attachment of the run knew others (a change came between the two).
    template <class Module>
    void uses(Module& module) {
        add([&module]() -> db::Connection* { return module.connected() ? &module.IBDatabase1() : nullptr; });
    }
    // Reads the procedures again (on one attachment: the run's all knew the same); throws
    // db::ProceduresChanged when they changed since the run first used them (or a change of them
    // was met in flight), and db::ProceduresUnread when they cannot be read within a second (a
    // change in flight). A writer's commits compare them the same way (the data module's
    // connection checks them at each commit). A test may hold the run just before, at the point
    // `holdPoint` (the second run at `holdPoint` + "-again"; platform/service/test_holds.h).
    void requireUnchanged(std::string_view holdPoint = {});
    bool first() const { return number_ == 1; }

private:
    friend void onOneDefinition(bool writer, const std::function<void(DefinitionRun&)>& attempt);
    using Attachment = std::function<db::Connection*()>;
    struct Across {
        std::optional<db::ProceduresVersion> first;  // what the first run's first attachment knew
        std::exception_ptr failed;  // how the first run failed, when its attachments could not tell why
    };
    DefinitionRun(int number, bool writer, Across& across) : number_(number), writer_(writer), across_(across) {}
    void add(Attachment attachment);
    // After the run failed with `e`: whether it may have failed because the procedures changed
    // under it; nullopt when that cannot be told (an attachment gone, or an update still being
    // committed past the wait): the next run's compares. False for a writer that cannot tell.
    std::optional<bool> changedUnder(const std::exception& e) const;
    bool committed() const;

    int number_;
    bool writer_;
    Across& across_;
    std::vector<Attachment> attachments_;
    std::optional<db::ProceduresVersion> known_;
    bool settled_ = false;  // the run's failure stands as it is
};

// Runs `attempt`, which creates and connects objects of its own (each named to the run with
// uses) and answers, so that no reply and no commit mixes two definitions of the database's
// procedures: a run that saw them change (or that failed while they changed, or whose check
// could not read them: see requireUnchanged) is run once more;
// a second change (or a change still in flight), or one after a writer committed part of its
// work, fails the call with a message that says so (followed by the database's own when the
// second run failed). A failure
// before the run used an attachment stands as it is. The objects outlive `attempt` (their
// attachments are asked after a failure): an std::optional outside it, made anew in each run.
// `attempt` must not post or send anything outside the database: that belongs after this call.
void onOneDefinition(bool writer, const std::function<void(DefinitionRun&)>& attempt);

// The same frame for endpoints whose objects are not a data module (the invoicing engines):
// outputs cleared, call log, then `body`, which creates, connects and frees its own objects
// and sets the reply with setReply; a std::exception takes the error path above.
void runGuarded(rest::Call& call, const FrameOptions& options, const std::function<void()>& body);

// A connection that failed, or that left a message, raises that message (the engines'
// Conexion is checked the same way as the data module's).
void requireConnection(bool connected, const std::string& error);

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
