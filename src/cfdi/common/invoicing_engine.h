// What both invoicing engines (CFDI 3.3 and 4.0) hold and do alike: the database session with
// its one transaction `trTrans`, the seal and stamping settings, the opened certificate and key,
// the stamp values of the document in hand and the documents read back. Each engine attaches
// its own connection (Conexion) and opens its certificate (AbrirSellos) with the paths of its
// program folder, through `attach` and `abreSellos`. Belongs to one engine, so to one call on
// one thread.
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "cfdi/common/datos_timbrado.h"
#include "cfdi/common/engine_session.h"
#include "cfdi/common/pdf_rendering.h"
#include "cfdi/common/seal.h"
#include "platform/db/db.h"
#include "platform/xml/xml.h"

namespace cfdi {

class InvoicingEngine {
public:
    InvoicingEngine(const InvoicingEngine&) = delete;
    InvoicingEngine& operator=(const InvoicingEngine&) = delete;

    // Closes every dataset and rolls back what is open; safe without a transaction.
    void CerrarTrans();
    void Desconectar();
    bool connected() const;
    // Throw std::logic_error before Conexion succeeded.
    db::Connection& IBDatabase1();
    db::Transaction& trTrans();
    // A new key from GEN_DOCTO_ID; raises on failure.
    int GetDoctoId();

    // Datasets: the caller writes their SQL before each statement. `dataset` gives any other
    // component of the engine by name, made on first use with its fixed statement.
    EngineQuery& IBQuery();
    EngineQuery& IBQuery2();
    EngineQuery& IBQuery3();
    EngineQuery& IBQuery4();
    EngineQuery& dsQuery1();
    EngineQuery& dataset(std::string_view name, std::string_view fixedSql = {});
    // CALC_TOTALES_DOCTO_VE(:DOCTO_VE_ID, :SOLO_LECTURA), executed, then read by output name.
    EngineQuery& spCalcTotVe();

    // Raises when the seal cannot be made (no certificate loaded, certificate out of date).
    std::string SellaFactura(const Sellos& Cert, std::string_view CadOriginal);
    // The whole file in base64, without line breaks; raises when it cannot be read.
    static std::string CodificaPDF(const std::string& PdfPath);

    // Settings (GetDatosFac). The passwords are for the key and the provider only: they never
    // go into a log, a reply or a message.
    std::string gPathCertificado, gPathLlave, gContrasena;
    std::string gUrlTimbre, gUsuarioTimbre, gPassTimbre;

    // The issuer's certificate and key (AbrirSellos): gSellos.gCertVerif; their texts are also
    // the stamp values' gCertificado and gNoCertificado below.
    Sellos gSellos;
    std::string gCadenaOriginal;
    // The twelve stamp values of the document in hand, gCertificado and gNoCertificado among them.
    DatosTimbrado datosTimbrado;
    // CFD 2.2: the approval number and year.
    std::string gNoAprobacion, gAnoAprob;

    xml::Document xmlTimbre;
    xml::Document xmlFac;
    xml::Document xmlFacCopy;

protected:
    InvoicingEngine();
    ~InvoicingEngine();

    // Takes the connection an engine's Conexion opened; false when it opened none.
    bool attach(std::optional<db::Connection> connection);
    // AbrirSellos over the files at these paths, as they stand: the certificate and key into
    // gSellos and their texts into datosTimbrado. False with the reason in `Error`.
    bool abreSellos(std::string_view pathCert, std::string_view pathKey, std::string_view password, std::string& Error);

    // An engine's GeneraPDF (GeneraPdfMotor) with its template table and error text, the
    // templates and PDFs in `carpeta`, and the stamp values in hand (datosTimbrado, read from
    // xmlTimbre). The report variables are DOCTO_ID and TT_LETRA, then what `variables` adds
    // for the document's type.
    struct MotorPdf {
        std::span<const PlantillaPdf> plantillas;
        std::string_view prefijoError;
    };
    std::string generaPdf(const MotorPdf& motor, std::string carpeta, std::string_view Folio, std::string_view TotalLetra,
                          std::string_view Modulo, std::string_view TipoFact, int IdDocto,
                          const std::function<void(VariablesPdf&, std::string_view documento)>& variables);

private:
    EngineSession session_;
};

}  // namespace cfdi
