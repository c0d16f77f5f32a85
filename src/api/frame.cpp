#include "api/frame.h"

#include <exception>
#include <optional>
#include <stdexcept>

#include "erp/heavy_calls.h"
#include "erp/logs.h"
#include "platform/http/server.h"
#include "platform/text/strings.h"

namespace api {
namespace {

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

void requireConnection(bool connected, const std::string& error) {
    if (!connected || !error.empty()) throw std::runtime_error(error);
}

void setReply(rest::Call& call, const FrameOptions& options, const std::string& reply) {
    if (!options.contentOnly) call.setResult(reply);
    call.setResponseContent(reply);
    if (options.jsonContentType) call.setResponseContentType(kJsonContentType);
}

void runGuarded(rest::Call& call, const FrameOptions& options, const std::function<void()>& body) {
    clearOutputs(call);
    try {
        if (options.callLog && !options.logAfterConnect) erp::GeneraLogs(options.label, options.logInput);
        body();
        setError(call, "");
    } catch (const std::exception& e) {
        const erp::ErrorKind kind = erp::errorKind(e);
        std::string message = e.what();
        if (options.progress && kind == erp::ErrorKind::Other) message += "- X" + *options.progress;
        std::string text = options.errorText ? options.errorText(kind, e.what())
                                             : erp::RespuestaError(kind, message, options.errorBody);
        setError(call, text);
        call.setResponseContent(text);
        erp::writeErrorLog(options.errorLabel.empty() ? "Err-" + options.label : options.errorLabel, text);
    }
}

namespace {

// The call's turn at its company's gate, among the calls of its kind (its label); none for a
// key that is refused, which fails as usual.
std::optional<service::Gate::Pass> takeTurn(const std::string& key, const std::string& kind) {
    const std::optional<std::string> database = erp::companyDatabase(key);
    if (!database) return std::nullopt;
    service::Gate& gate = erp::heavyCalls();
    const std::size_t start = gate.options().width ? 0 : erp::startingWidth(erp::serverKind(key, *database));
    http::StepAside aside;
    std::optional<service::Gate::Pass> turn = gate.enter(*database, kind, start);
    if (!turn) throw http::OverCapacity();
    return turn;
}

// The reply of a call that an update of the ERP overtook twice, or after it had committed part
// of its work: what was not yet committed is rolled back.
constexpr const char* kProceduresChanged =
    "Los procedimientos de la base de datos cambiaron mientras se atendía la llamada (una actualización del ERP); "
    "intente de nuevo.";

// One run of the call on `dm`, connected and with its transaction started: the body, and the
// reply and the writer's commit when the procedures stayed as the run's attachment knew them.
// False, with nothing answered or committed, when they changed.
bool answer(rest::Call& call, const FrameOptions& options, const FrameBody& body, data::TfrmDataModule& dm) {
    const std::string reply = body(dm);
    // Read again before the reply goes out: one computed partly on the old forms is never given.
    if (!options.writer && dm.IBDatabase1().proceduresChanged()) return false;
    setReply(call, options, reply);
    if (options.writer && dm.trTrans().active()) {
        try {
            dm.trTrans().commit();  // the data module's commits compare the procedures first
        } catch (const db::ProceduresChanged&) {
            if (dm.IBDatabase1().commitCount() > 0) throw std::runtime_error(kProceduresChanged);
            return false;
        }
    }
    dm.CerrarTrans();
    dm.Desconectar();
    return true;
}

// After a run failed with `e`: whether it may have failed because the procedures changed under
// it; nullopt when its connection is gone (the next run's attachment compares). A writer runs
// again only while nothing of it is committed.
std::optional<bool> changedUnder(const FrameOptions& options, data::TfrmDataModule& dm, const std::exception& e) {
    if (!dm.connected()) return options.writer ? std::optional<bool>(false) : std::nullopt;
    db::Connection& connection = dm.IBDatabase1();
    bool changed = dynamic_cast<const db::ProceduresChanged*>(&e) != nullptr;
    try {
        changed = changed || connection.proceduresChanged();
    } catch (const std::exception&) {
        // The failure stands as it is.
    }
    if (changed && options.writer && connection.commitCount() > 0) throw std::runtime_error(kProceduresChanged);
    return changed;
}

}  // namespace

void runFrame(rest::Call& call, const FrameOptions& options, const FrameBody& body) {
    std::optional<service::Gate::Pass> turn;
    if (options.heavy) turn = takeTurn(call.text(options.keyArgument), options.label);
    std::optional<data::TfrmDataModule> dm;
    runGuarded(call, options, [&] {
        // An update of the ERP may change the procedures while the call runs, and Firebird then
        // runs some statements on the forms the attachment knew and others on the new ones. A run
        // that saw a change is run once more, on a fresh attachment.
        std::optional<db::ProceduresVersion> first;
        std::exception_ptr failed;  // how the first run failed, when its connection could not tell why
        for (int run = 1;; ++run) {
            dm.emplace();
            std::string error;
            const bool connected = dm->Conexion(call.text(options.keyArgument), error);
            if (!connected || !error.empty()) requireConnection(false, options.connectionErrorPrefix + error);
            if (dm->trTrans().active()) dm->trTrans().rollback();
            dm->trTrans().start();
            const std::optional<db::ProceduresVersion> known = dm->IBDatabase1().procedures();
            if (run == 1) {
                first = known;
                if (options.callLog && options.logAfterConnect) erp::GeneraLogs(options.label, options.logInput);
            } else if (failed && known == first) {
                std::rethrow_exception(failed);
            }
            try {
                if (answer(call, options, body, *dm)) return;
            } catch (const std::exception& e) {
                const std::optional<bool> changed = changedUnder(options, *dm, e);
                if (run > 1 && changed == true)
                    throw std::runtime_error(std::string(kProceduresChanged) + " " + e.what());
                if (run > 1 || changed == false) throw;
                if (!changed) failed = std::current_exception();
                continue;
            }
            if (run > 1) throw std::runtime_error(kProceduresChanged);
        }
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
