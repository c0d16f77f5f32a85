// Times the read-back of a large stamped invoice: a real CFDI 3.3 whose concepts are repeated up
// to 2,000 (about 1.3 MB of XML), read by the data module as the endpoints read a stored
// document (xmlTimbre loaded from the text, then ObtenerDatosFact33), against the CFDI layer's
// own read of the same text, which parses it once, and against the read-back by text that the
// data module did before (the text written out and parsed three times more). Then the parts of
// the data module's read-back one by one (the parse, one DOM copy, the read of the values from the
// DOM), each with the page faults a run takes: a document of this size is megabytes of nodes,
// and memory the allocator has given back to the system comes back as fresh pages. All of it
// with the allocator's defaults, then as the service runs (service::keepFreedMemory).
//
//   bench_readback [--iterations N]
#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <string>

#include <sys/resource.h>

#include "cfdi/common/read_back.h"
#include "data/data_module.h"
#include "platform/service/memory.h"
#include "timing.h"

namespace {

std::string read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The invoice with its first concept repeated until it has `count`.
std::string withConcepts(const std::string& xml, int count) {
    const std::size_t start = xml.find("<cfdi:Concepto ");
    const std::size_t end = xml.find("</cfdi:Concepto>", start);
    if (start == std::string::npos || end == std::string::npos) throw std::runtime_error("no concept to repeat");
    const std::string one = xml.substr(start, end + 16 - start);
    std::string out = xml.substr(0, start);
    for (int i = 0; i < count; ++i) out += one;
    const std::size_t close = xml.find("</cfdi:Conceptos>", start);
    return out + xml.substr(close);
}

long minorFaults() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

// bench::report, followed by the mean of the page faults per run.
void reportWithFaults(const std::string& what, int iterations, const std::function<void()>& run) {
    const long before = minorFaults();
    bench::report(what, iterations, run);
    std::cout << "  page faults per run " << (minorFaults() - before) / (iterations + 1) << "\n";
}

}  // namespace

int main(int argc, char** argv) {
    int iterations = 30;
    for (int i = 1; i + 1 < argc; i += 2)
        if (std::string(argv[i]) == "--iterations") iterations = std::max(1, std::atoi(argv[i + 1]));
    try {
        const std::string xml = withConcepts(read(std::string(ZQ_FIXTURES_DIR) + "/cfdi/cfdi33-real.xml"), 2000);
        const std::string size = std::to_string(xml.size() / 1024) + " KiB";
        // The data module's read-back, the CFDI layer's read and the parts of the former: one
        // parse, two DOM copies and the read of the values.
        const auto readBack = [&](const std::string& allocator) {
            std::cout << "-- " << allocator << "\n";
            reportWithFaults("data module: xmlTimbre loaded, ObtenerDatosFact33, 2,000 concepts (" + size + ")",
                             iterations, [&] {
                                 data::TfrmDataModule dm;
                                 dm.xmlTimbre.LoadFromXML(xml);
                                 dm.ObtenerDatosFact33();
                             });
            reportWithFaults("CFDI layer: ObtenerDatosFact33 of the text (" + size + ")", iterations,
                             [&] { (void)cfdi::ObtenerDatosFact33(std::string_view(xml)); });
            reportWithFaults("part: the text parsed into a fresh document", iterations, [&] {
                xml::Document document;
                document.LoadFromXML(xml);
                document.Activate();
            });
            xml::Document parsed;
            parsed.LoadFromXML(xml);
            parsed.Activate();
            reportWithFaults("part: one DOM copy into a fresh document", iterations, [&] {
                xml::Document copy;
                copy.LoadFromDocument(parsed);
            });
            reportWithFaults("part: the values and the cadena read from the parsed DOM", iterations,
                             [&] { (void)cfdi::ObtenerDatosFact33(parsed.dom()); });
        };
        readBack("the allocator's defaults: freed memory goes back to the system");
        // What the read-back did before it read the loaded document itself: the text written out,
        // parsed for the values, parsed into the copy, written again and parsed into the working copy.
        bench::report("the same, read-back by text as before (" + size + ")", iterations, [&] {
            data::TfrmDataModule dm;
            dm.xmlTimbre.LoadFromXML(xml);
            const std::string text = dm.xmlTimbre.GetXML();
            (void)cfdi::ObtenerDatosFact33(std::string_view(text));
            dm.xmlFacCopy.LoadFromXML(text);
            dm.xmlFac.LoadFromXML(dm.xmlFacCopy.GetXML());
            dm.CFDI33 = cfdv33::GetComprobante33(dm.xmlFac);
        });
        service::keepFreedMemory();
        readBack("freed memory kept for the next document, as the service runs");
    } catch (const std::exception& e) {
        std::cerr << "bench_readback: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
