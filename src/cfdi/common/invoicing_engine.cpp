/*
 * Carries out the work both engines share by passing it to one EngineSession, to the functions of
 * EngineEnvironment and to the free functions for seals and PDFs. Conexion comes first: it fills
 * the session and the company key, from which reattach and reconnector later attach again. The
 * certificate texts that AbrirSellos loads go into datosTimbrado, whose UUID generaPdf reads along
 * with the document in xmlTimbre.
 */
#include "cfdi/common/invoicing_engine.h"

#include "cfdi/common/errors.h"
#include "cfdi/common/pdf_rendering.h"
#include "platform/text/strings.h"

namespace cfdi {

InvoicingEngine::InvoicingEngine(const EngineEnvironment& environment) : environment_(environment) {}
InvoicingEngine::~InvoicingEngine() = default;

void InvoicingEngine::CerrarTrans() { session_.close(); }
void InvoicingEngine::Desconectar() { session_.detach(); }
bool InvoicingEngine::connected() const { return session_.connected(); }
std::string InvoicingEngine::programFolder() const { return environment_.programFolder(); }
db::Connection& InvoicingEngine::IBDatabase1() { return session_.connection(); }
db::Transaction& InvoicingEngine::trTrans() { return session_.transaction(); }
int InvoicingEngine::GetDoctoId() { return session_.genDoctoId(); }

EngineQuery& InvoicingEngine::IBQuery() { return session_.dataset("IBQuery"); }
EngineQuery& InvoicingEngine::IBQuery2() { return session_.dataset("IBQuery2"); }
EngineQuery& InvoicingEngine::IBQuery3() { return session_.dataset("IBQuery3"); }
EngineQuery& InvoicingEngine::IBQuery4() { return session_.dataset("IBQuery4"); }
EngineQuery& InvoicingEngine::dsQuery1() { return session_.dataset("dsQuery1"); }
EngineQuery& InvoicingEngine::spCalcTotVe() {
    return dataset("spCalcTotVe", "EXECUTE PROCEDURE CALC_TOTALES_DOCTO_VE( :DOCTO_VE_ID , :SOLO_LECTURA );");
}
EngineQuery& InvoicingEngine::dataset(std::string_view name, std::string_view fixedSql) {
    return session_.dataset(name, fixedSql);
}

// The cfdi:: is needed: inside the class the bare name finds this method, not the free function
// that makes the seal.
std::string InvoicingEngine::SellaFactura(const Sellos& Cert, std::string_view CadOriginal) {
    return cfdi::SellaFactura(Cert, CadOriginal);
}

std::string InvoicingEngine::CodificaPDF(const std::string& PdfPath) { return codificaArchivo(PdfPath); }

// The former attachment is let go before the new one is sought, so a failed attempt does not fall
// back to it. companyKey_ changes only on success.
bool InvoicingEngine::Conexion(std::string_view BaseDatos, std::string& Error) {
    session_.detach();
    auto connection = environment_.connect(BaseDatos, Error);
    if (!connection) return false;
    session_.attach(std::move(*connection));
    companyKey_ = text::trim(BaseDatos);
    return true;
}

// Copies the connect function and the key instead of capturing the engine, which is why the result
// can outlive it.
Reconnect InvoicingEngine::reconnector() const {
    return [connect = environment_.connect, key = companyKey_](std::string& error) { return connect(key, error); };
}

// The new attachment is obtained before session_ is touched, so a failure raises with the session
// as it was. After success, take the transaction and datasets anew rather than use references held
// from before.
db::Transaction& InvoicingEngine::reattach() {
    std::string error;
    std::optional<db::Connection> connection = environment_.connect(companyKey_, error);
    if (!connection) throw CfdiError(error.empty() ? "No se pudo conectar con la base de datos." : error);
    session_.replace(std::move(*connection));
    return session_.transaction();
}

// Captures this engine itself, so unlike reconnector's result it must not be called once the
// engine is gone.
std::function<db::Transaction&()> InvoicingEngine::reattacher() {
    return [this]() -> db::Transaction& { return reattach(); };
}

bool InvoicingEngine::AbrirSellos(std::string_view PathCert, std::string_view PathKey, std::string_view Password,
                                  std::string& Error) {
    if (!cfdi::AbrirSellos(environment_.programPath(PathCert), environment_.programPath(PathKey), Password, gSellos,
                           Error))
        return false;
    // Reached only after a successful load, so a failure leaves the certificate texts in
    // datosTimbrado as they were.
    datosTimbrado.gCertificado = gSellos.gCertificado;
    datosTimbrado.gNoCertificado = gSellos.gNoCertificado;
    return true;
}

// The caller must have xmlTimbre and datosTimbrado.gUUID set for the same document, as both go
// into the request.
std::string InvoicingEngine::generaPdf(const MotorPdf& motor, std::string_view Folio, std::string_view TotalLetra,
                                       std::string_view Modulo, std::string_view TipoFact, int IdDocto,
                                       const std::function<void(VariablesPdf&, std::string_view)>& variables) {
    const PedidoPdf pedido{.plantillas = motor.plantillas,
                           .prefijoError = motor.prefijoError,
                           .carpeta = environment_.programFolder(),
                           .folio = Folio,
                           .modulo = Modulo,
                           .tipoFact = TipoFact,
                           .idDocto = IdDocto,
                           .leido = xmlTimbre.dom().document_element(),
                           .uuidLeido = datosTimbrado.gUUID};
    return GeneraPdfMotor(trTrans(), pedido, [&](std::string_view documento) {
        VariablesPdf v = {{"DOCTO_ID", std::to_string(IdDocto)}, {"TT_LETRA", expresionLetra(TotalLetra)}};
        // Runs after the two common variables are in place, so the engine's callback receives them
        // already filled: IdDocto 125 arrives as DOCTO_ID "125".
        variables(v, documento);
        return v;
    });
}

}  // namespace cfdi
