/*
 * Creates or updates one ERP client from the request's texts, inside the caller's transaction.
 * NuevoCliente takes a lock, looks the client up by key or name, turns the place and catalogue
 * names into ids, writes the client with its main address and registers the key last. The helpers
 * hand on the one IBQuery statement and each sets its text anew, so no result outlives the next
 * step; new ids come from a statement of their own. A std::exception on the way becomes the Error
 * text and a returned 0. Nothing here commits or rolls back, so after a 0 the caller must undo
 * what was already written.
 */
#include <functional>
#include <stdexcept>
#include <string>

#include "data/data_module.h"
#include "erp/row_lock.h"
#include "platform/text/format.h"
#include "platform/text/strings.h"

namespace data {
namespace {

constexpr const char* kCrLf = "\r\n";
// Stamped on client rows as creator and last modifier. The inserts of countries, states and cities
// spell the same name in their SQL text, so a change here must be repeated there.
constexpr const char* kUsuario = "SYSDBA";

[[noreturn]] void fail(std::string message) { throw std::runtime_error(std::move(message)); }

// The address's street text: street, interior and exterior number; neighbourhood and town;
// reference; each line ended by CR LF. Composed per call.
std::string textoCalle(const ClienteNuevo& c) {
    // Street "Juárez", interior "3" and exterior "120" give "Juárez 3 120" as the first line.
    // Empty parts keep their separators: with no address at all the text is two spaces, a line
    // break, a comma and a space, and two more line breaks.
    return c.dCalle + " " + c.dInt + " " + c.dExt + kCrLf + c.dColonia + ", " + c.dPolacion + kCrLf + c.dReferencia +
           kCrLf;
}

// The id of the catalogue row whose NOMBRE is `nombre` without regard to case; 0 when none.
int idPorNombre(db::Statement& q, std::string_view tabla, std::string_view campoId, std::string_view nombre) {
    // Table and column names are joined into the SQL text, so they must be literals of this code;
    // the name from the request is bound as a parameter.
    q.clear();
    q.add("SELECT " + std::string(campoId) + " FROM " + std::string(tabla) + " WHERE UPPER(NOMBRE) = UPPER(:NOMBRE)");
    q.setText("NOMBRE", nombre);
    return static_cast<int>(q.firstInteger(campoId));
}

// The same lookup for a name that must be found when it is given.
int idRequerido(db::Statement& q, std::string_view tabla, std::string_view campoId, std::string_view nombre,
                std::string_view noEncontrado) {
    // An empty name is looked up like any other, so a request without a currency is normally
    // refused here too. Callers for which the name is optional test for empty first.
    const int id = idPorNombre(q, tabla, campoId, nombre);
    if (id == 0) fail(std::string(noEncontrado));
    return id;
}

// The id of the catalogue row named `nombre`; when the name is given and no row has it, a new
// row written by `inserta` (which receives the new id and writes the statement's text and
// parameters into `q`). A failure raises `error` followed by the reason.
int idOCreado(TfrmDataModule& dm, db::Statement& q, std::string_view tabla, std::string_view campoId,
              std::string_view nombre, std::string_view error, const std::function<void(std::int64_t)>& inserta) {
    try {
        int id = idPorNombre(q, tabla, campoId, nombre);
        // An empty name creates nothing and yields the 0 of the lookup, which the address later
        // stores as NULL.
        if (id == 0 && !nombre.empty()) {
            const std::int64_t nuevo = dm.NuevoDoctoId();
            // The text is cleared here because inserta only adds to it. The new id was drawn
            // through another statement, so q is free for the insert.
            q.clear();
            inserta(nuevo);
            q.execute();
            id = static_cast<int>(nuevo);
        }
        return id;
    } catch (const std::exception& e) {
        fail(std::string(error) + e.what());
    }
}

// Keeps "not found" out of the reference columns: with the default minimum of 1, an id of 0 is
// written as NULL and an id of 5 as 5.
void setIdOrNull(db::Statement& q, std::string_view param, int id, int minimum = 1) {
    if (id >= minimum) q.setInt(param, id);
    else q.setNull(param);
}

// The ids that the client's rows take from the ERP's catalogues.
struct Catalogos {
    // An id of 0 means that the name was not given or not found. After leeCatalogos, moneda and
    // condPago are nonzero, because a missing one has already raised.
    int pais = 0, estado = 0, ciudad = 0;
    int tipoCliente = 0, moneda = 0, condPago = 0, vendedor = 0, cobrador = 0, zona = 0, viaEmbarque = 0;
    double limiteCredito = 0;
};

// The values of the main address, insert and update alike.
void setDireccion(db::Statement& q, const ClienteNuevo& c, const Catalogos& ids, const std::string& calle) {
    // The parameter names bound here must all appear both in the INSERT of
    // insertaDireccionPrincipal and in the UPDATE of actualizaCliente; a column added here has to
    // be added to both.
    q.setText("CALLE", calle);
    q.setText("NOMBRE_CALLE", c.dCalle);
    q.setText("NUM_EXTERIOR", c.dExt);
    q.setText("NUM_INTERIOR", c.dInt);
    q.setText("COLONIA", c.dColonia);
    q.setText("POBLACION", c.dPolacion);
    q.setText("REFERENCIA", c.dReferencia);
    setIdOrNull(q, "CIUDAD_ID", ids.ciudad);
    setIdOrNull(q, "ESTADO_ID", ids.estado);
    // An empty postal code is stored as NULL, while the other texts of the address are stored as
    // empty strings.
    if (c.dCodigoPostal.empty()) q.setNull("CODIGO_POSTAL");
    else q.setText("CODIGO_POSTAL", c.dCodigoPostal);
    setIdOrNull(q, "PAIS_ID", ids.pais);
    q.setText("TELEFONO1", c.dTelefono1);
    q.setText("TELEFONO2", c.dTelefono2);
    q.setText("FAX", c.dFax);
    q.setText("EMAIL", c.dEmail);
    q.setText("RFC_CURP", c.dRFC);
    // On an update this also blanks the contact the address had before.
    q.setText("CONTACTO", "");
    setIdOrNull(q, "VIA_EMBARQUE_ID", ids.viaEmbarque);
}

void insertaDireccionPrincipal(db::Statement& q, std::int64_t dirId, int clienteId, const ClienteNuevo& c,
                               const Catalogos& ids, const std::string& calle) {
    // The row is marked as main, shipping and billing address at once. The main mark is what
    // actualizaCliente searches for on a later request, so without it that request would add a
    // second address. Mark, label and GLN are set on insert only; an update leaves them as they
    // are.
    q.clear();
    q.add("INSERT INTO DIRS_CLIENTES (DIR_CLI_ID, CLIENTE_ID, NOMBRE_CONSIG, ");
    q.add("CALLE, NOMBRE_CALLE, NUM_EXTERIOR, NUM_INTERIOR, COLONIA, POBLACION, REFERENCIA, CIUDAD_ID, ESTADO_ID, ");
    q.add("CODIGO_POSTAL, PAIS_ID, TELEFONO1, TELEFONO2, FAX, EMAIL, RFC_CURP, CONTACTO, VIA_EMBARQUE_ID, ");
    q.add("ES_DIR_PPAL, USAR_PARA_ENVIOS, USAR_PARA_FACTURAR, GLN) ");
    q.add("VALUES (:DIR_CLI_ID, :CLIENTE_ID, :NOMBRE_CONSIG, ");
    q.add(":CALLE, :NOMBRE_CALLE, :NUM_EXTERIOR, :NUM_INTERIOR, :COLONIA, :POBLACION, :REFERENCIA, :CIUDAD_ID, ");
    q.add(":ESTADO_ID, :CODIGO_POSTAL, :PAIS_ID, :TELEFONO1, :TELEFONO2, :FAX, :EMAIL, :RFC_CURP, :CONTACTO, ");
    q.add(":VIA_EMBARQUE_ID, :ES_DIR_PPAL, :USAR_PARA_ENVIOS, :USAR_PARA_FACTURAR, :GLN) ");
    q.setInt("DIR_CLI_ID", dirId);
    q.setInt("CLIENTE_ID", clienteId);
    q.setText("NOMBRE_CONSIG", "Dirección principal");
    setDireccion(q, c, ids, calle);
    q.setText("ES_DIR_PPAL", "S");
    q.setText("USAR_PARA_ENVIOS", "S");
    q.setText("USAR_PARA_FACTURAR", "S");
    q.setNull("GLN");
    q.execute();
}

// Writes the key with role 2, the same role by which registraClave finds the key to replace; the
// two must stay in step.
void insertaClave(TfrmDataModule& dm, db::Statement& q, std::string_view clave, int clienteId) {
    const std::int64_t id = dm.NuevoDoctoId();
    q.clear();
    q.add("INSERT INTO CLAVES_CLIENTES (CLAVE_CLIENTE_ID, CLAVE_CLIENTE, CLIENTE_ID, ROL_CLAVE_CLI_ID) ");
    q.add("VALUES (:CLAVE_CLIENTE_ID, :CLAVE_CLIENTE, :CLIENTE_ID, 2); ");
    q.setInt("CLAVE_CLIENTE_ID", id).setText("CLAVE_CLIENTE", clave).setInt("CLIENTE_ID", clienteId);
    q.execute();
}

// The client a request names: the one holding its key, else the first of its name.
struct ClienteExistente {
    // porNombre is searched for only when porClave is 0, so at most one of the two is set. Both 0
    // means a new client.
    int porClave = 0, porNombre = 0;
    int id() const { return porClave != 0 ? porClave : porNombre; }
};

ClienteExistente buscaCliente(db::Statement& q, const ClienteNuevo& c) {
    ClienteExistente e;
    q.clear();
    // The key is compared as written, without the UPPER that registraClave uses when it tests
    // whether a new client's key is free.
    q.add("SELECT CLAVE_CLIENTE_ID, CLIENTE_ID FROM CLAVES_CLIENTES WHERE CLAVE_CLIENTE = :CLAVE ");
    q.setText("CLAVE", c.dClave);
    e.porClave = static_cast<int>(q.firstInteger("CLIENTE_ID"));
    if (e.porClave == 0) {
        q.clear();
        q.add("SELECT CLIENTE_ID FROM CLIENTES WHERE UPPER(NOMBRE) = UPPER(:NOMBRE) ");
        // When several clients share the name, the lowest id wins: of 7 and 31 the request updates
        // 7.
        q.add("ORDER BY CLIENTE_ID ");
        q.setText("NOMBRE", c.dNombre);
        e.porNombre = static_cast<int>(q.firstInteger("CLIENTE_ID"));
    }
    return e;
}

// The country, state and city of the address, each made when the catalogue lacks it.
void leeLugares(TfrmDataModule& dm, db::Statement& q, const ClienteNuevo& c, Catalogos& ids) {
    // Country, state and city go in this order because a new state stores the country's id and a
    // new city the state's. The ids written by one step are read by the lambda of the next.
    ids.pais = idOCreado(dm, q, "PAISES", "PAIS_ID", c.dPais, "Error al crear el país", [&](std::int64_t id) {
        q.add(
            "INSERT INTO PAISES (PAIS_ID, NOMBRE, NOMBRE_ABREV, ES_PREDET, USUARIO_CREADOR, FECHA_HORA_CREACION, "
            "USUARIO_ULT_MODIF, FECHA_HORA_ULT_MODIF)");
        q.add("VALUES (:PAIS_ID, :NOMBRE, :NOMBRE_ABREV, 'N', 'SYSDBA', 'NOW', 'SYSDBA', 'NOW')");
        // The abbreviation is the first nine characters of the name: "El Salvador" becomes "El
        // Salvad". Firebird turns the literal 'NOW' into the current time when the row is written.
        q.setInt("PAIS_ID", id).setText("NOMBRE", c.dPais).setText("NOMBRE_ABREV", text::leftCharacters(c.dPais, 9));
    });
    // A state and a city are found by their name alone, whatever their country or state.
    ids.estado = idOCreado(dm, q, "ESTADOS", "ESTADO_ID", c.dEstado, "Error al crear el estado", [&](std::int64_t id) {
        q.add(
            "INSERT INTO ESTADOS (ESTADO_ID, NOMBRE, NOMBRE_ABREV, ES_PREDET, PAIS_ID, USUARIO_CREADOR, "
            "FECHA_HORA_CREACION, USUARIO_ULT_MODIF, FECHA_HORA_ULT_MODIF)");
        q.add("VALUES (:ESTADO_ID, :NOMBRE, :NOMBRE_ABREV, 'N', :PAIS_ID, 'SYSDBA', 'NOW', 'SYSDBA', 'NOW')");
        q.setInt("ESTADO_ID", id)
            .setText("NOMBRE", c.dEstado)
            .setText("NOMBRE_ABREV", text::leftCharacters(c.dEstado, 9));
        q.setInt("PAIS_ID", ids.pais);
    });
    ids.ciudad = idOCreado(dm, q, "CIUDADES", "CIUDAD_ID", c.dCiudad, "Error al crear la ciudad", [&](std::int64_t id) {
        q.add(
            "INSERT INTO CIUDADES (CIUDAD_ID, NOMBRE, ES_PREDET, ESTADO_ID, USUARIO_CREADOR, "
            "FECHA_HORA_CREACION, USUARIO_ULT_MODIF, FECHA_HORA_ULT_MODIF)");
        q.add("VALUES (:CIUDAD_ID, :NOMBRE, 'N', :ESTADO_ID, 'SYSDBA', 'NOW', 'SYSDBA', 'NOW')");
        q.setInt("CIUDAD_ID", id).setText("NOMBRE", c.dCiudad).setInt("ESTADO_ID", ids.estado);
    });
}

// The client's type, currency, terms, salesman, collector, zone and shipping route by their
// names; the currency and the terms must exist, and so must a salesman or collector named.
void leeCatalogos(db::Statement& q, const ClienteNuevo& c, Catalogos& ids) {
    // An unknown client type is no refusal: it gives 0, which a new client stores as NULL. Zone
    // and shipping route below behave the same way.
    ids.tipoCliente = idPorNombre(q, "TIPOS_CLIENTES", "TIPO_CLIENTE_ID", c.dTipoCliente);
    ids.moneda = idRequerido(q, "MONEDAS", "MONEDA_ID", c.dMoneda, "La moneda no fue encontrada en Microsip.");
    ids.condPago = idRequerido(q, "CONDICIONES_PAGO", "COND_PAGO_ID", c.dCondicionP,
                               "La condición de pago no fue encontrada en Microsip.");
    // Without a salesman's name the id stays 0 and is written as NULL, so a request that leaves it
    // out also removes the salesman an existing client had. The collector follows the same rule.
    if (!c.dVendedor.empty())
        ids.vendedor =
            idRequerido(q, "VENDEDORES", "VENDEDOR_ID", c.dVendedor, "El vendedor no fue encontrado en Microsip.");
    if (!c.dCobrador.empty())
        ids.cobrador =
            idRequerido(q, "COBRADORES", "COBRADOR_ID", c.dCobrador, "El cobrador no fue encontrada en Microsip.");
    // A limit that cannot be read counts as 0 and does not refuse the client: "1500.50" gives
    // 1500.5, "1,5" gives 0.
    ids.limiteCredito = text::parseFloat(c.dLimiteCre).value_or(0.0);
    q.clear();
    q.add("SELECT ZONA_CLIENTE_ID ");
    q.add("FROM ZONAS_CLIENTES ");
    // The parameter's odd name has to match the one in setText below; change both or neither.
    q.add("WHERE UPPER(NOMBRE) = UPPER(:NOMNRE) ");
    q.setText("NOMNRE", c.dZona);
    ids.zona = static_cast<int>(q.firstInteger("ZONA_CLIENTE_ID"));
    q.clear();
    // The shipping route is compared as written, without the UPPER of the other lookups.
    q.add("SELECT A.VIA_EMBARQUE_ID FROM VIAS_EMBARQUE A WHERE A.NOMBRE = :NOMBRE");
    q.setText("NOMBRE", c.dViaEmb);
    ids.viaEmbarque = static_cast<int>(q.firstInteger("VIA_EMBARQUE_ID"));
}

// An existing client takes the request's name, status, terms, people, credit and zone, and its
// main address the request's (made when it has none).
void actualizaCliente(TfrmDataModule& dm, db::Statement& q, int existente, const ClienteNuevo& c, const Catalogos& ids,
                      const std::string& calle, const text::DateTime& ahora) {
    // Currency and client type are not among the columns set, so an existing client keeps its own,
    // although a currency the ERP lacks has already refused the request by now.
    q.clear();
    q.add("UPDATE CLIENTES ");
    q.add("SET NOMBRE = :NOMBRE, ");
    q.add("ESTATUS = :ESTATUS, ");
    q.add("COND_PAGO_ID = :COND_PAGO_ID, ");
    q.add("COBRADOR_ID = :COBRADOR_ID, ");
    q.add("VENDEDOR_ID = :VENDEDOR_ID, ");
    q.add("LIMITE_CREDITO = :LIMITE_CREDITO, ");
    q.add("ZONA_CLIENTE_ID = :ZONA_CLIENTE_ID, ");
    q.add("USUARIO_ULT_MODIF = :USUARIO_ULT_MODIF, ");
    q.add("FECHA_HORA_ULT_MODIF = :FECHA_HORA_ULT_MODIF ");
    q.add("WHERE (CLIENTE_ID = :CLIENTE_ID); ");
    q.setText("NOMBRE", c.dNombre).setText("ESTATUS", c.dEstatus).setInt("COND_PAGO_ID", ids.condPago);
    setIdOrNull(q, "COBRADOR_ID", ids.cobrador);
    setIdOrNull(q, "VENDEDOR_ID", ids.vendedor);
    q.setDouble("LIMITE_CREDITO", ids.limiteCredito);
    setIdOrNull(q, "ZONA_CLIENTE_ID", ids.zona);
    q.setText("USUARIO_ULT_MODIF", kUsuario).setDateTime("FECHA_HORA_ULT_MODIF", ahora);
    q.setInt("CLIENTE_ID", existente);
    q.execute();

    // The main address is looked up by its mark and updated by its own id, so the client's other
    // addresses stay untouched.
    q.clear();
    q.add("SELECT DIR_CLI_ID ");
    q.add("FROM DIRS_CLIENTES ");
    q.add("WHERE UPPER(ES_DIR_PPAL) = UPPER('S') ");
    q.add("AND CLIENTE_ID = :CLIENTE_ID ");
    q.setInt("CLIENTE_ID", existente);
    const int dirId = static_cast<int>(q.firstInteger("DIR_CLI_ID"));
    if (dirId != 0) {
        q.clear();
        q.add("UPDATE DIRS_CLIENTES ");
        q.add("SET CALLE = :CALLE, NOMBRE_CALLE = :NOMBRE_CALLE, NUM_EXTERIOR = :NUM_EXTERIOR, ");
        q.add("NUM_INTERIOR = :NUM_INTERIOR, COLONIA = :COLONIA, POBLACION = :POBLACION, ");
        q.add("REFERENCIA = :REFERENCIA, CIUDAD_ID = :CIUDAD_ID, ESTADO_ID = :ESTADO_ID, ");
        q.add("CODIGO_POSTAL = :CODIGO_POSTAL, PAIS_ID = :PAIS_ID, TELEFONO1 = :TELEFONO1, ");
        q.add("TELEFONO2 = :TELEFONO2, FAX = :FAX, EMAIL = :EMAIL, RFC_CURP = :RFC_CURP, ");
        q.add("CONTACTO = :CONTACTO, VIA_EMBARQUE_ID = :VIA_EMBARQUE_ID ");
        q.add("WHERE (DIR_CLI_ID = :DIR_CLI_ID); ");
        setDireccion(q, c, ids, calle);
        q.setInt("DIR_CLI_ID", dirId);
        q.execute();
    } else {
        insertaDireccionPrincipal(q, dm.NuevoDoctoId(), existente, c, ids, calle);
    }
}

// A new client and its main address; its id.
int insertaCliente(TfrmDataModule& dm, db::Statement& q, const ClienteNuevo& c, const Catalogos& ids,
                   const std::string& calle, const text::DateTime& ahora) {
    // Client and address ids are drawn from the same generator, one call each. The client id is
    // needed first because the address row carries it.
    const int clienteId = static_cast<int>(dm.NuevoDoctoId());
    q.clear();
    q.add("INSERT INTO CLIENTES (CLIENTE_ID, NOMBRE, CONTACTO1, CONTACTO2, ESTATUS, COBRAR_IMPUESTOS, ");
    q.add("RETIENE_IMPUESTOS, SUJETO_IEPS, GENERAR_INTERESES, EMITIR_EDOCTA, LIMITE_CREDITO, MONEDA_ID, ");
    q.add("COND_PAGO_ID, TIPO_CLIENTE_ID, ZONA_CLIENTE_ID, COBRADOR_ID, VENDEDOR_ID, NOTAS, CUENTA_CXC, ");
    q.add("CUENTA_ANTICIPOS, FORMATOS_EMAIL, RECEPTOR_CFD, NUM_PROV_CLIENTE, CAMPOS_ADDENDA, ");
    q.add("USUARIO_CREADOR, FECHA_HORA_CREACION, USUARIO_ULT_MODIF, FECHA_HORA_ULT_MODIF) ");
    q.add("VALUES (:CLIENTE_ID, :NOMBRE, :CONTACTO1, :CONTACTO2, :ESTATUS, :COBRAR_IMPUESTOS, ");
    q.add(":RETIENE_IMPUESTOS, :SUJETO_IEPS, :GENERAR_INTERESES, :EMITIR_EDOCTA, :LIMITE_CREDITO, :MONEDA_ID, ");
    q.add(":COND_PAGO_ID, :TIPO_CLIENTE_ID, :ZONA_CLIENTE_ID, :COBRADOR_ID, :VENDEDOR_ID, :NOTAS, :CUENTA_CXC, ");
    q.add(":CUENTA_ANTICIPOS, :FORMATOS_EMAIL, :RECEPTOR_CFD, :NUM_PROV_CLIENTE, :CAMPOS_ADDENDA, ");
    q.add(":USUARIO_CREADOR, :FECHA_HORA_CREACION, :USUARIO_ULT_MODIF, :FECHA_HORA_ULT_MODIF) ");
    q.setInt("CLIENTE_ID", clienteId).setText("NOMBRE", c.dNombre);
    // From here on, values the request does not carry get fixed defaults. They are set only at
    // creation; a later update leaves whatever the ERP's users have changed in them.
    q.setNull("CONTACTO1").setNull("CONTACTO2").setText("ESTATUS", c.dEstatus);
    q.setText("COBRAR_IMPUESTOS", "S").setText("RETIENE_IMPUESTOS", "N").setText("SUJETO_IEPS", "N");
    q.setText("GENERAR_INTERESES", "S").setText("EMITIR_EDOCTA", "S");
    q.setDouble("LIMITE_CREDITO", ids.limiteCredito);
    q.setInt("MONEDA_ID", ids.moneda).setInt("COND_PAGO_ID", ids.condPago);
    setIdOrNull(q, "TIPO_CLIENTE_ID", ids.tipoCliente);
    setIdOrNull(q, "ZONA_CLIENTE_ID", ids.zona);
    setIdOrNull(q, "COBRADOR_ID", ids.cobrador);
    setIdOrNull(q, "VENDEDOR_ID", ids.vendedor);
    q.setNull("NOTAS").setNull("CUENTA_CXC").setNull("CUENTA_ANTICIPOS").setNull("FORMATOS_EMAIL");
    q.setText("RECEPTOR_CFD", "GENERICO").setNull("NUM_PROV_CLIENTE").setNull("CAMPOS_ADDENDA");
    // Both stamps take the same moment, so a client not changed since its creation shows equal
    // times.
    q.setText("USUARIO_CREADOR", kUsuario).setDateTime("FECHA_HORA_CREACION", ahora);
    q.setText("USUARIO_ULT_MODIF", kUsuario).setDateTime("FECHA_HORA_ULT_MODIF", ahora);
    q.execute();

    insertaDireccionPrincipal(q, dm.NuevoDoctoId(), clienteId, c, ids, calle);
    return clienteId;
}

// The request's key for a client that no key named: a new client's must be free; an existing
// one's replaces the key it has (or is added).
void registraClave(TfrmDataModule& dm, db::Statement& q, const ClienteNuevo& c, int clienteId, int existente) {
    // Called only with a non-empty key that buscaCliente did not find. existente tells the cases
    // apart: 0 for a client just inserted, otherwise the id of the one found by name, which then
    // equals clienteId.
    try {
        if (existente == 0) {
            q.clear();
            q.add("SELECT CLAVE_CLIENTE_ID ");
            q.add("FROM CLAVES_CLIENTES ");
            q.add("WHERE UPPER(CLAVE_CLIENTE) = UPPER(:CLAVE_CLIENTE) ");
            q.setText("CLAVE_CLIENTE", c.dClave);
            // The catch below takes this failure too and puts its own prefix before it, and
            // NuevoCliente adds another, so the reply names all three stages. The client and its
            // address are already inserted by now; the caller's rollback removes them.
            if (q.firstInteger("CLAVE_CLIENTE_ID") > 0) fail("La clave asignada ya se encuentra en uso");
            insertaClave(dm, q, c.dClave, clienteId);
        } else {
            // If client 40 was found by name and holds key "A1", a request with key "B7" turns its
            // role 2 row into "B7". With no such row, "B7" is inserted.
            q.clear();
            q.add("SELECT CLAVE_CLIENTE_ID ");
            q.add("FROM CLAVES_CLIENTES ");
            q.add("WHERE ROL_CLAVE_CLI_ID = 2 ");
            q.add("AND CLIENTE_ID = :CLIENTE_ID ");
            q.setInt("CLIENTE_ID", clienteId);
            if (q.firstInteger("CLAVE_CLIENTE_ID") < 1) {
                insertaClave(dm, q, c.dClave, clienteId);
            } else {
                q.clear();
                q.add("UPDATE CLAVES_CLIENTES ");
                q.add("SET CLAVE_CLIENTE = :CLAVE_CLIENTE ");
                q.add("WHERE (CLIENTE_ID = :CLIENTE_ID) ");
                q.add("AND (ROL_CLAVE_CLI_ID = 2) ");
                q.setText("CLAVE_CLIENTE", c.dClave).setInt("CLIENTE_ID", clienteId);
                q.execute();
            }
        }
    } catch (const std::exception& e) {
        fail(std::string("Error al agregar la clave del cliente: \r") + e.what());
    }
}

}  // namespace

// Returns the client's id with Error empty, or 0 with Error set. It expects an active transaction
// and leaves it open either way.
int TfrmDataModule::NuevoCliente(const ClienteNuevo& c, std::string& Error) {
    Error.clear();
    try {
        // Writers of clients and of the places they name take turns until their transaction
        // ends, so that two requests with one key (or one new city) never both find nothing
        // and both insert.
        erp::lockRow(trTrans(), "CLIENTES");
        const std::string calle = textoCalle(c);
        auto& q = IBQuery();

        const ClienteExistente encontrado = buscaCliente(q, c);
        const int existente = encontrado.id();

        // Taken once, so that all the stamps bound for this client agree.
        const text::DateTime ahora = text::now();
        Catalogos ids;
        // Places and catalogues come before the client because its rows store their ids. A country
        // created here remains in the transaction even if a later lookup refuses the client, which
        // is one more reason for the caller to roll back.
        leeLugares(*this, q, c, ids);
        leeCatalogos(q, c, ids);

        int clienteId = existente;
        if (existente != 0) {
            actualizaCliente(*this, q, existente, c, ids, calle, ahora);
        } else {
            clienteId = insertaCliente(*this, q, c, ids, calle, ahora);
        }

        // A key that found the client is already registered and needs no write. Registration comes
        // after the insert because the key row carries the client's id.
        if (!c.dClave.empty() && encontrado.porClave == 0) registraClave(*this, q, c, clienteId, existente);
        Error.clear();
        return clienteId;
    } catch (const std::exception& e) {
        // A lock conflict: Firebird's message says "deadlock", in small letters.
        const std::string message = e.what();
        // The message is lowered before the search, so the word is recognised in capitals as well.
        // A lock conflict replaces the whole message with a request to try later; other failures
        // keep their reason.
        Error = text::lower(message).find("deadlock") != std::string::npos
                    ? "Red saturada, por favor inténtelo más tarde."
                    : "Error al generar el cliente: \r" + message;
        // With 0 saveClient skips the free fields, and the non-empty Error makes saveClients roll
        // back.
        return 0;
    }
}

}  // namespace data
