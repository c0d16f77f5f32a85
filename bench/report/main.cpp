// Times the rendering of a one-page invoice (Factura_VE_CFDI40.fr3 with three lines and a QR
// code, its values handed over as data sets) against a small database of its own: template
// cached, queries on one transaction.
//
//   bench_report [--iterations N] [--templates DIR] [--out FILE.pdf]
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "fixture.h"
#include "platform/report/report.h"
#include "platform/text/format.h"

int main(int argc, char** argv) {
    int iterations = 50;
    std::string templates = ZQ_TEMPLATES_DIR, out;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i];
        if (a == "--iterations") iterations = std::max(1, std::atoi(argv[i + 1]));
        else if (a == "--templates") templates = argv[i + 1];
        else if (a == "--out") out = argv[i + 1];
    }
    try {
        db::Connection cn = reporttest::connect();
        const std::string seal(344, 'A');
        // The invoice's own values, as the renderings hand them over from its XML.
        const std::vector<std::pair<std::string, report::DataSet>> documento = {
            {"dsComprobante",
             {{"VERSION", "SERIE", "FOLIO", "FECHA", "TIPO_COMPROBANTE", "FORMA_PAGO", "METODO_PAGO", "LUGAR_EXPEDICION",
               "MONEDA", "EXPORTACION", "SUBTOTAL", "TOTAL", "EMISOR_RFC", "EMISOR_NOMBRE", "EMISOR_REGIMEN", "RECEPTOR_RFC",
               "RECEPTOR_NOMBRE", "RECEPTOR_REGIMEN", "RECEPTOR_CP", "USO_CFDI", "TOTAL_TRASLADOS"},
              {{"4.0", "A", "42", "2024-03-15T10:20:00", "I", "03", "PUE", "64000", "MXN", "01", "1650.00", "1914.00",
                "CZE010101AB1", "COMERCIALIZADORA ZENQO", "601", "FUN980101XY2", "FERRETERIA LA UNICA", "601", "64010", "G01",
                "264.00"}}}},
            {"dsConceptos",
             {{"CLAVE_PROD_SERV", "NO_IDENTIFICACION", "CANTIDAD", "CLAVE_UNIDAD", "UNIDAD", "DESCRIPCION", "VALOR_UNITARIO",
               "IMPORTE", "OBJETO_IMP", "IMPUESTOS"},
              {{"31161500", "TOR-14", "100", "H87", "Pieza", "Tornillo hexagonal 1/4", "2.500000", "250.00", "02",
                "Traslado IVA (002) Tasa 0.160000 Base 250.00 Importe 40.00"},
               {"27112700", "TAL-18", "1", "H87", "Pieza", "Taladro inalámbrico 18V", "1200.000000", "1200.00", "02",
                "Traslado IVA (002) Tasa 0.160000 Base 1200.00 Importe 192.00"},
               {"26121600", "CAB-12", "20", "MTR", "Metro", "Cable eléctrico calibre 12", "10.000000", "200.00", "02",
                "Traslado IVA (002) Tasa 0.160000 Base 200.00 Importe 32.00"}}}},
            {"dsImpuestos",
             {{"TIPO", "IMPUESTO", "NOMBRE", "TIPO_FACTOR", "TASA_O_CUOTA", "BASE", "IMPORTE"},
              {{"Traslado", "002", "IVA", "Tasa", "0.160000", "1650.00", "264.00"}}}}};
        std::vector<double> ms;
        std::string pdf;
        for (int i = 0; i <= iterations; ++i) {
            const auto start = std::chrono::steady_clock::now();
            db::Transaction tr(cn);
            tr.start();
            report::Report r(report::Template::load(templates + "/Factura_VE_CFDI40.fr3"));
            r.setVariable("DOCTO_ID", std::to_string(reporttest::kInvoiceVe));
            for (const auto& [name, data] : documento) r.setDataSet(name, data);
            r.setVariable("TT_LETRA", "'(MIL NOVECIENTOS CATORCE PESOS 00/100 M.N.)'");
            r.setVariable("SELLO_DIGITAL", "'" + seal + "'");
            r.setVariable("SELLO_SAT", "'" + seal + "'");
            r.setVariable("UUID", "'6F7A1C2D-3B4E-4F50-8A9B-0C1D2E3F4A5B'");
            r.setVariable("QRCODE", "'https://verificacfdi.facturaelectronica.sat.gob.mx/default.aspx?&id=6F7A1C2D-3B4E-4F50-8A9B-0C1D2E3F4A5B&re=CZE010101AB1&rr=FUN980101XY2&tt=1914.00&fe=AAAAAAAA'");
            r.setVariable("CADENA_ORIGINAL", "'||1.1|6F7A1C2D-3B4E-4F50-8A9B-0C1D2E3F4A5B|2024-03-15T10:20:30|" + seal + "|00001000000504465028||'");
            pdf = r.renderPdf(&tr);
            tr.commit();
            const double elapsed = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
            if (i > 0) ms.push_back(elapsed);  // the first run parses the template and warms the font caches
        }
        std::sort(ms.begin(), ms.end());
        double sum = 0;
        for (double m : ms) sum += m;
        std::cout << "one-page invoice (Factura_VE_CFDI40.fr3), " << ms.size() << " renderings, " << pdf.size() << " bytes of PDF\n"
                  << "  mean   " << text::formatFixed(sum / ms.size(), 2) << " ms\n"
                  << "  median " << text::formatFixed(ms[ms.size() / 2], 2) << " ms\n"
                  << "  p95    " << text::formatFixed(ms[std::min(ms.size() - 1, ms.size() * 95 / 100)], 2) << " ms\n"
                  << "  max    " << text::formatFixed(ms.back(), 2) << " ms\n";
        if (!out.empty()) std::ofstream(out, std::ios::binary) << pdf;
    } catch (const std::exception& e) {
        std::cerr << "bench_report: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
