// updateDIRECCION: a client's further ship-to or billing address (a consignee), found by the
// consignee's name or created, with the country, state and city it names created when the ERP
// lacks them. Unlike the client writer it never makes an address the main one, takes its ids
// from the catalogue generator and cuts its texts to the columns' widths.
//
// An update keeps what the call does not carry: the address's foreign tax id and GLN, and the
// tax authority's codes of its neighbourhood and town while their texts stay the same (a code
// names the text it was given for, so a changed text loses it).
#include <string>

#include "api/frame.h"
#include "api/metodo.h"
#include "data/row_lock.h"
#include "platform/text/strings.h"

namespace {

using text::leftCharacters;

// A text cut to `width` characters, or NULL when it is blank.
void setTextOrNull(db::Statement& q, std::string_view param, std::string_view value, std::size_t width) {
    if (text::trim(value).empty()) q.setNull(param);
    else q.setText(param, leftCharacters(value, width));
}

void setIdOrNull(db::Statement& q, std::string_view param, int id) {
    if (id != 0) q.setInt(param, id);
    else q.setNull(param);
}

// A country, state or city: the row the lookup finds by name (and by its parent, when the
// place has one); else, when the name is not blank, a new row.
struct Lugar {
    std::string_view tabla = {}, campoId = {};
    std::string_view padre = {};  // "PAIS_ID", "ESTADO_ID", or "" for a country
    int padreId = 0;
    std::string_view pasado = {};  // the name as the call passed it
    std::string buscado = {};      // the name the lookup compares
    std::string guardado = {};     // the name a new row stores
    bool abreviado = true;         // with NOMBRE_ABREV and an empty CLAVE_FISCAL
};

int lugar(data::TfrmDataModule& dm, const Lugar& l) {
    const std::string tabla(l.tabla), campoId(l.campoId), padre(l.padre);
    auto& q = dm.tr2_IBQuery();
    q.clear();
    q.add("SELECT " + campoId + " FROM " + tabla + " WHERE UPPER( NOMBRE ) = UPPER(:NOMBRE) " +
          (padre.empty() ? std::string() : "AND " + padre + " = :" + padre + " "));
    q.setText("NOMBRE", l.buscado);
    if (!padre.empty()) q.setInt(padre, l.padreId);
    q.open();
    const int id = q.eof() ? 0 : q.field(campoId).asInt();
    q.close();
    if (id != 0 || text::trim(l.pasado).empty()) return id;

    const auto nuevo = dm.NuevoCatalogoId();
    q.clear();
    q.add("INSERT INTO " + tabla + " (" + campoId + ", NOMBRE, " + (l.abreviado ? "NOMBRE_ABREV, CLAVE_FISCAL, " : "") +
          "ES_PREDET, " + (padre.empty() ? "" : padre + ", ") +
          "USUARIO_CREADOR, FECHA_HORA_CREACION, USUARIO_AUT_CREACION, USUARIO_ULT_MODIF, FECHA_HORA_ULT_MODIF, "
          "USUARIO_AUT_MODIF) ");
    q.add("VALUES (:" + campoId + ", :NOMBRE, " + (l.abreviado ? ":NOMBRE_ABREV, :CLAVE_FISCAL, " : "") +
          ":ES_PREDET, " + (padre.empty() ? "" : ":" + padre + ", ") +
          ":USUARIO_CREADOR, :FECHA_HORA_CREACION, :USUARIO_AUT_CREACION, :USUARIO_ULT_MODIF, "
          ":FECHA_HORA_ULT_MODIF, :USUARIO_AUT_MODIF) ");
    q.setInt(campoId, nuevo).setText("NOMBRE", l.guardado);
    if (l.abreviado)
        q.setText("NOMBRE_ABREV", leftCharacters(text::upperLatin(l.pasado), 10)).setText("CLAVE_FISCAL", "");
    q.setText("ES_PREDET", "N");
    if (!padre.empty()) q.setInt(padre, l.padreId);
    q.setText("USUARIO_CREADOR", "SYSDBA").setDateTime("FECHA_HORA_CREACION", text::now());
    q.setNull("USUARIO_AUT_CREACION").setNull("USUARIO_ULT_MODIF").setNull("FECHA_HORA_ULT_MODIF");
    q.setNull("USUARIO_AUT_MODIF");
    q.execute();
    return static_cast<int>(nuevo);
}

}  // namespace

