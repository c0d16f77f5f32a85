#include "api/frame.h"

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

// The call's turn at its company's gate; none for a key that is refused, which fails as usual.
std::optional<service::Gate::Pass> takeTurn(const std::string& key) {
    const std::optional<std::string> database = erp::companyDatabase(key);
    if (!database) return std::nullopt;
    http::StepAside aside;
    std::optional<service::Gate::Pass> turn = erp::heavyCalls().enter(*database);
    if (!turn) throw http::OverCapacity();
    return turn;
}

}  // namespace

void runFrame(rest::Call& call, const FrameOptions& options, const FrameBody& body) {
    std::optional<service::Gate::Pass> turn;
    if (options.heavy) turn = takeTurn(call.text(options.keyArgument));
    data::TfrmDataModule dm;
    runGuarded(call, options, [&] {
        std::string error;
        const bool connected = dm.Conexion(call.text(options.keyArgument), error);
        if (!connected || !error.empty()) requireConnection(false, options.connectionErrorPrefix + error);
        if (dm.trTrans().active()) dm.trTrans().rollback();
        dm.trTrans().start();
        if (options.callLog && options.logAfterConnect) erp::GeneraLogs(options.label, options.logInput);
        setReply(call, options, body(dm));
        if (options.writer && dm.trTrans().active()) dm.trTrans().commit();
        dm.CerrarTrans();
        dm.Desconectar();
    });
    try {
        dm.CerrarTrans();
        dm.Desconectar();
    } catch (const std::exception&) {
        // After a failure the module's destructor drops what could not be closed.
    }
}

}  // namespace api
