/*
 * Sets a company up to seal and stamp against a provider started in this process, then keeps a
 * queue of order folios for requests to invoice. The constructor writes the certificate names and
 * the account into the database, while files() and conexionSection() give the program folder the
 * matching half of the setup. prepare() commits orders and appends their folios; next() hands each
 * folio out once, under the same mutex.
 */
#include "invoices.h"

#include <stdexcept>

#include "invoicing_orders.h"
#include "support/files.h"
#include "support/stamping/stamping_provider.h"

namespace bench {
namespace {

// Demo client 2 at its address 302 buys 3 of article 1001: a customer the 3.3 invoice accepts.
constexpr int kClient = 2;
constexpr int kAddress = 302;

std::string padded(int n) {
    std::string s = std::to_string(n);
    // Numbers of seven digits or more stay whole, as the test keeps the unsigned subtraction from
    // wrapping; 42 gives "0000042".
    return std::string(s.size() < 7 ? 7 - s.size() : 0, '0') + s;
}

}  // namespace

Invoices::Invoices(const std::string& database) : provider_(std::make_unique<testsupport::ProviderWithCa>()) {
    const auto& account = provider_->provider().options();
    db::Connection cn =
        db::Connection::attach({.database = database, .user = "SYSDBA", .password = "", .charset = "UTF8"});
    db::Transaction tr(cn);
    tr.start();
    // The stamping address must be set; the host the invoice goes to is the one "Conexion.ini" names.
    db::Statement(tr)
        .sql(
            "UPDATE ZQVXQWEB_CONFIG SET PathCert = 'csd.cer', PathLlave = 'csd.key', PassLlave = '12345678a', "
            "DirTimbre = 'https://timbrado.bench/', UsuarioTimbre = :U, PassTimbre = :P")
        .setText("U", account.user)
        .setText("P", account.password)
        .execute();
    tr.commit();
    cn.detach();
}

// Defined here, where ProviderWithCa is a complete type, as unique_ptr needs to delete it.
Invoices::~Invoices() = default;

std::vector<std::pair<std::string, std::string>> Invoices::files() const {
    // These names must match PathCert and PathLlave in the constructor's UPDATE, and CAFILE in
    // conexionSection().
    return {{"csd.cer", zq::test::readFixture("cfdi/certs/EKU9003173C9.cer")},
            {"csd.key", zq::test::readFixture("cfdi/certs/EKU9003173C9.key")},
            {"pac-ca.pem", zq::test::readFile(provider_->ca().caFile())}};
}

std::string Invoices::conexionSection() const {
    return "[TIMBRADO]\r\nPRODUCCION=" + provider_->provider().hostAndPort() + "\r\nCAFILE=pac-ca.pem\r\n";
}

void Invoices::prepare(const db::ConnectionSettings& settings, int count) {
    if (count <= 0) return;
    db::Connection cn = db::Connection::attach(settings);
    db::Transaction tr(cn);
    tr.start();
    // Keys the ERP's own numbering will not give again: an order and its line each take one.
    db::Statement reserve(tr);
    reserve.sql("SELECT GEN_ID(ID_DOCTOS, " + std::to_string(2 * count) + ") AS LAST_ID FROM RDB$DATABASE").open();
    // GEN_ID gives the value after the whole step: from 1000 with a count of 200 it returns 1400,
    // so first is 1001 and order i starts at 1001 + 2i.
    const std::int64_t first = reserve.field("LAST_ID").asInt64() - 2 * count + 1;
    reserve.close();
    std::vector<std::string> folios;
    for (int i = 0; i < count; ++i) {
        // made_ runs on from one call to the next, so folios do not repeat. It is counted outside
        // the mutex, so calls of prepare() must not overlap.
        const std::string folio = "PB" + padded(++made_);
        for (const std::string& sql :
             invoicing_test::orderStatements(static_cast<int>(first + 2 * i), folio, kClient, kAddress, "3", "19.90"))
            db::Statement(tr).sql(sql).execute();
        folios.push_back(folio);
    }
    tr.commit();
    cn.detach();
    // Published after the commit, so that next() cannot name an order other attachments do not see
    // yet.
    std::lock_guard lock(mutex_);
    folios_.insert(folios_.end(), folios.begin(), folios.end());
}

std::optional<std::string> Invoices::next() {
    std::lock_guard lock(mutex_);
    if (taken_ >= folios_.size()) return std::nullopt;
    return "<CreaFactura><FolioFac>" + folios_[taken_++] +
           "</FolioFac><CondicionPago>Contado</CondicionPago><FormaCobro>Efectivo</FormaCobro>"
           "<MetodoPago>PUE</MetodoPago><UsoCFDI>G03</UsoCFDI></CreaFactura>";
}

std::chrono::nanoseconds Invoices::providerTime() const { return provider_->provider().judging(); }

bool Invoices::invoiced(long status, const std::string& body) {
    return status == 200 && body.starts_with("<Folio>") && body.find("</Folio><XML>") != std::string::npos &&
           body.ends_with("</XML>");
}

}  // namespace bench
