// Times what sealing an invoice costs: the cadena original of a real CFDI 3.3 (built from its
// XML text) and its RSA-SHA256 seal with the tax authority's test CSD, against the raw RSA-2048
// signature of the same cadena with the same key, so that the builder's share shows.
//
//   bench_seal [--iterations N]
#include <pugixml.hpp>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

#include "cfdi/common/cadena_original.h"
#include "cfdi/common/document.h"
#include "cfdi/common/seal.h"
#include "platform/text/format.h"
#include "timing.h"

namespace {

std::string fixture(const std::string& relative) { return std::string(ZQ_FIXTURES_DIR) + "/" + relative; }

std::string read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

int main(int argc, char** argv) {
    int iterations = 500;
    for (int i = 1; i + 1 < argc; i += 2)
        if (std::string(argv[i]) == "--iterations") iterations = std::max(1, std::atoi(argv[i + 1]));
    try {
        const std::string xml = read(fixture("cfdi/cfdi33-real.xml"));
        cfdi::Sellos sellos;
        std::string error;
        if (!cfdi::AbrirSellos(fixture("cfdi/certs/EKU9003173C9.cer"), fixture("cfdi/certs/EKU9003173C9.key"),
                               "12345678a", sellos, error))
            throw std::runtime_error(error);
        std::string cadena, seal;
        bench::report("cadena original and seal of a CFDI 3.3 (" + std::to_string(xml.size()) + " bytes of XML)",
                      iterations, [&] {
                          pugi::xml_document doc;
                          cfdi::parseDocument(xml, doc);
                          cadena = cfdi::GeneraCadenaOriginalCFDI33(doc);
                          seal = cfdi::SellaFactura(sellos, cadena);
                      });
        bench::report("raw RSA-2048 SHA-256 signature of the same cadena (" + std::to_string(cadena.size()) + " bytes)",
                      iterations, [&] { seal = sellos.gCertVerif->llave.signSha256(cadena); });
    } catch (const std::exception& e) {
        std::cerr << "bench_seal: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