void Metodo::updateDIRECCION(rest::Call& call) {
    const std::string key = call.text(api::kStrConexion);
    const int clienteId = call.integer("ClienteID");
    const std::string consignatario = call.text("NombreConsig");
    api::FrameOptions options{.label = "GENERA_CONSIGNATARIO",
                              .logInput = "DB: " + key + "  Consignatario a generar: " + consignatario,
                              .errorLabel = "Err-GENERA_DOCUMENTOS_VENTAS",
                              .writer = true,
                              .connectionErrorPrefix = "Conexión:",
                              .contentOnly = true};
    api::runFrame(call, options, [&](data::TfrmDataModule& dm) {
        // The places and the consignee are looked for and created in turn with the client writer.
        data::lockRow(dm.trTrans(), "CLIENTES");
        auto& q = dm.tr2_IBQuery();
        q.clear();
        q.add("SELECT FIRST 1 DIR_CLI_ID ");
        q.add("FROM DIRS_CLIENTES ");
        q.add("WHERE UPPER(NOMBRE_CONSIG) = UPPER(:NOMBRE_CONSIG) ");
        q.add("AND CLIENTE_ID = :CLIENTE_ID ");
        q.setInt("CLIENTE_ID", clienteId)
            .setText("NOMBRE_CONSIG", text::upperLatin(leftCharacters(consignatario, 200)));
        q.open();
        int dirCliId = q.eof() ? 0 : q.field("DIR_CLI_ID").asInt();
        q.close();

        const std::string pais = call.text("pais"), estado = call.text("estado"), ciudad = call.text("ciudad");
        const int paisId = lugar(dm, {.tabla = "PAISES",
                                      .campoId = "PAIS_ID",
                                      .pasado = pais,
                                      .buscado = leftCharacters(pais, 50),
                                      .guardado = leftCharacters(pais, 50)});
        // A state is sought in its country, a city in its state.
        const int estadoId = lugar(dm, {.tabla = "ESTADOS",
                                        .campoId = "ESTADO_ID",
                                        .padre = "PAIS_ID",
                                        .padreId = paisId,
                                        .pasado = estado,
                                        .buscado = leftCharacters(text::upperLatin(estado), 50),
                                        .guardado = leftCharacters(estado, 50)});
        const int ciudadId = lugar(dm, {.tabla = "CIUDADES",
                                        .campoId = "CIUDAD_ID",
                                        .padre = "ESTADO_ID",
                                        .padreId = estadoId,
                                        .pasado = ciudad,
                                        .buscado = text::upperLatin(leftCharacters(ciudad, 50)),
                                        .guardado = text::upperLatin(leftCharacters(ciudad, 50)),
                                        .abreviado = false});

        q.clear();
        if (dirCliId > 0) {
            q.add("UPDATE DIRS_CLIENTES ");
            q.add("SET CALLE = :CALLE, ");
            q.add("NOMBRE_CALLE = :NOMBRE_CALLE, ");
            q.add("NUM_EXTERIOR = :NUM_EXTERIOR, ");
            q.add("NUM_INTERIOR = :NUM_INTERIOR, ");
            q.add("COLONIA = :COLONIA, ");
            q.add(
                "COLONIA_CLAVE_FISCAL = CASE WHEN COLONIA IS NOT DISTINCT FROM :COLONIA THEN COLONIA_CLAVE_FISCAL "
                "END, ");
            q.add("POBLACION = :POBLACION, ");
            q.add(
                "POBLACION_CLAVE_FISCAL = CASE WHEN POBLACION IS NOT DISTINCT FROM :POBLACION "
                "THEN POBLACION_CLAVE_FISCAL END, ");
            q.add("REFERENCIA = :REFERENCIA, ");
            q.add("CIUDAD_ID = :CIUDAD_ID, ");
            q.add("ESTADO_ID = :ESTADO_ID, ");
            q.add("CODIGO_POSTAL = :CODIGO_POSTAL, ");
            q.add("PAIS_ID = :PAIS_ID, ");
            q.add("TELEFONO1 = :TELEFONO1, ");
            q.add("EMAIL = :EMAIL, ");
            q.add("RFC_CURP = :RFC_CURP, ");
            q.add("CONTACTO = :CONTACTO, ");
            q.add("USAR_PARA_ENVIOS = :USAR_PARA_ENVIOS, ");
            q.add("USAR_PARA_FACTURAR = :USAR_PARA_FACTURAR ");
            q.add("WHERE (DIR_CLI_ID = :DIR_CLI_ID); ");
        } else {
            dirCliId = static_cast<int>(dm.NuevoCatalogoId());
            q.add("INSERT INTO DIRS_CLIENTES (DIR_CLI_ID, CLIENTE_ID, NOMBRE_CONSIG, ");
            q.add("CALLE, NOMBRE_CALLE, NUM_EXTERIOR, NUM_INTERIOR, COLONIA, POBLACION, REFERENCIA, CIUDAD_ID, ");
            q.add("ESTADO_ID, CODIGO_POSTAL, PAIS_ID, TELEFONO1, TELEFONO2, FAX, EMAIL, RFC_CURP, CONTACTO, ");
            q.add("VIA_EMBARQUE_ID, ES_DIR_PPAL, USAR_PARA_ENVIOS, USAR_PARA_FACTURAR, GLN) ");
            q.add("VALUES (:DIR_CLI_ID, :CLIENTE_ID, :NOMBRE_CONSIG, ");
            q.add(
                ":CALLE, :NOMBRE_CALLE, :NUM_EXTERIOR, :NUM_INTERIOR, :COLONIA, :POBLACION, :REFERENCIA, :CIUDAD_ID, ");
            q.add(":ESTADO_ID, :CODIGO_POSTAL, :PAIS_ID, :TELEFONO1, :TELEFONO2, :FAX, :EMAIL, :RFC_CURP, :CONTACTO, ");
            q.add(":VIA_EMBARQUE_ID, :ES_DIR_PPAL, :USAR_PARA_ENVIOS, :USAR_PARA_FACTURAR, :GLN) ");
            q.setInt("CLIENTE_ID", clienteId).setText("NOMBRE_CONSIG", leftCharacters(consignatario, 200));
            q.setNull("TELEFONO2").setNull("FAX").setNull("VIA_EMBARQUE_ID").setText("ES_DIR_PPAL", "N");
            q.setNull("GLN");
        }
        q.setInt("DIR_CLI_ID", dirCliId);
        q.setText("CALLE", leftCharacters(call.text("direccion"), 430));
        q.setText("NOMBRE_CALLE", leftCharacters(call.text("nombre_calle"), 100));
        q.setText("NUM_EXTERIOR", call.text("num_exterior"));
        q.setText("NUM_INTERIOR", call.text("num_interior"));
        q.setText("COLONIA", call.text("colonia"));
        q.setText("POBLACION", call.text("poblacion"));
        q.setText("REFERENCIA", leftCharacters(call.text("referencia"), 100));
        setIdOrNull(q, "CIUDAD_ID", ciudadId);
        setIdOrNull(q, "ESTADO_ID", estadoId);
        setIdOrNull(q, "PAIS_ID", paisId);
        setTextOrNull(q, "CODIGO_POSTAL", call.text("codigo_postal"), 10);
        setTextOrNull(q, "TELEFONO1", text::trim(call.text("telefono")), 35);
        setTextOrNull(q, "EMAIL", call.text("email"), 200);
        q.setText("RFC_CURP", leftCharacters(call.text("rfc"), 18));
        q.setText("CONTACTO", leftCharacters(call.text("contacto"), 50));
        q.setText("USAR_PARA_ENVIOS", call.text("usarParaEnvios"));
        q.setText("USAR_PARA_FACTURAR", call.text("usarParaFacturar"));
        q.execute();
        return "{ \"id\": \"" + std::to_string(dirCliId) + "\" }";
    });
}
