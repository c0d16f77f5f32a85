// Times the rendering of a one-page invoice (Factura_VE_CFDI40.fr3 with three lines and a QR
// code, its values handed over as data sets) against a small database of its own; each
// rendering is another invoice of the same company.
//
//   bench_report [--iterations N] [--templates DIR] [--out FILE.pdf]
//
// Prints the first rendering in the process (template parsed, fonts and caches set up), then
// warm renderings three ways, taken in turn so that all see the same load on the machine:
// the template's queries on a transaction that stays open (as in a call, whose frame owns the
// transaction), a transaction started and committed around each rendering, and each rendering
// on a new thread (the service serves each connection on a thread of its own). Each line also
// gives the part of the time spent inside Firebird.
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>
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
        std::cout << "  " << what << "\n    min " << text::formatFixed(*std::min_element(total.begin(), total.end()), 2)
                  << " ms, median " << text::formatFixed(median(total), 2) << " ms, p95 "
                  << text::formatFixed(p95(total), 2) << " ms, max "
                  << text::formatFixed(*std::max_element(total.begin(), total.end()), 2)
                  << " ms; processor time: median " << text::formatFixed(median(cpu), 2) << " ms; in Firebird: median "
                  << text::formatFixed(median(database), 2) << " ms\n";
    }
};

// One invoice of the company, numbered: what a document carries of its own (folio, UUID, date,
// quantities and amounts, seals, QR text) differs from one number to the next, while the
// company's data, the labels and the customer stay, as among the invoices a service prints.
struct Invoice {
    std::vector<std::pair<std::string, report::DataSet>> dataSets;
    std::vector<std::pair<std::string, std::string>> variables;  // text values
};

std::string seal(unsigned seed) {
    static const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string s;
    for (int i = 0; i < 342; ++i) {
        seed = seed * 1103515245u + 12345u;
        s += digits[(seed >> 16) % 64];
    }
    return s + "==";
}

