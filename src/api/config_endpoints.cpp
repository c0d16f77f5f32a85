// The portal's configuration screen: its settings in the one row of ZQVXQWEB_CONFIG, and the
// lists it offers (warehouses with their branches, order and quotation series).
//
// The mail account's password is never sent back: GET_CONFIG answers "pass_mail" empty, and
// ACTUALIZA_CONFIGURACION keeps the stored password when the form sends it empty.
#include <stdexcept>

#include "api/documents/listas_config.h"
#include "api/frame.h"
#include "api/registry.h"
#include "data/json_text.h"
#include "data/json_values.h"
#include "platform/text/strings.h"

using rest::ArgType;

namespace api {

void registerConfigEndpoints(MetodoBuilder& b) {
    b.method(
        "AcceptACTUALIZA_CONFIGURACION",
        {rest::in(api::kStrConexion), rest::in("SERIE_PEDIDO"), rest::in("SERIE_COTIZACION"), rest::in("SERIE_ORDENV"),
         rest::in("EXISTENCIAS"), rest::in("SMTP"), rest::in("EMAIL"), rest::in("PASS_EMAIL"),
         rest::in("FACTOR_VENTAS"), rest::in("RFC_CLIENTES_OBLIGATORIO"), rest::in("ALMACEN_ID", ArgType::Integer),
         rest::in("CONF_ID", ArgType::Integer), rest::out("PROCESO", ArgType::Boolean), rest::out("Error")},
        ArgType::Text, &Metodo::AcceptACTUALIZA_CONFIGURACION);
    b.method("GET_CONFIG",
             {rest::in("NombreBD"), rest::out("COLOR_BARRA"), rest::out("COLOR_TITULOS"), rest::out("COLOR_LETRA"),
              rest::out("COLOR_FONDO"), rest::out("ALMACEN_ID"), rest::out("SERIE"), rest::out("SMTP_MAIL"),
              rest::out("MAIL"), rest::out("PASS_MAIL"), rest::out("SERIE_COT"), rest::out("EXISTENCIAS"),
              rest::out("NOMBRE_ALMACEN"), rest::out("RFC_CLIENTES_OBLIGATORIO"), rest::out("Error")},
             ArgType::Text, &Metodo::GET_CONFIG);
    b.method("GET_LISTAS", {rest::in(api::kStrConexion), rest::out("Error")}, ArgType::Text, &Metodo::GET_LISTAS);
}

}  // namespace api

namespace {

// Whether a client must carry an RFC: "S" or "N", blanks around them aside.
bool isRfcFlag(std::string_view value) {
    std::string flag = text::trim(value);
    return flag == "N" || flag == "S";
}

}  // namespace

void Metodo::AcceptACTUALIZA_CONFIGURACION(rest::Call& call) {
    std::string key = call.text(api::kStrConexion);
    api::FrameOptions options{
        .label = "ACTUALIZA_CONFIGURACION", .logInput = key, .writer = true, .errorBody = {.columnUnknown = true}};
    api::runFrame(call, options, [&](data::TfrmDataModule& dm) {
        auto& q = dm.IBQuery();
        q.clear();
        q.add("SELECT FIRST 1 CONFIG_ID FROM ZQVXQWEB_CONFIG ");
        q.open();
        bool exists = !q.eof();
        q.close();

        std::string rfc = call.text("RFC_CLIENTES_OBLIGATORIO");
        bool rfcGiven = isRfcFlag(rfc);
        bool keepPassword = call.text("PASS_EMAIL").empty();
        q.clear();
        if (exists) {
            q.add("UPDATE ZQVXQWEB_CONFIG ");
            q.add("SET ALMACEN_ID = :ALMACEN_ID, ");
            q.add("SERIE = :SERIE, ");
            q.add("SERIE_COT = :SERIE_COT, ");
            q.add("EXISTENCIAS = :EXISTENCIAS, ");
            q.add("SMTP_MAIL = :SMTP_MAIL, ");
            q.add("MAIL = :MAIL, ");
            if (!keepPassword) q.add("PASS_MAIL = :PASS_MAIL, ");
            if (rfcGiven) q.add("RFC_CLIENTES_OBLIGATORIO = :RFC_CLIENTES_OBLIGATORIO, ");
            q.add("FACTOR_VENTAS = :FACTOR_VENTAS ");
            q.add("WHERE (CONFIG_ID = :CONFIG_ID); ");
        } else {
            q.add(
                "INSERT INTO ZQVXQWEB_CONFIG (CONFIG_ID,  ALMACEN_ID, SERIE, SMTP_MAIL, MAIL, PASS_MAIL, SERIE_COT, "
                "EXISTENCIAS, FACTOR_VENTAS, RFC_CLIENTES_OBLIGATORIO) ");
            q.add(
                "VALUES (:CONFIG_ID, :ALMACEN_ID, :SERIE, :SMTP_MAIL, :MAIL, :PASS_MAIL, :SERIE_COT, :EXISTENCIAS, "
                ":FACTOR_VENTAS, :RFC_CLIENTES_OBLIGATORIO); ");
        }
        q.setInt("CONFIG_ID", call.integer("CONF_ID"));
        q.setInt("ALMACEN_ID", call.integer("ALMACEN_ID"));
        q.setText("SERIE", call.text("SERIE_PEDIDO"));
        q.setText("SERIE_COT", call.text("SERIE_COTIZACION"));
        q.setText("EXISTENCIAS", call.text("EXISTENCIAS"));
        q.setText("SMTP_MAIL", call.text("SMTP"));
        q.setText("MAIL", call.text("EMAIL"));
        if (q.hasParam("PASS_MAIL")) q.setText("PASS_MAIL", call.text("PASS_EMAIL"));
        q.setText("FACTOR_VENTAS", call.text("FACTOR_VENTAS"));
        // The flag is stored without the blanks it may come with: the column holds one letter.
        if (q.hasParam("RFC_CLIENTES_OBLIGATORIO"))
            q.setText("RFC_CLIENTES_OBLIGATORIO", rfcGiven ? text::trim(rfc) : std::string("S"));
        q.execute();
        call.set("PROCESO", true);
        return std::string("{\"resultado\": true }");
    });
}

