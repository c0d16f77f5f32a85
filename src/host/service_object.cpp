/*
 * Runs the article publication job on a timer while the service waits for its stop. Each tick
 * opens a new connection through Conexion(), does its work in trTrans_ and disconnects again, so
 * nothing stays attached between runs. IBDatabase1_ and trTrans_ are shared by all the operations,
 * which therefore work only between a successful Conexion() and the next desconectar(). Errors of
 * a run end in a log line and do not reach the timer.
 */
#include "host/service_object.h"

#include <stdexcept>

#include "data/publication_job.h"
#include "erp/logs.h"
#include "host/startup_connection.h"
#include "platform/text/format.h"
#include "platform/text/ini.h"

namespace host {

TAPI_VXQ_Zenqo::TAPI_VXQ_Zenqo(std::string folder)
    : folder_(std::move(folder)), temporizador_(kInterval, [this] { temporizadorTimer(); }) {}

// The timer is disabled before the connection goes, because its callback uses the same connection
// and transaction.
TAPI_VXQ_Zenqo::~TAPI_VXQ_Zenqo() {
    temporizador_.setEnabled(false);
    desconectar();
}

void TAPI_VXQ_Zenqo::ServiceExecute(const std::function<void()>& waitForStop) {
    temporizador_.setEnabled(false);
    const text::IniFile ini = text::IniFile::load(folder_ + "/Conexion.ini");
    // Only a capital "S" arms the timer. The setting is read once per call, so a change in the
    // file takes effect at the next start.
    if (ini.read("CONEXION", "PUBLICAR_ARTICULOS") == "S") temporizador_.setEnabled(true);
    waitForStop();
    temporizador_.setEnabled(false);
}

std::string TAPI_VXQ_Zenqo::errorLogPath() const { return folder_ + "/Log_Err-PublicacionArticulos.txt"; }

bool TAPI_VXQ_Zenqo::Conexion(std::string& error) {
    // The old transaction refers to the old connection, so both go before a new connection is
    // made. The new transaction is created but not started; that is left to the caller.
    desconectar();
    IBDatabase1_ = startupConnection(folder_, error);
    if (!IBDatabase1_) return false;
    trTrans_ = std::make_unique<db::Transaction>(*IBDatabase1_);
    return true;
}

db::Transaction& TAPI_VXQ_Zenqo::trTrans() {
    if (!trTrans_) throw std::logic_error("The service is not connected");
    return *trTrans_;
}

void TAPI_VXQ_Zenqo::CerrarTrans() {
    if (trTrans_ && trTrans_->active()) trTrans_->rollback();
}

// Can be called in any state, even twice. The transaction is released before the connection it was
// built on, and standard exceptions from either are swallowed, so the destructor and the error
// path can rely on it.
void TAPI_VXQ_Zenqo::desconectar() {
    try {
        CerrarTrans();
    } catch (const std::exception&) {
        // Detaching below rolls back what could not be.
    }
    trTrans_.reset();
    if (IBDatabase1_) {
        try {
            IBDatabase1_->detach();
        } catch (const std::exception&) {
            // A connection that cannot detach cleanly is dropped.
        }
        IBDatabase1_.reset();
    }
}

void TAPI_VXQ_Zenqo::temporizadorTimer() {
    try {
        std::string error;
        if (!Conexion(error) || !error.empty()) throw std::runtime_error(error);
        db::Transaction& tr = trTrans();
        if (tr.active()) tr.rollback();
        tr.start();
        // Stays 0 when the table has no row; the job is then still run, with 0.
        int pgeneralId = 0;
        {
            // The inner scope ends the statement before the job and the commit use the same
            // transaction.
            db::Statement q(tr);
            q.sql("SELECT FIRST 1 ZQVXQWEB_PGENERAL_ID FROM ZQVXQWEB_PGENERALES ");
            q.open();
            if (!q.eof()) pgeneralId = q.field("ZQVXQWEB_PGENERAL_ID").asInt();
            q.close();
        }
        BuscarArticulosLocales(pgeneralId);
        // Everything the job wrote becomes permanent here at once. An exception before this point
        // leads to the handler, where desconectar() rolls the transaction back.
        tr.commit();
        tr.start();
        CerrarTrans();
        desconectar();
    } catch (const std::exception& e) {
        try {
            erp::appendLogLine(errorLogPath(), text::formatDateTime("dd/mm/yyyy hh:nn:ss", text::now()) +
                                                   " Datos en productos: " + e.what());
        } catch (const std::exception&) {
            // A log that cannot be written must not stop the service; the next run tries again.
        }
        desconectar();
    }
}

// This and the four methods below build a job object per call on the shared transaction; trTrans()
// throws std::logic_error when there is no connection.
void TAPI_VXQ_Zenqo::BuscarArticulosLocales(int pgeneralId) {
    data::PublicacionArticulos(trTrans()).BuscarArticulosLocales(pgeneralId);
}

bool TAPI_VXQ_Zenqo::RegistrarDatosG(std::string_view opcion, int grupoLineaId, int pgeneralId) {
    return data::PublicacionArticulos(trTrans()).RegistrarDatosG(opcion, grupoLineaId, pgeneralId);
}

bool TAPI_VXQ_Zenqo::RegistrarDatosL(std::string_view opcion, int lineaArticuloId, int pgeneralId) {
    return data::PublicacionArticulos(trTrans()).RegistrarDatosL(opcion, lineaArticuloId, pgeneralId);
}

bool TAPI_VXQ_Zenqo::RegistrarDatosA(std::string_view opcion, int articuloId, int pgeneralId) {
    return data::PublicacionArticulos(trTrans()).RegistrarDatosA(opcion, articuloId, pgeneralId);
}

int TAPI_VXQ_Zenqo::GenCatId() { return data::PublicacionArticulos(trTrans()).GenCatId(); }

}  // namespace host
