#include "api/party_blocks.h"

#include "data/json_values.h"

namespace api {

CompanyRow readCompany(db::Statement& q) {
    q.clear();
    q.add("SELECT NOMBRE, RFC, CIUDAD, PAIS, ESTADO, CODIGO_POSTAL, REGIMEN_FISCAL, CALLE FROM DATOS_EMPRESA ");
    q.open();
    CompanyRow c;
    if (!q.eof()) {
        c = {q.field("NOMBRE").asString(),         q.field("RFC").asString(),    q.field("CIUDAD").asString(),
             q.field("PAIS").asString(),           q.field("ESTADO").asString(), q.field("CODIGO_POSTAL").asString(),
             q.field("REGIMEN_FISCAL").asString(), q.field("CALLE").asString()};
    }
    q.close();
    return c;
}

ClientRow readClient(db::Statement& q, std::string_view selectLine, int clienteId) {
    q.clear();
    q.add(selectLine);
    q.add("FROM CLIENTES B ");
    q.add("LEFT JOIN DIRS_CLIENTES C ON (B.CLIENTE_ID = C.CLIENTE_ID) ");
    q.add("LEFT JOIN PAISES PAIS ON (C.PAIS_ID = PAIS.PAIS_ID) ");
    q.add("LEFT JOIN ESTADOS CIUDAD ON (C.ESTADO_ID = CIUDAD.ESTADO_ID) ");
    q.add("LEFT JOIN CIUDADES CIU ON (C.CIUDAD_ID = CIU.CIUDAD_ID) ");
    q.add("WHERE B.CLIENTE_ID = :CLIENTE_ID ");
    q.setInt("CLIENTE_ID", clienteId);
    q.open();
    ClientRow c;
    if (!q.eof()) {
        c.nombre = q.field("NOMBRE").asString();
        c.calle = q.field("CALLE").asString();
        c.rfc = q.field("RFC_CURP").asString();
        c.cp = q.field("CODIGO_POSTAL").asString();
        c.ciudad = q.field("CIUDAD_NOM").asString();
        std::string via = q.field("VIA_EMBARQUE_ID").asString();
        if (!via.empty()) c.viaEmbarque = via;
    }
    q.close();
    return c;
}

std::string empresaMember(const documents::CompanyElement& e, const CompanyRow& c, const std::string& viaEmbarque) {
    e.Set_Nombre(data::jsonLine(c.nombre));
    e.Set_RFC(data::jsonLine(c.rfc));
    e.Set_Ciudad(data::jsonLine(c.ciudad));
    e.Set_Pais(data::jsonLine(c.pais));
    e.Set_Estado(data::jsonLine(c.estado));
    e.Set_CP(data::jsonLine(c.cp));
    e.Set_RegimenFiscal(data::jsonLine(c.regimenFiscal));
    e.Set_Calle(data::jsonLine(c.calle));
    data::JsonObject o("{", ", ");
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

std::string clienteMember(const documents::ClientElement& e, const ClientRow& c) {
    e.Set_Nombre(data::jsonLine(c.nombre));
    e.Set_Domicilio(data::jsonLine(c.calle));
    e.Set_Ciudad(data::jsonLine(c.ciudad));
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