void Metodo::GET_CONFIG(rest::Call& call) {
    std::string key = call.text("NombreBD");
    api::FrameOptions options{
        .label = "GET_CONFIG", .logInput = key, .keyArgument = "NombreBD", .errorBody = {.columnUnknown = true}};
    api::runFrame(call, options, [&](data::TfrmDataModule& dm) {
        auto& q = dm.IBQuery();
        q.clear();
        q.add("SELECT A.CONFIG_ID, A.COLOR_BARRA, A.COLOR_TITULOS, A.COLOR_LETRA, A.COLOR_FONDO, A.ALMACEN_ID, ");
        q.add("A.SERIE, A.SMTP_MAIL, A.MAIL, A.PASS_MAIL, A.SERIE_COT, A.EXISTENCIAS, B.NOMBRE NOMBRE_ALMACEN, ");
        q.add("A.RFC_CLIENTES_OBLIGATORIO, A.FACTOR_VENTAS ");
        q.add("FROM ZQVXQWEB_CONFIG A ");
        q.add("LEFT JOIN ALMACENES B ON (A.ALMACEN_ID = B.ALMACEN_ID) ");
        q.add("WHERE CONFIG_ID = 1 ");
        q.open();
        auto column = [&](std::string_view name) { return q.eof() ? std::string() : q.field(name).asString(); };
        for (const char* colour : {"COLOR_BARRA", "COLOR_TITULOS", "COLOR_LETRA", "COLOR_FONDO"})
            call.set(colour, column(colour));
        std::string almacenId = column("ALMACEN_ID");
        std::string serie = data::jsonText(column("SERIE"));
        std::string smtp = data::jsonText(column("SMTP_MAIL"));
        std::string mail = data::jsonText(column("MAIL"));
        std::string serieCot = data::jsonText(column("SERIE_COT"));
        std::string existencias = data::jsonText(column("EXISTENCIAS"));
        std::string nombreAlmacen = data::jsonText(column("NOMBRE_ALMACEN"));
        std::string rfc = column("RFC_CLIENTES_OBLIGATORIO");
        rfc = isRfcFlag(rfc) ? text::trim(rfc) : std::string("N");
        q.close();
        call.set("ALMACEN_ID", almacenId);
        call.set("SERIE", serie);
        call.set("SMTP_MAIL", smtp);
        call.set("MAIL", mail);
        call.set("SERIE_COT", serieCot);
        call.set("EXISTENCIAS", existencias);
        call.set("NOMBRE_ALMACEN", nombreAlmacen);
        call.set("RFC_CLIENTES_OBLIGATORIO", rfc);
        // Without the row, or without a warehouse in it, the reply still needs a number here.
        return data::JsonObject("{", ",")
            .bare("almacen_id", almacenId.empty() ? std::string("0") : almacenId)
            .text("serie_pedido", serie)
            .layout(", ", ": ")
            .text("smtp_mail", smtp)
            .text("mail", mail)
            .text("pass_mail", "")
            .text("serie_cot", serieCot)
            .text("existencias", existencias)
            .text("nombre_almacen", nombreAlmacen)
            .text("rfc_clientes_obligatorio", rfc)
            .text("error", "")
            .str();
    });
}

