/*
 * Sets up a scratch folder on disk, hands out mail servers that use its certificate, and builds a
 * sample payment receipt. The constructor does all the preparation; sink() and leftovers() only
 * read what it left, so a test may ask for several sinks. leftovers() tells other files from the
 * templates by extension alone. reciboPago33 needs none of this state and only assembles text.
 */
#include "cfdi/common/mail_world.h"

#include <cstdlib>
#include <filesystem>

namespace cfdi_test {

namespace fs = std::filesystem;

// The scratch folder has to exist first, because the CA and the files folder both take their paths
// from it.
MailWorld::MailWorld() : dir_(std::make_unique<zq::test::TempDir>("zq-mail")) {
    ca_ = std::make_unique<testsupport::TestCa>(dir_->path());
    cert_ = ca_->issueServer("smtp");
    archivos_ = dir_->file("archivos");
    fs::create_directories(archivos_);
    // ZQ_SOURCE_DIR must be set, since a std::string cannot be built from a null pointer. Only
    // .fr3 files are copied, so leftovers() starts out empty.
    for (const auto& f : fs::directory_iterator(std::string(std::getenv("ZQ_SOURCE_DIR")) + "/templates"))
        if (f.path().extension() == ".fr3") fs::copy_file(f.path(), archivos_ + "/" + f.path().filename().string());
}

std::unique_ptr<testsupport::SmtpSink> MailWorld::sink(testsupport::SinkMode mode) const {
    return std::make_unique<testsupport::SmtpSink>(mode, kUsuarioCorreo, kClaveCorreo, cert_.certFile, cert_.keyFile);
}

std::vector<std::string> MailWorld::leftovers() const {
    std::vector<std::string> out;
    // This looks at the top level only, and the directory gives its entries in no fixed order.
    for (const auto& f : fs::directory_iterator(archivos_))
        if (f.path().extension() != ".fr3") out.push_back(f.path().filename().string());
    return out;
}

std::string reciboPago33(const std::string& uuid) {
    // The uuid goes into the attribute as it is, without escaping. SelloCFD repeats the Sello of
    // the document below, so change both together.
    const std::string timbre = uuid.empty()
                                   ? ""
                                   : "<tfd:TimbreFiscalDigital xmlns:tfd=\"http://www.sat.gob.mx/TimbreFiscalDigital\" "
                                     "Version=\"1.1\" UUID=\"" +
                                         uuid +
                                         "\" FechaTimbrado=\"2023-10-12T13:06:00\" RfcProvCertif=\"AAA010101AAA\" "
                                         "SelloCFD=\"SELLOPAGO12345678\" NoCertificadoSAT=\"30001000000500003416\" "
                                         "SelloSAT=\"SELLOSATPAGO\"/>";
    // The amounts agree with each other: a balance of 5394.00 less 2697.00 paid leaves 2697.00.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><cfdi:Comprobante xmlns:cfdi=\"http://www.sat.gob.mx/cfd/3\" "
           "xmlns:pago10=\"http://www.sat.gob.mx/Pagos\" Version=\"3.3\" Serie=\"CT\" Folio=\"1\" "
           "Fecha=\"2023-10-12T13:05:00\" Sello=\"SELLOPAGO12345678\" NoCertificado=\"30001000000500003416\" "
           "Certificado=\"\" SubTotal=\"0\" Moneda=\"XXX\" Total=\"0\" TipoDeComprobante=\"P\" "
           "LugarExpedicion=\"86000\"><cfdi:Emisor Rfc=\"EKU9003173C9\" Nombre=\"ESCUELA KEMPER URGATE\" "
           "RegimenFiscal=\"601\"/><cfdi:Receptor Rfc=\"LAO970423PX5\" UsoCFDI=\"P01\"/><cfdi:Conceptos>"
           "<cfdi:Concepto ClaveProdServ=\"84111506\" Cantidad=\"1\" ClaveUnidad=\"ACT\" Descripcion=\"Pago\" "
           "ValorUnitario=\"0\" Importe=\"0\"/></cfdi:Conceptos><cfdi:Complemento><pago10:Pagos Version=\"1.0\">"
           "<pago10:Pago FechaPago=\"2023-10-12T13:05:00\" FormaDePagoP=\"03\" MonedaP=\"MXN\" Monto=\"2697.00\">"
           "<pago10:DoctoRelacionado IdDocumento=\"6F1C2A7E-3B5D-4C8A-9E21-7D4B0A5C3F18\" MonedaDR=\"MXN\" "
           "MetodoDePagoDR=\"PPD\" NumParcialidad=\"1\" ImpSaldoAnt=\"5394.00\" ImpPagado=\"2697.00\" "
           "ImpSaldoInsoluto=\"2697.00\"/></pago10:Pago></pago10:Pagos>" +
           timbre + "</cfdi:Complemento></cfdi:Comprobante>";
}

}  // namespace cfdi_test
