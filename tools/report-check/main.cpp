// report-check: lists what each template uses that the report layer does not render.
//
//   report-check Factura_VE_CFDI.fr3 [...]
//
// Prints, per file, its unsupported constructs one per line ("  object: what"), or "supported".
// Exits 1 when a file cannot be read as a template, 0 otherwise.
#include <iostream>

#include "platform/report/report.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::cerr << "usage: report-check TEMPLATE.fr3...\n";
        return 2;
    }
    int status = 0;
    for (int i = 1; i < argc; ++i) {
        try {
            auto tpl = report::Template::load(argv[i]);
            const auto& list = tpl->unsupported();
            if (list.empty()) {
                std::cout << argv[i] << ": supported\n";
                continue;
            }
            std::cout << argv[i] << ": " << list.size() << " unsupported construct" << (list.size() == 1 ? "" : "s")
                      << "\n";
            for (const auto& u : list) std::cout << "  " << u.object << ": " << u.what << "\n";
        } catch (const std::exception& e) {
            std::cout << argv[i] << ": error: " << e.what() << "\n";
            status = 1;
        }
    }
    return status;
}
