/*
 * Saves and reads the portal's settings row and gathers the lists its screen offers. Every
 * operation borrows the module's shared IBQuery, clears it, and closes what it opened before the
 * query is used again, so none may be called while a caller still walks a result on IBQuery. The
 * one nested lookup, a warehouse's branch, therefore runs on IBQuery1. Saving addresses the row
 * the form names, while the readers look at row 1.
 */
#include "data/portal_config.h"

#include <stdexcept>

#include "platform/text/strings.h"

namespace data {
namespace {

// Whether a client must carry an RFC: "S" or "N", blanks around them aside.
bool isRfcFlag(std::string_view value) {
    // The match is exact once trimmed: " S " passes, while "s" and an empty text do not.
    std::string flag = text::trim(value);
    return flag == "N" || flag == "S";
}

}  // namespace

// Builds either an UPDATE or an INSERT and then binds both through one block. The UPDATE leaves
// out columns whose stored value must survive, so the optional parameters are bound only where the
// statement has them.
void saveConfiguration(TfrmDataModule& dm, const ConfigurationForm& form) {
    auto& q = dm.IBQuery();
    q.clear();
    q.add("SELECT FIRST 1 CONFIG_ID FROM ZQVXQWEB_CONFIG ");
    q.open();
    bool exists = !q.eof();
    q.close();

    const std::string& rfc = form.rfcClientesObligatorio;
    bool rfcGiven = isRfcFlag(rfc);
    bool keepPassword = form.passMail.empty();
    q.clear();
    if (exists) {
        q.add("UPDATE ZQVXQWEB_CONFIG ");
        q.add("SET ALMACEN_ID = :ALMACEN_ID, ");
        q.add("SERIE = :SERIE, ");
        q.add("SERIE_COT = :SERIE_COT, ");
        q.add("EXISTENCIAS = :EXISTENCIAS, ");
        q.add("SMTP_MAIL = :SMTP_MAIL, ");
        q.add("MAIL = :MAIL, ");
        // Leaving the column out is what keeps the stored password; binding the empty text would
        // erase it.
        if (!keepPassword) q.add("PASS_MAIL = :PASS_MAIL, ");
        if (rfcGiven) q.add("RFC_CLIENTES_OBLIGATORIO = :RFC_CLIENTES_OBLIGATORIO, ");
        // This column is unconditional and comes last, without a comma, so the SET list stays
        // valid whichever optional columns above are left out.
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
    q.setInt("CONFIG_ID", form.configId);
    q.setInt("ALMACEN_ID", form.almacenId);
    q.setText("SERIE", form.serie);
    q.setText("SERIE_COT", form.serieCot);
    q.setText("EXISTENCIAS", form.existencias);
    q.setText("SMTP_MAIL", form.smtpMail);
    q.setText("MAIL", form.mail);
    // Absent only from an UPDATE that keeps the password; an INSERT names it and stores the empty
    // text. Likewise the "S" used below for a flag not given can only reach an INSERT, since an
    // UPDATE has that parameter only when the flag is valid.
    if (q.hasParam("PASS_MAIL")) q.setText("PASS_MAIL", form.passMail);
    q.setText("FACTOR_VENTAS", form.factorVentas);
    // The flag is stored without the blanks it may come with: the column holds one letter.
    if (q.hasParam("RFC_CLIENTES_OBLIGATORIO"))
        q.setText("RFC_CLIENTES_OBLIGATORIO", rfcGiven ? text::trim(rfc) : std::string("S"));
    q.execute();
}

Configuration configuration(TfrmDataModule& dm) {
    auto& q = dm.IBQuery();
    q.clear();
    q.add("SELECT A.CONFIG_ID, A.COLOR_BARRA, A.COLOR_TITULOS, A.COLOR_LETRA, A.COLOR_FONDO, A.ALMACEN_ID, ");
    q.add("A.SERIE, A.SMTP_MAIL, A.MAIL, A.PASS_MAIL, A.SERIE_COT, A.EXISTENCIAS, B.NOMBRE NOMBRE_ALMACEN, ");
    q.add("A.RFC_CLIENTES_OBLIGATORIO, A.FACTOR_VENTAS ");
    q.add("FROM ZQVXQWEB_CONFIG A ");
    q.add("LEFT JOIN ALMACENES B ON (A.ALMACEN_ID = B.ALMACEN_ID) ");
    q.add("WHERE CONFIG_ID = 1 ");
    q.open();
    // Checks for the end of the result on each call, so a missing row gives empty texts instead of
    // a field read. It reads the open query and must not be called after the close below.
    auto column = [&](std::string_view name) { return q.eof() ? std::string() : q.field(name).asString(); };
    Configuration config{.colorBarra = column("COLOR_BARRA"),
                         .colorTitulos = column("COLOR_TITULOS"),
                         .colorLetra = column("COLOR_LETRA"),
                         .colorFondo = column("COLOR_FONDO"),
                         .almacenId = column("ALMACEN_ID"),
                         .nombreAlmacen = column("NOMBRE_ALMACEN"),
                         .serie = column("SERIE"),
                         .serieCot = column("SERIE_COT"),
                         .existencias = column("EXISTENCIAS"),
                         .smtpMail = column("SMTP_MAIL"),
                         .mail = column("MAIL"),
                         .rfcClientesObligatorio = column("RFC_CLIENTES_OBLIGATORIO")};
    q.close();
    const std::string& rfc = config.rfcClientesObligatorio;
    // rfc refers to the very field assigned here; the right side is built as a separate string
    // first, so the old value is read before it is replaced.
    config.rfcClientesObligatorio = isRfcFlag(rfc) ? text::trim(rfc) : std::string("N");
    return config;
}

bool rfcClientesObligatorio(TfrmDataModule& dm) {
    auto& q = dm.IBQuery();
    q.clear();
    q.add("SELECT A.RFC_CLIENTES_OBLIGATORIO ");
    q.add("FROM ZQVXQWEB_CONFIG A ");
    q.add("WHERE CONFIG_ID = 1 ");
    q.open();
    // A missing row becomes an empty text, which is not "N", and so the tax id is required.
    const std::string regla = q.eof() ? std::string() : text::trim(q.field("RFC_CLIENTES_OBLIGATORIO").asString());
    q.close();
    return regla != "N";
}

namespace {

// The warehouse's branch, looked up on IBQuery1 while IBQuery walks the warehouses.
void readBranch(TfrmDataModule& dm, ConfigurationWarehouse& almacen) {
    auto& q = dm.IBQuery1();
    q.clear();
    q.add("SELECT A.SUCURSAL_ID, B.ELEMENTO_ID, S.NOMBRE SUCURSAL, C.NOMBRE almacen ");
    q.add("  FROM SUCURSALES_CATALOGOS A ");
    q.add("  JOIN SUCURSALES_CATALOGOS_DET B ON (B.SUCURSAL_CATALOGO_ID = A.SUCURSAL_CATALOGO_ID) ");
    q.add("  LEFT JOIN SUCURSALES S ON (A.SUCURSAL_ID = S.SUCURSAL_ID) ");
    q.add("  LEFT JOIN ALMACENES C ON (B.ELEMENTO_ID = C.ALMACEN_ID) ");
    q.add("  WHERE A.NOM_TABLA = 'ALMACENES' ");
    q.add("  AND B.ELEMENTO_ID = :V_ALMACEN_ID ");
    q.setInt("V_ALMACEN_ID", almacen.almacenId);
    q.open();
    if (!q.eof()) {
        almacen.sucursal = q.field("SUCURSAL").asString();
        almacen.sucursalId = q.field("SUCURSAL_ID").asString();
    }
    q.close();

    // The test is on the name, not the id. If the catalogue gave id 5 but an empty name, a head
    // office found here replaces both; if none is found, id 5 stays and is used below.
    if (almacen.sucursal.empty()) {
        q.clear();
        q.add("SELECT SUCURSAL_ID, NOMBRE FROM SUCURSALES WHERE ES_MATRIZ = 'True' ");
        q.open();
        if (!q.eof()) {
            almacen.sucursal = q.field("NOMBRE").asString();
            almacen.sucursalId = q.field("SUCURSAL_ID").asString();
        }
        q.close();
    }

    if (!almacen.sucursalId.empty()) {
        int sucursalId = 0;
        // The id travels as text and must be a whole number to be bound; anything else ends the
        // whole list request with this message.
        if (!text::parseInt(almacen.sucursalId, sucursalId))
            throw std::invalid_argument("'" + almacen.sucursalId + "' is not a valid integer value");
        q.clear();
        q.add("SELECT FIRST 1 CONJUNTO_SUCURSALES_ID ");
        q.add("FROM CONJUNTOS_SUCURSALES_DET ");
        q.add("WHERE SUCURSAL_ID = :SUCURSAL_ID ");
        q.setInt("SUCURSAL_ID", sucursalId);
        q.open();
        std::string conjunto = q.eof() ? std::string() : text::trim(q.field("CONJUNTO_SUCURSALES_ID").asString());
        // Assigned only when there is a value, so that the field's initial "0" remains for a
        // branch in no set.
        if (!conjunto.empty()) almacen.conjuntoId = conjunto;
        q.close();
    }
}

// The series of the document type `tipoDocto` ("P" or "C").
std::vector<ConfigurationSeries> readSeries(TfrmDataModule& dm, std::string_view tipoDocto) {
    // tipoDocto becomes part of the SQL text instead of a parameter, so it must be a constant of
    // the code; the calls below pass "P" and "C".
    std::vector<ConfigurationSeries> series;
    auto& q = dm.IBQuery();
    q.clear();
    q.add("SELECT SERIE, CONSECUTIVO FROM FOLIOS_VENTAS WHERE TIPO_DOCTO = '" + std::string(tipoDocto) + "' ");
    q.add("ORDER BY SERIE ");
    for (q.open(); !q.eof(); q.next())
        series.push_back({.serie = q.field("SERIE").asString(), .consecutivo = q.field("CONSECUTIVO").asInt()});
    q.close();
    return series;
}

}  // namespace

ConfigurationLists configurationLists(TfrmDataModule& dm) {
    ConfigurationLists lists;
    auto& q = dm.IBQuery();
    q.clear();
    q.add("SELECT ALMACEN_ID, NOMBRE FROM ALMACENES ");
    q.add("ORDER BY NOMBRE ");
    for (q.open(); !q.eof(); q.next()) {
        // The reference points into the vector and holds for this pass only: the next emplace_back
        // may move the elements.
        ConfigurationWarehouse& almacen = lists.almacenes.emplace_back();
        almacen.almacenId = q.field("ALMACEN_ID").asInt();
        almacen.nombre = q.field("NOMBRE").asString();
        readBranch(dm, almacen);
    }
    q.close();

    // readSeries clears and reopens IBQuery, so it can run only now that the warehouse walk is
    // closed.
    lists.seriesPedido = readSeries(dm, "P");
    lists.seriesCotizacion = readSeries(dm, "C");
    return lists;
}

}  // namespace data
