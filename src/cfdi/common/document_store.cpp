/*
 * Stores a document's XML with one UPDATE on the caller's query; an exception from any step
 * becomes a false return with its text in Error, and committing is left to the caller.
 */
#include "cfdi/common/document_store.h"

#include <exception>

#include "platform/text/strings.h"

namespace cfdi {

bool InsertFacturaElectronica(EngineQuery& q, int DoctoId, xml::Document& xmlFactura, std::string_view Modulo,
                              std::string& Error) {
    constexpr std::string_view kDeclaracion = "<?xml version=\"1.0\"?>";
    try {
        xmlFactura.Activate();
        std::string xmlText = xmlFactura.GetXML();
        // Only this exact 21-character opening is replaced, letter case aside; a declaration that
        // already names an encoding doesn't match, so its text is stored unchanged.
        if (text::istartsWith(xmlText, kDeclaracion))
            xmlText = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>" + xmlText.substr(kDeclaracion.size());
        q.close();
        q.clear();
        q.add("UPDATE USOS_FOLIOS_FISCALES SET XML = :XML ");
        q.add("WHERE (DOCTO_ID = :DOCTO_ID) AND (SISTEMA = :SISTEMA); ");
        q.setInt("DOCTO_ID", DoctoId).setText("SISTEMA", Modulo).setText("XML", xmlText);
        q.execute();
        return true;
    } catch (const std::exception& e) {
        Error = "Error al generar guardar la factura electrónica.  Error:" + std::string(e.what());
        return false;
    }
}

}  // namespace cfdi
