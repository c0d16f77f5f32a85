// Times the rendering of a one-page invoice (Factura_VE_CFDI40.fr3 with three lines and a QR
// code, its values handed over as data sets) against a small database of its own.
//
//   bench_report [--iterations N] [--templates DIR] [--out FILE.pdf]
//
// Prints the first rendering in the process (template parsed, fonts and caches set up), then
// warm renderings two ways, taken in turn so that both see the same load on the machine:
// the template's queries on a transaction that stays open (as in a call, whose frame owns the
// transaction), and a transaction started and committed around each rendering. Each line also
// gives the part of the time spent inside Firebird.
#include <time.h>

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

namespace {

using Clock = std::chrono::steady_clock;

double ms(std::chrono::nanoseconds d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Processor time of this thread: steadier than the clock on a machine others are loading.
double threadCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

struct Times {
    std::vector<double> total, cpu, database;

    static double median(std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    }
    static double p95(std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[std::min(v.size() - 1, v.size() * 95 / 100)];
    }
    void print(const std::string& what) const {
        std::cout << "  " << what << "\n    min " << text::formatFixed(*std::min_element(total.begin(), total.end()), 2) << " ms, median " << text::formatFixed(median(total), 2) << " ms, p95 "
                  << text::formatFixed(p95(total), 2) << " ms, max " << text::formatFixed(*std::max_element(total.begin(), total.end()), 2)
                  << " ms; processor time: median " << text::formatFixed(median(cpu), 2) << " ms; in Firebird: median "
                  << text::formatFixed(median(database), 2) << " ms\n";
    }
};

}  // namespace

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
        auto render = [&](db::Transaction& tr) {
            report::Report r(report::Template::load(templates + "/Factura_VE_CFDI40.fr3"));
            r.setVariable("DOCTO_ID", std::to_string(reporttest::kInvoiceVe));
            for (const auto& [name, data] : documento) r.setDataSet(name, data);
            r.setVariable("TT_LETRA", "'(MIL NOVECIENTOS CATORCE PESOS 00/100 M.N.)'");
            r.setVariable("SELLO_DIGITAL", "'" + seal + "'");
            r.setVariable("SELLO_SAT", "'" + seal + "'");
            r.setVariable("UUID", "'6F7A1C2D-3B4E-4F50-8A9B-0C1D2E3F4A5B'");
            r.setVariable("QRCODE", "'https://verificacfdi.facturaelectronica.sat.gob.mx/default.aspx?&id=6F7A1C2D-3B4E-4F50-8A9B-0C1D2E3F4A5B&re=CZE010101AB1&rr=FUN980101XY2&tt=1914.00&fe=AAAAAAAA'");
            r.setVariable("CADENA_ORIGINAL", "'||1.1|6F7A1C2D-3B4E-4F50-8A9B-0C1D2E3F4A5B|2024-03-15T10:20:30|" + seal + "|00001000000504465028||'");
            return r.renderPdf(&tr);
        };

        db::Transaction open(cn);
        open.start();
        std::string pdf;
        Times first, kept, own;
        auto timed = [&](Times& into, auto&& body) {
            const auto db0 = db::threadDatabaseTime();
            const double cpu0 = threadCpuMs();
            const auto t0 = Clock::now();
            body();
            into.total.push_back(ms(Clock::now() - t0));
            into.cpu.push_back(threadCpuMs() - cpu0);
            into.database.push_back(ms(db::threadDatabaseTime() - db0));
        };
        timed(first, [&] { pdf = render(open); });
        for (int i = 0; i < iterations; ++i) {
            timed(kept, [&] { pdf = render(open); });
            timed(own, [&] {
                db::Transaction tr(cn);
                tr.start();
                pdf = render(tr);
                tr.commit();
            });
        }
        open.commit();

        std::cout << "one-page invoice (Factura_VE_CFDI40.fr3), " << pdf.size() << " bytes of PDF\n";
        first.print("first rendering in the process");
        kept.print(std::to_string(iterations) + " warm renderings, queries on a transaction kept open");
        own.print(std::to_string(iterations) + " warm renderings, each with its own transaction started and committed");
        if (!out.empty()) std::ofstream(out, std::ios::binary) << pdf;
    } catch (const std::exception& e) {
        std::cerr << "bench_report: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
