// TAPI_VXQ_Zenqo: the service object. While the service runs it only waits to be told to stop;
// its timer `temporizador` (every two minutes) runs the article web-publication job on the
// service's own database connection, and is armed only when "Conexion.ini" asks for it:
//
//   [CONEXION]
//   PUBLICAR_ARTICULOS=S
//
// A run rebuilds the published articles of the first general web parameter in one
// transaction (data/publication_job.h); a run that fails commits nothing and appends a line
// to "Log_Err-PublicacionArticulos.txt" beside the other logs.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/db/db.h"
#include "platform/service/timer.h"

namespace host {

class TAPI_VXQ_Zenqo {
public:
    // `folder`: the program's folder, where "Conexion.ini" and the logs are.
    explicit TAPI_VXQ_Zenqo(std::string folder);
    ~TAPI_VXQ_Zenqo();

    // The execute handler: the timer is disabled, armed when the setting asks for it, and
    // disabled again once `waitForStop` returns.
    void ServiceExecute(const std::function<void()>& waitForStop);
    bool timerEnabled() const { return temporizador_.enabled(); }

    // One run of the job (the timer's event).
    void temporizadorTimer();

    // The service's own connection and transaction.
    bool Conexion(std::string& error);
    void CerrarTrans();

    // The job's operations on the service's transaction (started by the caller).
    void BuscarArticulosLocales(int pgeneralId);
    bool RegistrarDatosG(std::string_view opcion, int grupoLineaId, int pgeneralId);
    bool RegistrarDatosL(std::string_view opcion, int lineaArticuloId, int pgeneralId);
    bool RegistrarDatosA(std::string_view opcion, int articuloId, int pgeneralId);
    int GenCatId();

    std::string errorLogPath() const;

    static constexpr std::chrono::milliseconds kInterval{120000};

private:
    void desconectar();
    db::Transaction& trTrans();

    std::string folder_;
    std::unique_ptr<db::Connection> IBDatabase1_;
    std::unique_ptr<db::Transaction> trTrans_;
    service::Timer temporizador_;
};

}  // namespace host
