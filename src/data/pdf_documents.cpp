/*
 * Picks the report template for a document and checks that it can be opened, and hands a PDF's
 * path to the shared encoder. The table below is searched by document type, module and invoicing
 * mode; the type itself is resolved from the document's id in the module's transaction.
 */
#include <fstream>
#include <stdexcept>

#include "cfdi/common/pdf_rendering.h"
#include "data/data_module.h"
#include "erp/program_folder.h"

namespace data {
namespace {

using cfdi::PlantillaPdf;

// The templates the data module opens, by document type, module and invoicing mode.
constexpr PlantillaPdf kPlantillas[] = {
    {"F", "VE", "CFDI", "Factura_VE_CFDI.fr3", ""},
    {"F", "VE", "CFD", "Factura_VE_CFD.fr3", ""},
    {"F", "PV", "CFDI", "Factura_PV_CFDI.fr3", ""},
    {"F", "PV", "CFD", "Factura_PV_CFD.fr3", ""},
    {"C", "", "", "Credito_PV_CFDI.fr3", ""},
    {"D", "", "", "Credito_VE_CFDI.fr3", ""},
    {"", "", "", "", ""},
};

}  // namespace

std::string TfrmDataModule::CodificaPDF(const std::string& PdfPath) { return cfdi::codificaArchivo(PdfPath); }

std::string TfrmDataModule::GeneraPDF(std::string_view, std::string_view, std::string_view Modulo,
                                      std::string_view TipoFact, double, int IdDocto) {
    try {
        const std::string Documento = cfdi::TipoDocumentoPdf(trTrans(), Modulo, IdDocto);
        // An empty archivo in the chosen row, as in the table's last one, means that no template
        // fits. What is thrown here and below is caught at the end of this method and leaves with
        // its prefix.
        const PlantillaPdf& plantilla = cfdi::eligePlantilla(kPlantillas, Documento, Modulo, TipoFact);
        if (plantilla.archivo.empty()) throw std::runtime_error(std::string(cfdi::kSinPlantilla));
        const std::string ruta = erp::programFolder() + "/" + std::string(plantilla.archivo);
        // Only opening is tested: the temporary stream closes at once and nothing is read from it.
        if (!std::ifstream(ruta, std::ios::binary)) throw std::runtime_error("Cannot open file \"" + ruta + "\".");
        return {};
    } catch (const std::exception& e) {
        throw std::runtime_error("Ocurrió un error al generar el PDF. Error: " + std::string(e.what()));
    }
}

}  // namespace data
