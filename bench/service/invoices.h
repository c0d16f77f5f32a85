// Invoicing under load: every GENERA_FACTURA request of the benchmark invoices an order of its
// own, sealed with the test CSD and stamped by the test provider on loopback (a CA of its own,
// named in "Conexion.ini" as the stamping host's CA file).
//
//   bench::Invoices invoices(database);          // the company set up to seal and stamp
//   invoices.prepare(settings, 200);             // 200 fresh orders, committed
//   auto request = invoices.next();              // the request of the next one, nullopt when none is left
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/db/db.h"

namespace testsupport {
class ProviderWithCa;
}

namespace bench {

class Invoices {
public:
    // Starts the provider and points the company of `database` (attached embedded, before any
    // server holds it) at it: the CSD, the account and a stamping address of its own.
    explicit Invoices(const std::string& database);
    ~Invoices();

    // What the program folder needs beside "Conexion.ini": the CSD and the provider's CA.
    std::vector<std::pair<std::string, std::string>> files() const;
    // The section of "Conexion.ini" that names the provider.
    std::string conexionSection() const;

    // `count` new orders through `settings`, each invoiced by one request; those not yet taken
    // stay available.
    void prepare(const db::ConnectionSettings& settings, int count);
    // The DatosFactura of the next order not yet taken. Thread-safe.
    std::optional<std::string> next();

    // The time the provider has spent judging the invoices sent to it so far.
    std::chrono::nanoseconds providerTime() const;

    // Whether a reply of GENERA_FACTURA is an invoice: "<Folio>...</Folio><XML>...</XML>"
    // (a failure comes as the error body).
    static bool invoiced(long status, const std::string& body);

private:
    std::unique_ptr<testsupport::ProviderWithCa> provider_;
    std::mutex mutex_;
    std::vector<std::string> folios_;
    std::size_t taken_ = 0;
    int made_ = 0;
};

}  // namespace bench
