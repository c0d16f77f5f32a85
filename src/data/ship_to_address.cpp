#include "data/ship_to_address.h"

#include "erp/row_lock.h"
#include "platform/text/strings.h"

namespace data {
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

int lugar(TfrmDataModule& dm, const Lugar& l) {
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

// The client's consignee of that name, without regard to case: its DIR_CLI_ID, 0 for none.
int consignatario(db::Statement& q, const ShipToAddress& a) {
    q.clear();
    q.add("SELECT FIRST 1 DIR_CLI_ID ");
    q.add("FROM DIRS_CLIENTES ");
    q.add("WHERE UPPER(NOMBRE_CONSIG) = UPPER(:NOMBRE_CONSIG) ");
    q.add("AND CLIENTE_ID = :CLIENTE_ID ");
    q.setInt("CLIENTE_ID", a.clienteId).setText("NOMBRE_CONSIG", text::upperLatin(leftCharacters(a.nombreConsig, 200)));
    q.open();
    const int dirCliId = q.eof() ? 0 : q.field("DIR_CLI_ID").asInt();
    q.close();
    return dirCliId;
}

struct Lugares {
    int paisId = 0, estadoId = 0, ciudadId = 0;
};

// The address's country, state and city: a state is sought in its country, a city in its state.
Lugares lugares(TfrmDataModule& dm, const ShipToAddress& a) {
    Lugares ids;
    ids.paisId = lugar(dm, {.tabla = "PAISES",
                            .campoId = "PAIS_ID",
                            .pasado = a.pais,
                            .buscado = leftCharacters(a.pais, 50),
                            .guardado = leftCharacters(a.pais, 50)});
    ids.estadoId = lugar(dm, {.tabla = "ESTADOS",
                              .campoId = "ESTADO_ID",
                              .padre = "PAIS_ID",
                              .padreId = ids.paisId,
                              .pasado = a.estado,
                              .buscado = leftCharacters(text::upperLatin(a.estado), 50),
                              .guardado = leftCharacters(a.estado, 50)});
    ids.ciudadId = lugar(dm, {.tabla = "CIUDADES",
                              .campoId = "CIUDAD_ID",
                              .padre = "ESTADO_ID",
                              .padreId = ids.estadoId,
                              .pasado = a.ciudad,
                              .buscado = text::upperLatin(leftCharacters(a.ciudad, 50)),
                              .guardado = text::upperLatin(leftCharacters(a.ciudad, 50)),
                              .abreviado = false});
    return ids;
}

// The statement that changes the consignee's columns; the rest it leaves as they are.
void addUpdate(db::Statement& q) {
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
}

// The statement that creates the consignee, with the values only a new one is given: its
// client and name, no second phone, fax, shipping way or GLN, and never the main address.
void addInsert(db::Statement& q, const ShipToAddress& a) {
    q.add("INSERT INTO DIRS_CLIENTES (DIR_CLI_ID, CLIENTE_ID, NOMBRE_CONSIG, ");
    q.add("CALLE, NOMBRE_CALLE, NUM_EXTERIOR, NUM_INTERIOR, COLONIA, POBLACION, REFERENCIA, CIUDAD_ID, ");
    q.add("ESTADO_ID, CODIGO_POSTAL, PAIS_ID, TELEFONO1, TELEFONO2, FAX, EMAIL, RFC_CURP, CONTACTO, ");
    q.add("VIA_EMBARQUE_ID, ES_DIR_PPAL, USAR_PARA_ENVIOS, USAR_PARA_FACTURAR, GLN) ");
    q.add("VALUES (:DIR_CLI_ID, :CLIENTE_ID, :NOMBRE_CONSIG, ");
    q.add(":CALLE, :NOMBRE_CALLE, :NUM_EXTERIOR, :NUM_INTERIOR, :COLONIA, :POBLACION, :REFERENCIA, :CIUDAD_ID, ");
    q.add(":ESTADO_ID, :CODIGO_POSTAL, :PAIS_ID, :TELEFONO1, :TELEFONO2, :FAX, :EMAIL, :RFC_CURP, :CONTACTO, ");
    q.add(":VIA_EMBARQUE_ID, :ES_DIR_PPAL, :USAR_PARA_ENVIOS, :USAR_PARA_FACTURAR, :GLN) ");
    q.setInt("CLIENTE_ID", a.clienteId).setText("NOMBRE_CONSIG", leftCharacters(a.nombreConsig, 200));
    q.setNull("TELEFONO2").setNull("FAX").setNull("VIA_EMBARQUE_ID").setText("ES_DIR_PPAL", "N");
    q.setNull("GLN");
}

// The values both statements write.
void setColumns(db::Statement& q, const ShipToAddress& a, int dirCliId, const Lugares& ids) {
    q.setInt("DIR_CLI_ID", dirCliId);
    q.setText("CALLE", leftCharacters(a.direccion, 430));
    q.setText("NOMBRE_CALLE", leftCharacters(a.nombreCalle, 100));
    q.setText("NUM_EXTERIOR", a.numExterior);
    q.setText("NUM_INTERIOR", a.numInterior);
    q.setText("COLONIA", a.colonia);
    q.setText("POBLACION", a.poblacion);
    q.setText("REFERENCIA", leftCharacters(a.referencia, 100));
    setIdOrNull(q, "CIUDAD_ID", ids.ciudadId);
    setIdOrNull(q, "ESTADO_ID", ids.estadoId);
    setIdOrNull(q, "PAIS_ID", ids.paisId);
    setTextOrNull(q, "CODIGO_POSTAL", a.codigoPostal, 10);
    setTextOrNull(q, "TELEFONO1", text::trim(a.telefono), 35);
    setTextOrNull(q, "EMAIL", a.email, 200);
    q.setText("RFC_CURP", leftCharacters(a.rfc, 18));
    q.setText("CONTACTO", leftCharacters(a.contacto, 50));
    q.setText("USAR_PARA_ENVIOS", a.usarParaEnvios);
    q.setText("USAR_PARA_FACTURAR", a.usarParaFacturar);
}

}  // namespace

int saveShipToAddress(TfrmDataModule& dm, const ShipToAddress& address) {
    // The places and the consignee are looked for and created in turn with the client writer.
    erp::lockRow(dm.trTrans(), "CLIENTES");
    auto& q = dm.tr2_IBQuery();
    int dirCliId = consignatario(q, address);
    const Lugares ids = lugares(dm, address);
    q.clear();
    if (dirCliId > 0) {
        addUpdate(q);
    } else {
        dirCliId = static_cast<int>(dm.NuevoCatalogoId());
        addInsert(q, address);
    }
    setColumns(q, address, dirCliId, ids);
    q.execute();
    return dirCliId;
}

}  // namespace data
