// The portal's configuration screen: its settings in the one row of ZQVXQWEB_CONFIG, and the
// lists it offers (warehouses with their branches, order and quotation series).
//
// The mail account's password is never sent back: GET_CONFIG answers "pass_mail" empty, and
// ACTUALIZA_CONFIGURACION keeps the stored password when the form sends it empty.
#include <string>
#include <vector>

#include "api/documents/listas_config.h"
#include "api/frame.h"
#include "api/registry.h"
#include "data/json_text.h"
#include "data/json_values.h"
#include "data/portal_config.h"

using rest::ArgType;

namespace api {

// ALMACEN_ID is an integer input when the settings are saved but an output without an ArgType in
// GET_CONFIG, where it can be empty.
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

void Metodo::AcceptACTUALIZA_CONFIGURACION(rest::Call& call) {
    std::string key = call.text(api::kStrConexion);
    // The form's argument names differ from the field names, so the pairing matters: SERIE_PEDIDO
    // fills `serie`, SMTP fills `smtpMail` and EMAIL fills `mail`. The initialisers have to keep
    // the order in which ConfigurationForm declares its fields.
    const data::ConfigurationForm form{.configId = call.integer("CONF_ID"),
                                       .almacenId = call.integer("ALMACEN_ID"),
                                       .serie = call.text("SERIE_PEDIDO"),
                                       .serieCot = call.text("SERIE_COTIZACION"),
                                       .existencias = call.text("EXISTENCIAS"),
                                       .smtpMail = call.text("SMTP"),
                                       .mail = call.text("EMAIL"),
                                       .passMail = call.text("PASS_EMAIL"),
                                       .factorVentas = call.text("FACTOR_VENTAS"),
                                       .rfcClientesObligatorio = call.text("RFC_CLIENTES_OBLIGATORIO")};
    api::FrameOptions options{
        .label = "ACTUALIZA_CONFIGURACION", .logInput = key, .writer = true, .errorBody = {.columnUnknown = true}};
    api::runFrame(call, options, [&](data::TfrmDataModule& dm) {
        data::saveConfiguration(dm, form);
        // Set only once saveConfiguration has returned. If saving throws, neither this flag nor
        // the positive result below is produced.
        call.set("PROCESO", true);
        return std::string("{\"resultado\": true }");
    });
}

// Gives the settings twice, as named outputs of the call and as a JSON object in the reply. The
// two differ in places, so a new setting has to be considered for both.
void Metodo::GET_CONFIG(rest::Call& call) {
    std::string key = call.text("NombreBD");
    api::FrameOptions options{
        .label = "GET_CONFIG", .logInput = key, .keyArgument = "NombreBD", .errorBody = {.columnUnknown = true}};
    api::runFrame(call, options, [&](data::TfrmDataModule& dm) {
        const data::Configuration config = data::configuration(dm);
        // The four colours are given as outputs only and do not appear in the JSON reply.
        call.set("COLOR_BARRA", config.colorBarra);
        call.set("COLOR_TITULOS", config.colorTitulos);
        call.set("COLOR_LETRA", config.colorLetra);
        call.set("COLOR_FONDO", config.colorFondo);
        // Each text is converted once and the result serves both the output and the reply, so the
        // outputs carry the JSON form of the text as well. A quote in a warehouse name therefore
        // arrives escaped in NOMBRE_ALMACEN too.
        std::string serie = data::jsonText(config.serie);
        std::string smtp = data::jsonText(config.smtpMail);
        std::string mail = data::jsonText(config.mail);
        std::string serieCot = data::jsonText(config.serieCot);
        std::string existencias = data::jsonText(config.existencias);
        std::string nombreAlmacen = data::jsonText(config.nombreAlmacen);
        // Passed on as read, even when empty. Without a warehouse this output is "" while
        // almacen_id in the reply is 0, because a bare empty value would break the JSON.
        call.set("ALMACEN_ID", config.almacenId);
        call.set("SERIE", serie);
        call.set("SMTP_MAIL", smtp);
        call.set("MAIL", mail);
        call.set("SERIE_COT", serieCot);
        call.set("EXISTENCIAS", existencias);
        call.set("NOMBRE_ALMACEN", nombreAlmacen);
        call.set("RFC_CLIENTES_OBLIGATORIO", config.rfcClientesObligatorio);
        // Without the row, or without a warehouse in it, the reply still needs a number here.
        return data::JsonObject("{", ",")
            .bare("almacen_id", config.almacenId.empty() ? std::string("0") : config.almacenId)
            .text("serie_pedido", serie)
            .layout(", ", ": ")
            .text("smtp_mail", smtp)
            .text("mail", mail)
            .text("pass_mail", "")
            .text("serie_cot", serieCot)
            .text("existencias", existencias)
            .text("nombre_almacen", nombreAlmacen)
            .text("rfc_clientes_obligatorio", config.rfcClientesObligatorio)
            .text("error", "")
            .str();
    });
}

namespace {

// Adds one item per series to `list` and appends it to the reply with the keys `serieKey` and
// `consecutivoKey`.
template <class SeriesList>
void appendSeries(const std::vector<data::ConfigurationSeries>& series, const SeriesList& list,
                  std::string_view serieKey, std::string_view consecutivoKey, std::string& reply) {
    // Used for both the order and the quotation series, which differ only in the list they fill
    // and in their key names. Each item ends with a comma, the last one included, and GET_LISTAS
    // deals with that once the whole reply is put together.
    for (const data::ConfigurationSeries& s : series) {
        // The item is added to the list first and filled afterwards. The reply then reads the
        // values back from it, so the reply and the document show the same series and number.
        auto serie = list.Add();
        serie.Set_Valor(s.serie);
        serie.Set_Consecutivo(s.consecutivo);
        reply += data::JsonObject("{", ", ")
                     .text(serieKey, data::jsonText(serie.Get_Valor()))
                     .bare(consecutivoKey, std::to_string(serie.Get_Consecutivo()))
                     .str("},");
    }
}

}  // namespace

// The lists go into the call's ListasConfig document as well as into the reply.
void Metodo::GET_LISTAS(rest::Call& call) {
    std::string key = call.text(api::kStrConexion);
    api::runFrame(call, {.label = "GET_LISTAS", .logInput = key}, [&](data::TfrmDataModule& dm) {
        // The module's document is set before GetListasConfig is called on it, and the lists below
        // are added to that document. Setting it later would replace what they had filled.
        dm.xmlWebservice.SetXML("");
        auto listas = listas_config::GetListasConfig(dm.xmlWebservice);
        data::ConfigurationLists lists = data::configurationLists(dm);
        std::string reply = "[";
        // The id and the name are stored in the document and read back for the reply. The branch
        // and the two ids that follow it come straight from the record and go into the reply only.
        for (data::ConfigurationWarehouse& a : lists.almacenes) {
            auto almacen = listas.Get_Almacenes().Add();
            almacen.Set_ALMACEN_ID(a.almacenId);
            almacen.Set_NOMBRE(a.nombre);
            reply += data::JsonObject("{", ", ")
                         .bare("almacen_id", std::to_string(almacen.Get_ALMACEN_ID()))
                         .text("nombre", data::jsonText(almacen.Get_NOMBRE()))
                         .layout(", ", ":")
                         .text("sucursal", erp::LimpiarCadena(a.sucursal))
                         .text("sucursal_id", a.sucursalId)
                         .text("conjunto_id", a.conjuntoId)
                         .str(" },");
        }
        // Warehouses and both kinds of series share one flat array, so a reader tells them apart
        // by their keys. One warehouse, one order series and one quotation series give three
        // objects, recognised by almacen_id, serie_ped and serie_cot.
        appendSeries(lists.seriesPedido, listas.Get_SeriesPedido(), "serie_ped", "consecutivo_ped", reply);
        appendSeries(lists.seriesCotizacion, listas.Get_SeriesCotizacion(), "serie_cot", "consecutivo_cot", reply);
        reply += "]";
        // With at least one item the text ends in ",]" at this point, as each item brings its own
        // comma. With none it is just "[]". The finished text goes through closeJsonLists as a
        // whole, so the bracket has to be appended first.
        return data::closeJsonLists(reply);
    });
}