namespace {

// The branch a warehouse belongs to (the head office when no branch catalogue lists it) and
// the branch set of that branch: its name, id and set id as texts.
struct Branch {
    std::string nombre;
    std::string id;
    std::string conjuntoId = "0";
};

Branch branchOf(data::TfrmDataModule& dm, std::int32_t almacenId) {
    Branch branch;
    auto& q = dm.IBQuery1();
    q.clear();
    q.add("SELECT A.SUCURSAL_ID, B.ELEMENTO_ID, S.NOMBRE SUCURSAL, C.NOMBRE almacen ");
    q.add("  FROM SUCURSALES_CATALOGOS A ");
    q.add("  JOIN SUCURSALES_CATALOGOS_DET B ON (B.SUCURSAL_CATALOGO_ID = A.SUCURSAL_CATALOGO_ID) ");
    q.add("  LEFT JOIN SUCURSALES S ON (A.SUCURSAL_ID = S.SUCURSAL_ID) ");
    q.add("  LEFT JOIN ALMACENES C ON (B.ELEMENTO_ID = C.ALMACEN_ID) ");
    q.add("  WHERE A.NOM_TABLA = 'ALMACENES' ");
    q.add("  AND B.ELEMENTO_ID = :V_ALMACEN_ID ");
    q.setInt("V_ALMACEN_ID", almacenId);
    q.open();
    if (!q.eof()) {
        branch.nombre = q.field("SUCURSAL").asString();
        branch.id = q.field("SUCURSAL_ID").asString();
    }
    q.close();

    if (branch.nombre.empty()) {
        q.clear();
        q.add("SELECT SUCURSAL_ID, NOMBRE FROM SUCURSALES WHERE ES_MATRIZ = 'True' ");
        q.open();
        if (!q.eof()) {
            branch.nombre = q.field("NOMBRE").asString();
            branch.id = q.field("SUCURSAL_ID").asString();
        }
        q.close();
    }

    if (!branch.id.empty()) {
        int sucursalId = 0;
        if (!text::parseInt(branch.id, sucursalId))
            throw std::invalid_argument("'" + branch.id + "' is not a valid integer value");
        q.clear();
        q.add("SELECT FIRST 1 CONJUNTO_SUCURSALES_ID ");
        q.add("FROM CONJUNTOS_SUCURSALES_DET ");
        q.add("WHERE SUCURSAL_ID = :SUCURSAL_ID ");
        q.setInt("SUCURSAL_ID", sucursalId);
        q.open();
        std::string conjunto = q.eof() ? std::string() : text::trim(q.field("CONJUNTO_SUCURSALES_ID").asString());
        if (!conjunto.empty()) branch.conjuntoId = conjunto;
        q.close();
    }
    return branch;
}

// Adds one series item per row of `tipoDocto` to `series` and appends it to the reply with
// the keys `serieKey` and `consecutivoKey`.
template <class SeriesList>
void appendSeries(data::TfrmDataModule& dm, std::string_view tipoDocto, const SeriesList& series,
                  std::string_view serieKey, std::string_view consecutivoKey, std::string& reply) {
    auto& q = dm.IBQuery();
    q.clear();
    q.add("SELECT SERIE, CONSECUTIVO FROM FOLIOS_VENTAS WHERE TIPO_DOCTO = '" + std::string(tipoDocto) + "' ");
    q.add("ORDER BY SERIE ");
    for (q.open(); !q.eof(); q.next()) {
        auto serie = series.Add();
        serie.Set_Valor(q.field("SERIE").asString());
        serie.Set_Consecutivo(q.field("CONSECUTIVO").asInt());
        reply += data::JsonObject("{", ", ")
                     .text(serieKey, data::jsonText(serie.Get_Valor()))
                     .bare(consecutivoKey, std::to_string(serie.Get_Consecutivo()))
                     .str("},");
    }
    q.close();
}

}  // namespace

void Metodo::GET_LISTAS(rest::Call& call) {
    std::string key = call.text(api::kStrConexion);
    api::runFrame(call, {.label = "GET_LISTAS", .logInput = key}, [&](data::TfrmDataModule& dm) {
        dm.xmlWebservice.SetXML("");
        auto listas = listas_config::GetListasConfig(dm.xmlWebservice);
        std::string reply = "[";

        auto& q = dm.IBQuery();
        q.clear();
        q.add("SELECT ALMACEN_ID, NOMBRE FROM ALMACENES ");
        q.add("ORDER BY NOMBRE ");
        for (q.open(); !q.eof(); q.next()) {
            auto almacen = listas.Get_Almacenes().Add();
            almacen.Set_ALMACEN_ID(q.field("ALMACEN_ID").asInt());
            almacen.Set_NOMBRE(q.field("NOMBRE").asString());
            Branch branch = branchOf(dm, almacen.Get_ALMACEN_ID());
            reply += data::JsonObject("{", ", ")
                         .bare("almacen_id", std::to_string(almacen.Get_ALMACEN_ID()))
                         .text("nombre", data::jsonText(almacen.Get_NOMBRE()))
                         .layout(", ", ":")
                         .text("sucursal", erp::LimpiarCadena(branch.nombre))
                         .text("sucursal_id", branch.id)
                         .text("conjunto_id", branch.conjuntoId)
                         .str(" },");
        }
        q.close();

        appendSeries(dm, "P", listas.Get_SeriesPedido(), "serie_ped", "consecutivo_ped", reply);
        appendSeries(dm, "C", listas.Get_SeriesCotizacion(), "serie_cot", "consecutivo_cot", reply);
        reply += "]";
        return data::closeJsonLists(reply);
    });
}
