#include <optional>

#include "api/frame.h"
#include "api/metodo.h"
#include "api/registry.h"
#include "cfdi/cfdi33/factura_e_form_v33.h"
#include "erp/logs.h"

namespace api {

void registerPaymentEndpoints(MetodoBuilder& b) {
    b.method("updateGENERA_CREDITO",
             {rest::in(api::kStrConexion), rest::in("FolioFac"), rest::in("ConceptoCredito"),
              rest::in("FormaCobroCredito"), rest::in("CtaBancaria"), rest::in("RefBancaria"), rest::inOut("Error")},
             rest::ArgType::Text, &Metodo::updateGENERA_CREDITO);
}

}  // namespace api

// The receipt's folio, or the engine's message, as plain text: a failed payment has already
// been rolled back by the engine, so the commit only keeps a run that did not fail. The payment
// writes nothing outside the database, so a run that saw the procedures change (an update of the
// ERP) before its commit is rolled back and run once more.
void Metodo::updateGENERA_CREDITO(rest::Call& call) {
    const std::string key = call.text(api::kStrConexion);
    const api::FrameOptions options{.label = "GENERA_CREDITO", .logInput = key};
    api::runGuarded(call, options, [&] {
        std::optional<cfdi33::TFacturaEFormV33> dm33;
        std::string folio, error;
        api::onOneDefinition(true, [&](api::DefinitionRun& run) {
            dm33.emplace();
            error.clear();
            api::requireConnection(dm33->Conexion(key, error), error);
            if (dm33->trTrans().active()) dm33->trTrans().rollback();
            dm33->trTrans().start();
            run.uses(*dm33);
            folio = dm33->AplicarCobrosSinDep(call.text("FolioFac"), call.text("ConceptoCredito"),
                                              call.text("FormaCobroCredito"), call.text("CtaBancaria"),
                                              call.text("RefBancaria"), error);
            // A failure too may come of the change: it is asked again on the new forms.
            run.requireUnchanged("payment-check");
            if (dm33->trTrans().active()) api::commitWriter(dm33->trTrans(), error.empty() ? folio : error);
        });
        dm33->trTrans().start();
        call.setResponseContent(error.empty() ? folio : error);
        if (!dm33->gAvisos.empty()) {
            std::string avisos;
            for (const std::string& aviso : dm33->gAvisos) avisos += aviso + "\r\n";
            erp::LogErrores("Err-" + options.label, avisos);
        }
        erp::GeneraLogs(options.label, options.logInput);
        dm33->CerrarTrans();
        dm33->Desconectar();
    });
}