Invoice invoice(int n) {
    const std::string hex = "0123456789ABCDEF";
    std::string tail;
    const unsigned long long mixed = (static_cast<unsigned long long>(n) + 1) * 0x9E3779B97F4A7C15ull;
    for (int shift = 60; shift >= 16; shift -= 4) tail += hex[(mixed >> shift) & 15];
    const std::string uuid = "6F7A1C2D-3B4E-4F50-8A9B-" + tail;
    const int q1 = 100 + n % 97, q2 = 1 + n % 3, q3 = 20 + n % 13;
    const double i1 = q1 * 2.5, i2 = q2 * 1200.0, i3 = q3 * 10.0, sub = i1 + i2 + i3, iva = sub * 0.16;
    auto money = [](double v) { return text::formatFixed(v, 2); };
    auto line = [&](double importe) {
        return "Traslado IVA (002) Tasa 0.160000 Base " + money(importe) + " Importe " + money(importe * 0.16);
    };
    const std::string fecha = "2024-03-" + std::to_string(10 + n % 18) + "T10:" + std::to_string(10 + n % 50) + ":00";
    const std::string sello = seal(2 * n + 1), selloSat = seal(2 * n + 2);
    Invoice inv;
    inv.dataSets = {{"dsComprobante",
                     {{"VERSION",
                       "SERIE",
                       "FOLIO",
                       "FECHA",
                       "TIPO_COMPROBANTE",
                       "FORMA_PAGO",
                       "METODO_PAGO",
                       "LUGAR_EXPEDICION",
                       "MONEDA",
                       "EXPORTACION",
                       "SUBTOTAL",
                       "TOTAL",
                       "EMISOR_RFC",
                       "EMISOR_NOMBRE",
                       "EMISOR_REGIMEN",
                       "RECEPTOR_RFC",
                       "RECEPTOR_NOMBRE",
                       "RECEPTOR_REGIMEN",
                       "RECEPTOR_CP",
                       "USO_CFDI",
                       "TOTAL_TRASLADOS"},
                      {{"4.0",
                        "A",
                        std::to_string(42 + n),
                        fecha,
                        "I",
                        "03",
                        "PUE",
                        "64000",
                        "MXN",
                        "01",
                        money(sub),
                        money(sub + iva),
                        "CZE010101AB1",
                        "COMERCIALIZADORA ZENQO",
                        "601",
                        "FUN980101XY2",
                        "FERRETERIA LA UNICA",
                        "601",
                        "64010",
                        "G01",
                        money(iva)}}}},
                    {"dsConceptos",
                     {{"CLAVE_PROD_SERV", "NO_IDENTIFICACION", "CANTIDAD", "CLAVE_UNIDAD", "UNIDAD", "DESCRIPCION",
                       "VALOR_UNITARIO", "IMPORTE", "OBJETO_IMP", "IMPUESTOS"},
                      {{"31161500", "TOR-14", std::to_string(q1), "H87", "Pieza", "Tornillo hexagonal 1/4", "2.500000",
                        money(i1), "02", line(i1)},
                       {"27112700", "TAL-18", std::to_string(q2), "H87", "Pieza", "Taladro inalámbrico 18V",
                        "1200.000000", money(i2), "02", line(i2)},
                       {"26121600", "CAB-12", std::to_string(q3), "MTR", "Metro", "Cable eléctrico calibre 12",
                        "10.000000", money(i3), "02", line(i3)}}}},
                    {"dsImpuestos",
                     {{"TIPO", "IMPUESTO", "NOMBRE", "TIPO_FACTOR", "TASA_O_CUOTA", "BASE", "IMPORTE"},
                      {{"Traslado", "002", "IVA", "Tasa", "0.160000", money(sub), money(iva)}}}}};
    inv.variables = {
        {"TT_LETRA", "(" + std::to_string(1000 + n) + " PESOS " + std::to_string(10 + n % 90) + "/100 M.N.)"},
        {"SELLO_DIGITAL", sello},
        {"SELLO_SAT", selloSat},
        {"UUID", uuid},
        {"QRCODE", "https://verificacfdi.facturaelectronica.sat.gob.mx/default.aspx?&id=" + uuid +
                       "&re=CZE010101AB1&rr=FUN980101XY2&tt=" + money(sub + iva) +
                       "&fe=" + sello.substr(sello.size() - 8)},
        {"CADENA_ORIGINAL", "||1.1|" + uuid + "|" + fecha + "|" + sello + "|00001000000504465028||"}};
    return inv;
}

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
        const std::string tpl = templates + "/Factura_VE_CFDI40.fr3";
        auto render = [&](db::Transaction& tr, int n) {
            report::Report r(report::Template::load(tpl));
            r.setVariable("DOCTO_ID", std::to_string(reporttest::kInvoiceVe));
            Invoice inv = invoice(n);
            for (auto& [name, data] : inv.dataSets) r.setDataSet(name, std::move(data));
            for (auto& [name, value] : inv.variables) r.setVariable(name, "'" + value + "'");
            return r.renderPdf(&tr);
        };

        db::Transaction open(cn);
        open.start();
        std::string pdf;
        Times first, kept, own, fresh;
        auto timed = [&](Times& into, auto&& body) {
            const auto db0 = db::threadDatabaseTime();
            const double cpu0 = threadCpuMs();
            const auto t0 = Clock::now();
            body();
            into.total.push_back(ms(Clock::now() - t0));
            into.cpu.push_back(threadCpuMs() - cpu0);
            into.database.push_back(ms(db::threadDatabaseTime() - db0));
        };
        timed(first, [&] { pdf = render(open, 0); });
        for (int i = 0; i < iterations; ++i) {
            timed(kept, [&] { pdf = render(open, 3 * i + 1); });
            // The service serves each connection on a thread of its own.
            timed(fresh, [&] { std::thread([&] { pdf = render(open, 3 * i + 3); }).join(); });
            timed(own, [&] {
                db::Transaction tr(cn);
                tr.start();
                pdf = render(tr, 3 * i + 2);
                tr.commit();
            });
        }
        open.commit();

        std::cout << "one-page invoice (Factura_VE_CFDI40.fr3), " << pdf.size() << " bytes of PDF\n";
        first.print("first rendering in the process");
        kept.print(std::to_string(iterations) + " warm renderings, queries on a transaction kept open");
        own.print(std::to_string(iterations) + " warm renderings, each with its own transaction started and committed");
        fresh.print(std::to_string(iterations) +
                    " warm renderings, each on a new thread, queries on the transaction kept open\n"
                    "    (processor time and Firebird time are the waiting thread's: read the wall times)");
        if (!out.empty()) std::ofstream(out, std::ios::binary) << pdf;
    } catch (const std::exception& e) {
        std::cerr << "bench_report: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
