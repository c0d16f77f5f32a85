// Times the read-back of a large stamped invoice: a real CFDI 3.3 whose concepts are repeated up
// to 2,000 (about 1.3 MB of XML), read by the data module as the endpoints read a stored
// document (xmlTimbre loaded from the text, then ObtenerDatosFact33), against the CFDI layer's
// own read of the same text, which parses it once, and against the read-back by text that the
// data module did before (the text written out and parsed three times more).
//
//   bench_readback [--iterations N]
#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

#include "cfdi/common/read_back.h"
#include "data/data_module.h"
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

}  // namespace

int main(int argc, char** argv) {
    int iterations = 30;
    for (int i = 1; i + 1 < argc; i += 2)
        if (std::string(argv[i]) == "--iterations") iterations = std::max(1, std::atoi(argv[i + 1]));
    try {
        const std::string xml = withConcepts(read(std::string(ZQ_FIXTURES_DIR) + "/cfdi/cfdi33-real.xml"), 2000);
        const std::string size = std::to_string(xml.size() / 1024) + " KiB";
        bench::report("data module: xmlTimbre loaded, ObtenerDatosFact33, 2,000 concepts (" + size + ")", iterations, [&] {
            data::TfrmDataModule dm;
            dm.xmlTimbre.LoadFromXML(xml);
            dm.ObtenerDatosFact33();
        });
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
        bench::report("CFDI layer: ObtenerDatosFact33 of the text (" + size + ")", iterations,
                      [&] { (void)cfdi::ObtenerDatosFact33(std::string_view(xml)); });
    } catch (const std::exception& e) {
        std::cerr << "bench_readback: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
