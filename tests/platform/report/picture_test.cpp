// The first page of every shipped template, rendered from fixed data and compared with the
// reviewed picture kept in tests/fixtures/report_pictures: a layout that moves a column, cuts a
// text or misplaces a concept's taxes shows as a difference. After a change made on purpose,
// look at the new pictures and keep them: ZQ_RENEW_PICTURES=1 writes them over the old ones.
#include <gtest/gtest.h>

#include <cairo.h>

#include <cstdlib>
#include <filesystem>
#include <map>

#include "fixture.h"
#include "platform/report/report.h"
#include "support/files.h"

namespace {

using namespace reporttest;

// Texts carry their own single quotes, while DOCTO_ID is a bare number. With cfdi false the
// stamp's variables are left unset, not set to empty texts.
std::map<std::string, std::string> variables(int id, bool cfdi) {
    std::map<std::string, std::string> v = {{"DOCTO_ID", std::to_string(id)},
                                            {"TT_LETRA", "'MIL NOVECIENTOS CATORCE  PESOS 00/100 MN'"},
                                            {"SELLO_DIGITAL", "'" + std::string(300, 'A') + "=='"},
                                            {"CERTIFICADO", "'00001000000505142236'"}};
    // The stamp's values are constants, date and UUID included: one taken from the clock would
    // change the picture on each run.
    if (cfdi) {
        v["SELLO_SAT"] = "'" + std::string(300, 'B') + "=='";
        v["QRCODE"] =
            "'https://verificacfdi.facturaelectronica.sat.gob.mx/"
            "default.aspx?&id=6F7A1C2D-3B4E-4F50-8A9B-0C1D2E3F4A5B'";
        v["UUID"] = "'6F7A1C2D-3B4E-4F50-8A9B-0C1D2E3F4A5B'";
        v["CERTIFICADO_SAT"] = "'00001000000504465028'";
        v["FECHA_TIMBRADO"] = "'2024-03-15T10:20:30'";
        v["CADENA_ORIGINAL"] = "'||1.1|6F7A1C2D-3B4E-4F50-8A9B-0C1D2E3F4A5B|2024-03-15T10:20:30||'";
    }
    return v;
}

// A document with what a printed form must place well: a long description, a concept with
// several taxes and a pedimento, a receiver abroad, and a Pagos 2.0 payment with its taxes.
std::map<std::string, report::DataSet> pictureDocument() {
    std::map<std::string, report::DataSet> d;
    // Names and values are matched by position, so a column added here needs its value at the same
    // place in the row. The totals agree: 1650.00 plus 264.00 of taxes is 1914.00.
    d["dsComprobante"] = {{"VERSION",
                           "SERIE",
                           "FOLIO",
                           "FECHA",
                           "TIPO_COMPROBANTE",
                           "FORMA_PAGO",
                           "METODO_PAGO",
                           "CONDICIONES_PAGO",
                           "LUGAR_EXPEDICION",
                           "MONEDA",
                           "TIPO_CAMBIO",
                           "EXPORTACION",
                           "SUBTOTAL",
                           "TOTAL",
                           "NO_CERTIFICADO",
                           "EMISOR_RFC",
                           "EMISOR_NOMBRE",
                           "EMISOR_REGIMEN",
                           "RECEPTOR_RFC",
                           "RECEPTOR_NOMBRE",
                           "RECEPTOR_REGIMEN",
                           "RECEPTOR_CP",
                           "RECEPTOR_RESIDENCIA",
                           "RECEPTOR_NUM_REG_ID_TRIB",
                           "USO_CFDI",
                           "TOTAL_TRASLADOS",
                           "TOTALES_PAGOS"},
                          {{"4.0",
                            "A",
                            "42",
                            "2024-03-15T10:00:00",
                            "I",
                            "03",
                            "PUE",
                            "Contado",
                            "64000",
                            "MXN",
                            "",
                            "02",
                            "1650.00",
                            "1914.00",
                            "00001000000505142236",
                            "CZE010101AB1",
                            "COMERCIALIZADORA ZENQO",
                            "601",
                            "XEXX010101000",
                            "GLOBAL TRADING LLC",
                            "616",
                            "64000",
                            "USA",
                            "123456789",
                            "S01",
                            "264.00",
                            "Monto total de los pagos: 1740.00\nTraslados de IVA al 16%: 240.00"}}};
    // The line break inside IMPUESTOS puts two taxes in one cell of the first concept; the second
    // has one tax and an empty DETALLE.
    d["dsConceptos"] = {{"CLAVE_PROD_SERV", "NO_IDENTIFICACION", "CANTIDAD", "CLAVE_UNIDAD", "UNIDAD", "DESCRIPCION",
                         "VALOR_UNITARIO", "IMPORTE", "OBJETO_IMP", "IMPUESTOS", "DETALLE"},
                        {{"31161500", "TOR-14", "100", "H87", "Pieza",
                          "Tornillo hexagonal 1/4 de acero inoxidable con cabeza de "
                          "arandela, caja con cien piezas",
                          "2.500000", "250.00", "02",
                          "Traslado IVA (002) Tasa 0.160000 Base 250.00 Importe 40.00\nTraslado IEPS (003) Tasa "
                          "0.080000 Base 250.00 Importe 20.00",
                          "Pedimento: 23  47  3807  3000123"},
                         {"27112700", "TAL-18", "1", "H87", "Pieza", "Taladro inalámbrico 18V", "1200.000000",
                          "1200.00", "02", "Traslado IVA (002) Tasa 0.160000 Base 1200.00 Importe 192.00", ""}}};
    // The 232.00 joins the IVA of both concepts, 40.00 and 192.00, on a base of 250.00 plus
    // 1200.00.
    d["dsImpuestos"] = {{"TIPO", "IMPUESTO", "NOMBRE", "TIPO_FACTOR", "TASA_O_CUOTA", "BASE", "IMPORTE"},
                        {{"Traslado", "002", "IVA", "Tasa", "0.160000", "1450.00", "232.00"}}};
    d["dsPagos"] = {{"NUMERO", "FECHA_PAGO", "FORMA_PAGO", "MONEDA", "MONTO", "IMPUESTOS"},
                    {{"1", "2024-03-15T09:00:00", "03", "MXN", "1740.00",
                      "Traslado IVA (002) Tasa 0.160000 Base 1500.00 Importe 240.00"}}};
    // PAGO holds the NUMERO of the payment in dsPagos, here 1, and that payment takes the balance
    // from 1740.00 to 0.00.
    d["dsDoctosPagados"] = {
        {"PAGO", "ID_DOCUMENTO", "SERIE", "FOLIO", "MONEDA", "TIPO_CAMBIO", "NUM_PARCIALIDAD", "IMP_SALDO_ANT",
         "IMP_PAGADO", "IMP_SALDO_INSOLUTO", "DETALLE"},
        {{"1", "0A1B2C3D-0000-4000-8000-000000000043", "A", "42", "MXN", "1", "1", "1740.00", "1740.00", "0.00",
          "Objeto de impuesto: 02\nTraslado IVA (002) Tasa 0.160000 Base 1500.00 Importe 240.00"}}};
    return d;
}

// Grey values lie row after row without padding, so pixel (x, y) is gray[y * width + x]. A picture
// that could not be read keeps width and height 0 and an empty gray.
struct Picture {
    int width = 0, height = 0, stride = 0;
    std::vector<unsigned char> gray;
};

// cairo returns a surface object even on failure and keeps the error in its status, so the status
// is tested and not the pointer. A missing file yields the empty Picture, which difference()
// counts as wholly different.
Picture readPng(const std::string& path) {
    Picture p;
    cairo_surface_t* s = cairo_image_surface_create_from_png(path.c_str());
    if (cairo_surface_status(s) == CAIRO_STATUS_SUCCESS) {
        cairo_surface_flush(s);
        p.width = cairo_image_surface_get_width(s);
        p.height = cairo_image_surface_get_height(s);
        // The bytes from one row to the next may exceed the pixels' own width, as cairo pads rows;
        // stepping by the width would shear the picture.
        const int stride = cairo_image_surface_get_stride(s);
        const unsigned char* data = cairo_image_surface_get_data(s);
        const cairo_format_t f = cairo_image_surface_get_format(s);
        for (int y = 0; y < p.height; ++y)
            for (int x = 0; x < p.width; ++x) {
                // A8 has one byte a pixel, taken as it is. Other formats are read as four bytes a
                // pixel, as in cairo's 32-bit ones.
                if (f == CAIRO_FORMAT_A8) {
                    p.gray.push_back(data[y * stride + x]);
                } else {
                    const unsigned char* px = data + y * stride + 4 * x;  // BGRA
                    // The sum is computed as int, so 255 + 255 + 255 does not overflow. The fourth
                    // byte of the pixel is ignored.
                    p.gray.push_back(static_cast<unsigned char>((px[0] + px[1] + px[2]) / 3));
                }
            }
    }
    cairo_surface_destroy(s);
    return p;
}

// The share of pixels whose grey differs by more than a quarter of the scale.
double difference(const Picture& a, const Picture& b) {
    // Pictures of unequal size cannot be compared pixel by pixel, and an empty one would divide by
    // zero below. Both cases give 1, so an absent kept picture fails the test.
    if (a.width != b.width || a.height != b.height || a.gray.empty()) return 1;
    size_t differ = 0;
    // Greys 200 and 136 are 64 apart and still pass as equal; 200 and 135 count as different.
    for (size_t i = 0; i < a.gray.size(); ++i)
        if (std::abs(int(a.gray[i]) - int(b.gray[i])) > 64) ++differ;
    return double(differ) / double(a.gray.size());
}

// Each template is rendered from the fixed data, its first page turned into a PNG, and that
// compared with the kept one. When renewing, the comparison is skipped, but cut-off text is still
// reported.
TEST(ReportPictures, TheFirstPageOfEveryTemplateLooksAsReviewed) {
    const std::string reviewed = zq::test::fixturePath("report_pictures");
    // getenv gives null for an unset variable, so that is tested before a string is built from it.
    // Values other than 1 leave the kept pictures alone.
    const bool renew = std::getenv("ZQ_RENEW_PICTURES") && std::string(std::getenv("ZQ_RENEW_PICTURES")) == "1";
    const std::pair<const char*, int> templates[] = {
        {"Factura_VE_CFDI", kInvoiceVe},   {"Factura_VE_CFD", kInvoiceVe},   {"Factura_PV_CFDI", kInvoicePv},
        {"Factura_PV_CFD", kInvoicePv},    {"Credito_VE_CFDI", kCreditVe},   {"Credito_PV_CFDI", kCreditPv},
        {"Pago_CFDI", kPayment},           {"Remision", kRemission},         {"Factura_VE_CFDI40", kInvoiceVe},
        {"Factura_PV_CFDI40", kInvoicePv}, {"Credito_VE_CFDI40", kCreditVe}, {"Credito_PV_CFDI40", kCreditPv},
        {"Pago_CFDI40", kPayment},         {"DOCTO_REM", kRemission}};
    db::Connection cn = connect();
    db::Transaction tr(cn);
    tr.start();
    for (const auto& [name, id] : templates) {
        SCOPED_TRACE(name);
        const std::string file = std::string(name) + ".fr3";
        report::Report r(report::Template::load(templatesDir() + "/" + file));
        // Factura_VE_CFDI40 contains CFDI; Factura_VE_CFD lacks the last letter and the remissions
        // the whole word, so these get just the four common variables.
        const bool cfdi = std::string(name).find("CFDI") != std::string::npos;
        for (const auto& [k, v] : variables(id, cfdi)) r.setVariable(k, v);
        for (const auto& [k, v] : pictureDocument()) r.setDataSet(k, v);
        const std::string pdf = writeTemp(std::string(name) + ".pdf", r.renderPdf(&tr));
        // gtest evaluates the message only when the check fails, so front() is not called on an
        // empty list.
        EXPECT_TRUE(r.findings().cut.empty()) << r.findings().cut.front();
        const std::string png = scratchFolder() + "/" + name;
        // With -singlefile pdftoppm adds ".png" to the given name and no page number. The
        // resolution has to stay that of the kept pictures, or the sizes differ and difference()
        // returns 1.
        run("pdftoppm -r 50 -png -gray -f 1 -l 1 -singlefile '" + pdf + "' '" + png + "'");
        const std::string kept = reviewed + "/" + name + ".png";
        if (renew) {
            std::filesystem::create_directories(reviewed);
            std::filesystem::copy_file(png + ".png", kept, std::filesystem::copy_options::overwrite_existing);
            continue;
        }
        const double d = difference(readPng(png + ".png"), readPng(kept));
        // The limit is 0.2% of the pixels. A letter page at 50 dots an inch has 425 by 550, or
        // 233750, so 467 may differ and 468 fail.
        EXPECT_LT(d, 0.002) << "differs from " << kept << " in " << d * 100 << "% of its pixels; the new one is " << png
                            << ".png (ZQ_RENEW_PICTURES=1 keeps it)";
    }
    tr.rollback();
}

}  // namespace
