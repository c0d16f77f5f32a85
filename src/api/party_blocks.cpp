/*
 * Renders a company row and a client row as JSON members. Values are first set in an element of
 * the call's document and then read back into the JSON text, so the element must be filled before
 * the object is built. Each value is escaped once, either when set or when written out.
 */
#include "api/party_blocks.h"

#include "data/json_values.h"

namespace api {

std::string empresaMember(const documents::CompanyElement& e, const data::CompanyRow& c,
                          const std::string& viaEmbarque) {
    e.Set_Nombre(data::jsonLine(c.nombre));
    e.Set_RFC(data::jsonLine(c.rfc));
    e.Set_Ciudad(data::jsonLine(c.ciudad));
    e.Set_Pais(data::jsonLine(c.pais));
    e.Set_Estado(data::jsonLine(c.estado));
    e.Set_CP(data::jsonLine(c.cp));
    e.Set_RegimenFiscal(data::jsonLine(c.regimenFiscal));
    e.Set_Calle(data::jsonLine(c.calle));
    data::JsonObject o("{", ", ");
    // These values were escaped when set; a second pass would escape their backslashes again. The
    // shipping way has no field in the element, so it is escaped here.
    o.text("nombre", e.Get_Nombre())
        .text("rfc", e.Get_RFC())
        .text("ciudad", e.Get_Ciudad())
        .text("pais", e.Get_Pais())
        .text("estado", e.Get_Estado())
        .text("cp", e.Get_CP())
        .text("regimenfiscal", e.Get_RegimenFiscal())
        .text("calle", e.Get_Calle())
        .text("via_embarque_id", data::jsonLine(viaEmbarque));
    return data::listMember("empresa", o.str());
}

std::string clienteMember(const documents::ClientElement& e, const data::ClientRow& c) {
    e.Set_Nombre(data::jsonLine(c.nombre));
    e.Set_Domicilio(data::jsonLine(c.calle));
    e.Set_Ciudad(data::jsonLine(c.ciudad));
    // Postal code and RFC stay unescaped in the document, which is why they go through jsonLine
    // below.
    e.Set_CP(c.cp);
    e.Set_RFC(c.rfc);
    data::JsonObject o("{", ", ");
    o.text("nombre", e.Get_Nombre())
        .text("domicilio", e.Get_Domicilio())
        .text("ciudad", e.Get_Ciudad())
        .text("cp", data::jsonLine(e.Get_CP()))
        .text("rfc", data::jsonLine(e.Get_RFC()));
    return data::listMember("cliente", o.str());
}

}  // namespace api
