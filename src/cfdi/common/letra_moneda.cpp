/*
 * Puts an amount in words into the currency a document is printed in and finds that currency. The
 * stored CFDI is the first source, through the monedaImpresa overloads, the text one parsing and
 * then handing its root to the node one. The ERP tables are the other, through monedaDocumento. An
 * empty result means no currency is known, and letraEnMoneda then leaves the pesos text as it is.
 */
#include "cfdi/common/letra_moneda.h"

#include "platform/db/db.h"
#include "platform/text/strings.h"

namespace cfdi {

std::string letraEnMoneda(std::string_view letra, std::string_view moneda) {
    const std::string clave = text::upper(text::trim(moneda));
    // The last " PESOS " splits words from cents: "CIEN PESOS 00/100 MN" with USD gives "CIEN",
    // then "00/100" once the final word is cut, and so "CIEN DOLARES 00/100 USD". Text without
    // that mark is returned unchanged.
    const size_t pesos = letra.rfind(" PESOS ");
    if (clave.empty() || clave == "MXN" || pesos == std::string_view::npos) return std::string(letra);
    std::string_view centavos = letra.substr(pesos + 7);  // "n/100 MN"
    centavos = centavos.substr(0, centavos.rfind(' '));
    const std::string palabras(letra.substr(0, pesos));
    if (clave == "USD") return palabras + " DOLARES " + std::string(centavos) + " USD";
    if (clave == "EUR") return palabras + " EUROS " + std::string(centavos) + " EUR";
    return palabras + " " + std::string(centavos) + " " + clave;
}

std::string monedaImpresa(pugi::xml_node comprobante) {
    if (!comprobante) return {};
    const std::string moneda = comprobante.attribute("Moneda").value();
    if (moneda != "XXX") return moneda;
    // Names are matched by their ending, so the namespace prefix doesn't matter. Without a payment
    // node the result stays "XXX".
    for (pugi::xml_node complemento : comprobante.children())
        for (pugi::xml_node pagos : complemento.children())
            if (std::string_view(pagos.name()).ends_with(":Pagos"))
                for (pugi::xml_node pago : pagos.children())
                    if (std::string_view(pago.name()).ends_with(":Pago")) return pago.attribute("MonedaP").value();
    return moneda;
}

std::string monedaImpresa(std::string_view xml) {
    pugi::xml_document doc;
    if (xml.empty() || !doc.load_buffer(xml.data(), xml.size(), pugi::parse_default, pugi::encoding_utf8)) return {};
    return monedaImpresa(doc.document_element());
}

std::string monedaDocumento(db::Transaction& transaccion, std::string_view modulo, int id) {
    if (modulo != "VE" && modulo != "PV") return {};
    db::Statement q(transaccion);
    q.add("SELECT A.MONEDA_ID, H.CLAVE FROM ").add(modulo == "VE" ? "DOCTOS_VE A " : "DOCTOS_PV A ");
    // The LEFT JOIN keeps the document's row even when its currency has no key, so currency 1
    // still gives MXN.
    q.add("LEFT JOIN CLAVES_CAT_SEC H ON (H.ELEM_ID = A.MONEDA_ID AND H.NOMBRE_TABLA = 'MONEDAS') ");
    q.add(modulo == "VE" ? "WHERE A.DOCTO_VE_ID = :ID " : "WHERE A.DOCTO_PV_ID = :ID ");
    q.setInt("ID", id);
    q.open();
    if (q.eof() || q.field("MONEDA_ID").isNull()) return {};
    if (q.field("MONEDA_ID").asInt64() == 1) return "MXN";
    return text::trim(q.field("CLAVE").asString());
}

}  // namespace cfdi
