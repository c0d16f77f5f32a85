// What both invoicing engines (CFDI 3.3 and 4.0) hold and do alike: the database session with
// its one transaction `trTrans`, the seal and stamping settings, the opened certificate and key,
// the stamp values of the document in hand and the documents read back. An engine gives its
// base where its database and files come from (EngineEnvironment). Belongs to one engine, so to
// one call on one thread.
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "cfdi/common/commit_check.h"
#include "cfdi/common/datos_timbrado.h"
#include "cfdi/common/engine_session.h"
#include "cfdi/common/pdf_rendering.h"
#include "cfdi/common/seal.h"
#include "platform/db/db.h"
#include "platform/xml/xml.h"

namespace cfdi {

// How an engine attaches the database a key names, and the program folder its settings' paths
// and its templates start from.
struct EngineEnvironment {
    std::optional<db::Connection> (*connect)(std::string_view baseDatos, std::string& error);
    std::string (*programFolder)();
    // A path a setting names: as it stands when absolute or empty, else below the program folder.
    std::string (*programPath)(std::string_view path);
};

class InvoicingEngine {
public:
    InvoicingEngine(const InvoicingEngine&) = delete;
    InvoicingEngine& operator=(const InvoicingEngine&) = delete;

    // Reads "Conexion.ini" anew and attaches with ISO8859_1, without the version check. False
    // with the data module's message in `Error`; throws erp::DatabaseNameError ("El nombre de
    // la base de datos es incorrecto.") for a refused key or a database that does not exist.
    bool Conexion(std::string_view BaseDatos, std::string& Error);

    // Closes every dataset and rolls back what is open; safe without a transaction.
    void CerrarTrans();
    void Desconectar();
    bool connected() const;
    // The program folder of the engine's environment: its settings, templates and schemas.
    std::string programFolder() const;
    // The key the engine was connected with (Conexion), trimmed: the company.
    const std::string& companyKey() const { return companyKey_; }
    // New attachments to the engine's company, as Conexion makes them; owns what it uses, so
    // that it may outlive the engine.
    Reconnect reconnector() const;
    // The engine's company attached afresh in place of an attachment that was lost (its server
    // restarted), as Conexion attaches it: the datasets are made anew and the transaction, which
    // trTrans() gives from now on, is not started. Raises why the company cannot be attached.
    db::Transaction& reattach();
    // reattach() of this engine, for the stamping (cfdi::InvoiceStamping::reattach).
    std::function<db::Transaction&()> reattacher();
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

    // Loads the issuer's certificate and key into gSellos (relative paths start at the program
    // folder) and puts their texts into datosTimbrado.gCertificado / gNoCertificado. False with
    // the reason in `Error`.
    bool AbrirSellos(std::string_view PathCert, std::string_view PathKey, std::string_view Password,
                     std::string& Error);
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
    explicit InvoicingEngine(const EngineEnvironment& environment);
    ~InvoicingEngine();

    // An engine's GeneraPDF (GeneraPdfMotor) with its template table and error text, the
    // templates and PDFs in the program folder, and the stamp values in hand (datosTimbrado,
    // read from xmlTimbre). The report variables are DOCTO_ID and TT_LETRA, then what `variables` adds
    // for the document's type.
    struct MotorPdf {
        std::span<const PlantillaPdf> plantillas;
        std::string_view prefijoError;
    };
    std::string generaPdf(const MotorPdf& motor, std::string_view Folio, std::string_view TotalLetra,
                          std::string_view Modulo, std::string_view TipoFact, int IdDocto,
                          const std::function<void(VariablesPdf&, std::string_view documento)>& variables);

private:
    EngineEnvironment environment_;
    EngineSession session_;
    std::string companyKey_;
};

}  // namespace cfdi
