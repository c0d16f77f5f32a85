#include "api/frame.h"

#include <stdexcept>

#include "data/logs.h"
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

void runFrame(rest::Call& call, const FrameOptions& options, const FrameBody& body) {
    clearOutputs(call);
    std::string key = call.text(options.keyArgument);
    data::TfrmDataModule dm;
    try {
        data::GeneraLogs(options.label, options.logInput);
        std::string error;
        if (!dm.Conexion(key, error) || !error.empty()) throw std::runtime_error(error);
        if (dm.trTrans().active()) dm.trTrans().rollback();
        dm.trTrans().start();

        std::string reply = body(dm);
        call.setResult(reply);
        call.setResponseContent(reply);
        if (options.jsonContentType) call.setResponseContentType(kJsonContentType);

        if (options.writer && dm.trTrans().active()) dm.trTrans().commit();
        setError(call, "");
        dm.CerrarTrans();
        dm.Desconectar();
    } catch (const std::exception& e) {
        std::string text = data::RespuestaError(e, options.errorBody);
        setError(call, text);
        call.setResponseContent(text);
        try {
            data::LogErrores(options.errorLabel.empty() ? "Err-" + options.label : options.errorLabel, text);
        } catch (const std::exception&) {
            // The reply already carries the failure; a log that cannot be written adds nothing to it.
        }
        try {
            dm.CerrarTrans();
            dm.Desconectar();
        } catch (const std::exception&) {
            // The module's destructor drops what could not be closed.
        }
    }
}

}  // namespace api
