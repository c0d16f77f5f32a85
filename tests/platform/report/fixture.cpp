/*
 * Supplies the report tests with a small sales database and with helpers that read finished PDFs
 * back. The database is built in a scratch folder the first time its path is asked for, and later
 * calls reuse the same file through connections of their own. PDFs are written to numbered files
 * in that folder and handed to command-line tools, whose output becomes the text, page count or QR
 * content that a test compares. Those tools must be on the path, and some folders come from
 * environment variables.
 */
#include "fixture.h"

#include "support/test_database.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <stdexcept>

namespace reporttest {
namespace {

// One statement per entry, run in this order: the procedures come last because they read the
// tables above. Neighbouring literals join, so the comma is what ends a statement. The procedures
// are simplified: LINEAS_DOCTO reads DOCTOS_VE_DET whatever SISTEMA says, and
// CALC_TOTALES_DOCTO_VE returns zero for discounts, freight, other charges and retentions.
const char* const kSchema[] = {
    "CREATE TABLE DATOS_EMPRESA (DATOS_EMPRESA_ID INTEGER NOT NULL PRIMARY KEY, NOMBRE VARCHAR(200), RFC VARCHAR(18),"
    " CALLE VARCHAR(430), CIUDAD VARCHAR(50), ESTADO VARCHAR(50), CODIGO_POSTAL VARCHAR(10), REGIMEN_FISCAL "
    "VARCHAR(200))",
    "CREATE TABLE CLIENTES (CLIENTE_ID INTEGER NOT NULL PRIMARY KEY, NOMBRE VARCHAR(200) NOT NULL)",
    "CREATE TABLE DIRS_CLIENTES (DIR_CLI_ID INTEGER NOT NULL PRIMARY KEY, CLIENTE_ID INTEGER NOT NULL, CALLE "
    "VARCHAR(430),"
    " CODIGO_POSTAL VARCHAR(10), RFC_CURP VARCHAR(18), ES_DIR_PPAL CHAR(1) DEFAULT 'N')",
    "CREATE TABLE ARTICULOS (ARTICULO_ID INTEGER NOT NULL PRIMARY KEY, NOMBRE VARCHAR(100) NOT NULL, UNIDAD_VENTA "
    "VARCHAR(20))",
    "CREATE TABLE DOCTOS_VE (DOCTO_VE_ID INTEGER NOT NULL PRIMARY KEY, TIPO_DOCTO CHAR(1) NOT NULL, FOLIO VARCHAR(9) "
    "NOT NULL,"
    " FECHA DATE NOT NULL, CLIENTE_ID INTEGER NOT NULL, DIR_CLI_ID INTEGER, DESCRIPCION VARCHAR(200),"
    " IMPORTE_NETO NUMERIC(15,2) DEFAULT 0, TOTAL_IMPUESTOS NUMERIC(15,2) DEFAULT 0)",
    "CREATE TABLE DOCTOS_VE_DET (DOCTO_VE_DET_ID INTEGER NOT NULL PRIMARY KEY, DOCTO_VE_ID INTEGER NOT NULL,"
    " CLAVE_ARTICULO VARCHAR(20), ARTICULO_ID INTEGER NOT NULL, UNIDADES NUMERIC(18,5), PRECIO_UNITARIO NUMERIC(18,6),"
    " PCTJE_DSCTO NUMERIC(9,6) DEFAULT 0, PRECIO_TOTAL_NETO NUMERIC(15,2), POSICION INTEGER)",
    "CREATE TABLE DOCTOS_PV (DOCTO_PV_ID INTEGER NOT NULL PRIMARY KEY, TIPO_DOCTO CHAR(1) NOT NULL, FOLIO VARCHAR(9) "
    "NOT NULL,"
    " FECHA DATE NOT NULL, CLIENTE_ID INTEGER NOT NULL, DIR_CLI_ID INTEGER, DESCRIPCION VARCHAR(200),"
    " IMPORTE_NETO NUMERIC(15,2) DEFAULT 0, TOTAL_IMPUESTOS NUMERIC(15,2) DEFAULT 0)",
    "CREATE TABLE DOCTOS_PV_DET (DOCTO_PV_DET_ID INTEGER NOT NULL PRIMARY KEY, DOCTO_PV_ID INTEGER NOT NULL,"
    " CLAVE_ARTICULO VARCHAR(20), ARTICULO_ID INTEGER NOT NULL, UNIDADES NUMERIC(18,5), PRECIO_UNITARIO NUMERIC(18,6),"
    " PCTJE_DSCTO NUMERIC(9,6) DEFAULT 0, PRECIO_TOTAL_NETO NUMERIC(15,2), POSICION INTEGER)",
    "CREATE TABLE DOCTOS_CC (DOCTO_CC_ID INTEGER NOT NULL PRIMARY KEY, FOLIO VARCHAR(9), FECHA DATE NOT NULL,"
    " CLIENTE_ID INTEGER NOT NULL, DESCRIPCION VARCHAR(200))",
    "CREATE TABLE IMPORTES_DOCTOS_CC (IMPTE_DOCTO_CC_ID INTEGER NOT NULL PRIMARY KEY, DOCTO_CC_ID INTEGER NOT NULL,"
    " DOCTO_CC_ACR_ID INTEGER, IMPORTE NUMERIC(15,2), IMPUESTO NUMERIC(15,2))",
    "CREATE TABLE IMAGENES (ID INTEGER NOT NULL PRIMARY KEY, IMAGEN BLOB SUB_TYPE BINARY)",
    // Stand-ins of the ERP's line and totals procedures that the remissions read, on these tables.
    "CREATE PROCEDURE LINEAS_DOCTO (SISTEMA CHAR(2), DOCTO_ID INTEGER) RETURNS (DET_ID INTEGER, ARTICULO_ID INTEGER,"
    " UNIDADES NUMERIC(18,5), PRECIO_UNITARIO NUMERIC(18,6), PCTJE_DSCTO NUMERIC(9,6)) AS BEGIN"
    " FOR SELECT DOCTO_VE_DET_ID, ARTICULO_ID, UNIDADES, PRECIO_UNITARIO, PCTJE_DSCTO FROM DOCTOS_VE_DET"
    " WHERE DOCTO_VE_ID = :DOCTO_ID ORDER BY POSICION INTO :DET_ID, :ARTICULO_ID, :UNIDADES, :PRECIO_UNITARIO, "
    ":PCTJE_DSCTO"
    " DO SUSPEND; END",
    "CREATE PROCEDURE IMPORTE_RENGLON (UNIDADES NUMERIC(18,5), PRECIO_UNITARIO NUMERIC(18,6), PCTJE_DSCTO NUMERIC(9,6))"
    " RETURNS (IMPORTE NUMERIC(15,2), DSCTO NUMERIC(15,2)) AS BEGIN IMPORTE = ROUND(UNIDADES * PRECIO_UNITARIO, 2);"
    " DSCTO = ROUND(IMPORTE * PCTJE_DSCTO / 100, 2); SUSPEND; END",
    "CREATE PROCEDURE CALC_TOTALES_DOCTO_VE (DOCTO_VE_ID INTEGER, SOLO_LECTURA CHAR(1)) RETURNS (SUBTOTAL "
    "NUMERIC(15,2),"
    " DSCTO_ARTS NUMERIC(15,2), DSCTO_EXTRA_IMPORTE NUMERIC(15,2), IMPORTE_NETO NUMERIC(15,2), FLETES NUMERIC(15,2),"
    " OTROS_CARGOS NUMERIC(15,2), TOTAL_IMPUESTOS NUMERIC(15,2), TOTAL_RETENCIONES NUMERIC(15,2),"
    " TOTAL_A_PAGAR NUMERIC(15,2)) AS BEGIN SELECT IMPORTE_NETO, 0, 0, IMPORTE_NETO, 0, 0, TOTAL_IMPUESTOS, 0,"
    " IMPORTE_NETO + TOTAL_IMPUESTOS FROM DOCTOS_VE WHERE DOCTO_VE_ID = :DOCTO_VE_ID INTO :SUBTOTAL, :DSCTO_ARTS,"
    " :DSCTO_EXTRA_IMPORTE, :IMPORTE_NETO, :FLETES, :OTROS_CARGOS, :TOTAL_IMPUESTOS, :TOTAL_RETENCIONES, "
    ":TOTAL_A_PAGAR;"
    " SUSPEND; END",
};

const char* const kData[] = {
    "INSERT INTO DATOS_EMPRESA VALUES (1, 'Comercializadora Zenqo SA de CV', 'CZE010101AB1', 'Av. Reforma 100',"
    " 'Monterrey', 'Nuevo León', '64000', 'General de Ley Personas Morales')",
    "INSERT INTO CLIENTES VALUES (1, 'Ferretería La Única')",
    "INSERT INTO DIRS_CLIENTES VALUES (1, 1, 'Calle Hidalgo 25, Centro', '64010', 'FUN980101XY2', 'S')",
    "INSERT INTO ARTICULOS VALUES (1, 'Tornillo hexagonal 1/4', 'PZA')",
    "INSERT INTO ARTICULOS VALUES (2, 'Taladro inalámbrico 18V', 'PZA')",
    "INSERT INTO ARTICULOS VALUES (3, 'Cable eléctrico calibre 12', 'MTS')",
    "INSERT INTO DOCTOS_VE VALUES (101, 'F', 'A00000042', '2024-03-15', 1, 1, 'Factura de prueba', 1650.00, 264.00)",
    "INSERT INTO DOCTOS_VE_DET VALUES (1, 101, 'TOR-14', 1, 100, 2.5, 0, 250.00, 1)",
    "INSERT INTO DOCTOS_VE_DET VALUES (2, 101, 'TAL-18', 2, 1, 1200, 0, 1200.00, 2)",
    "INSERT INTO DOCTOS_VE_DET VALUES (3, 101, 'CAB-12', 3, 20, 10, 0, 200.00, 3)",
    "INSERT INTO DOCTOS_VE VALUES (102, 'F', 'A00000043', '2024-03-16', 1, 1, 'Factura larga', 600.00, 96.00)",
    "INSERT INTO DOCTOS_VE VALUES (103, 'R', 'R00000007', '2024-03-17', 1, 1, 'Remision', 1450.00, 0)",
    "INSERT INTO DOCTOS_VE_DET VALUES (200, 103, 'TOR-14', 1, 100, 2.5, 0, 250.00, 1)",
    "INSERT INTO DOCTOS_VE_DET VALUES (201, 103, 'TAL-18', 2, 1, 1200, 0, 1200.00, 2)",
    "INSERT INTO DOCTOS_VE VALUES (104, 'D', 'NC0000003', '2024-03-18', 1, 1, 'Credito', 200.00, 32.00)",
    "INSERT INTO DOCTOS_VE_DET VALUES (210, 104, 'CAB-12', 3, 20, 10, 0, 200.00, 1)",
    "INSERT INTO DOCTOS_PV VALUES (201, 'F', 'PV0000011', '2024-04-01', 1, 1, 'Venta mostrador', 1210.00, 193.60)",
    "INSERT INTO DOCTOS_PV_DET VALUES (1, 201, 'TAL-18', 2, 1, 1200, 0, 1200.00, 1)",
    "INSERT INTO DOCTOS_PV_DET VALUES (2, 201, 'CAB-12', 3, 1, 10, 0, 10.00, 2)",
    "INSERT INTO DOCTOS_PV VALUES (202, 'C', 'PVC000002', '2024-04-02', 1, 1, 'Devolucion', 10.00, 1.60)",
    "INSERT INTO DOCTOS_PV_DET VALUES (3, 202, 'CAB-12', 3, 1, 10, 0, 10.00, 1)",
    "INSERT INTO DOCTOS_CC VALUES (300, 'A00000042', '2024-03-15', 1, 'Cargo factura')",
    "INSERT INTO DOCTOS_CC VALUES (302, 'A00000043', '2024-03-16', 1, 'Cargo factura')",
    "INSERT INTO DOCTOS_CC VALUES (301, 'P00000005', '2024-04-10', 1, 'Cobro')",
    "INSERT INTO IMPORTES_DOCTOS_CC VALUES (1, 301, 300, 1000.00, 160.00)",
    "INSERT INTO IMPORTES_DOCTOS_CC VALUES (2, 301, 302, 500.00, 80.00)",
};

// Each statement gets a transaction of its own and is committed at once, so a table exists for
// good before a later statement uses it.
void execute(db::Connection& cn, const std::string& sql) {
    db::Transaction tr(cn);
    tr.start();
    db::Statement q(tr);
    q.sql(sql).execute();
    tr.commit();
}

// A variable that is set but empty is refused like a missing one; otherwise the paths built from
// it would silently start at the root.
std::string env(const char* name) {
    const char* v = std::getenv(name);
    if (!v || !*v) throw std::runtime_error(std::string(name) + " is not set");
    return v;
}

}  // namespace

// The folder is made on the first call and lives until the program ends, so the returned reference
// stays valid throughout the tests.
const std::string& scratchFolder() {
    static zq::test::TempDir scratch("test_platform_report");
    return scratch.path();
}

const std::string& databasePath() {
    // A local static runs this block once, even when several threads ask at the same time. If it
    // throws, nothing is stored and the next call runs it again.
    static const std::string path = [] {
        std::string p = scratchFolder() + "/REPORT.FDB";
        db::Connection cn =
            db::Connection::create({.database = p, .user = "SYSDBA", .password = "", .charset = "UTF8"}, "UTF8");
        // The tables are committed one by one here, before the single transaction below fills
        // them.
        for (const char* sql : kSchema) execute(cn, sql);
        db::Transaction tr(cn);
        tr.start();
        for (const char* sql : kData) db::Statement(tr).sql(sql).execute();
        // The long invoice: sixty lines, more than one page holds.
        for (int i = 1; i <= 60; ++i) {
            db::Statement q(tr);
            // Ids run from 1001 to 1060, clear of the line ids 1 to 210 in kData, since both share
            // one primary key. Sixty lines of 10.00 give the 600.00 in the header of invoice 102.
            q.sql("INSERT INTO DOCTOS_VE_DET VALUES (:ID, 102, :CLAVE, 1, 1, 10, 0, 10.00, :POS)");
            q.setInt("ID", 1000 + i).setText("CLAVE", "REN-" + std::to_string(i)).setInt("POS", i);
            q.execute();
        }
        tr.commit();
        return p;
    }();
    return path;
}

// Returns a new connection on each call. The first call may also build the database, through
// databasePath().
db::Connection connect() {
    return db::Connection::attach({.database = databasePath(), .user = "SYSDBA", .password = "", .charset = "UTF8"});
}

std::string templatesDir() { return env("ZQ_SOURCE_DIR") + "/templates"; }
// "" when the build was given no samples folder.
std::string samplesDir() {
    // Unlike in env(), a missing variable is no error here. The null must still be caught, because
    // a std::string cannot be built from it.
    const char* v = std::getenv("ZQ_FR3_SAMPLES_DIR");
    return v ? v : "";
}
std::string reportCheckTool() { return env("ZQ_BINARY_DIR") + "/tools/report-check/report-check"; }

// The result points into the template's model, so it must not outlive t. It is null when no query
// has that name, and the first match wins.
const report::detail::Query* findQuery(const report::Template& t, const std::string& name) {
    for (const auto& q : t.model().queries)
        if (q.name == name) return &q;
    return nullptr;
}

std::string writeTemp(const std::string& name, const std::string& bytes) {
    const std::string path = scratchFolder() + "/" + name;
    // Binary mode keeps the bytes as they are, and an existing file of the same name is replaced.
    // The stream closes on return, so the file is complete before the caller uses its path.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return path;
}

// Collects standard output only; a caller that also wants error text adds 2>&1 to the command. A
// non-zero exit does not throw, it is only reported through status, which may be null.
std::string run(const std::string& command, int* status) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (!p) throw std::runtime_error("cannot run " + command);
    char buf[4096];
    // Appending by count keeps zero bytes in the output, and a read of 0 ends the loop.
    for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    const int rc = pclose(p);
    // The exit code counts only if the command ended by itself; one killed by a signal gives -1.
    if (status) *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    return out;
}

namespace {
std::string tempPdf(const std::string& pdf) {
    // The counter gives each PDF a name of its own, out1.pdf, out2.pdf and so on, so files of
    // parallel callers do not overwrite each other. The lock covers both the count and the write.
    static std::mutex m;
    static int counter = 0;
    std::lock_guard<std::mutex> lock(m);
    return writeTemp("out" + std::to_string(++counter) + ".pdf", pdf);
}
}  // namespace

// The "-" sends the text to standard output, and -layout keeps columns side by side as on the
// page. Error text is mixed in, so a failing tool shows up in the test's comparison.
std::string pdfText(const std::string& pdf) { return run("pdftotext -layout '" + tempPdf(pdf) + "' - 2>&1"); }

int pdfPages(const std::string& pdf) {
    const std::string info = run("pdfinfo '" + tempPdf(pdf) + "' 2>&1");
    const size_t p = info.find("Pages:");
    // Without a page line, as when the tool fails, the result is -1, which no real document has.
    if (p == std::string::npos) return -1;
    // The offset 6 is the length of "Pages:", and atoi skips the blanks before the number.
    return std::atoi(info.c_str() + p + 6);
}

std::string qrText(const std::string& pdf) {
    const std::string path = tempPdf(pdf);
    // Cuts the four characters of ".pdf", since pdftoppm adds ".png" to the name itself: out7.pdf
    // becomes out7.png.
    const std::string png = path.substr(0, path.size() - 4);
    // Only the first page is drawn, so a code on a later page is not found. With -singlefile the
    // name gets no page number, which the next command relies on.
    run("pdftoppm -r 200 -png -f 1 -l 1 -singlefile '" + path + "' '" + png + "'");
    // With --raw the content comes without the name of the code type. Error text is dropped, so a
    // page with no code gives an empty string, and the loop below removes the line end the tool
    // adds.
    std::string out = run("zbarimg --raw -q '" + png + ".png' 2>/dev/null");
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

}  // namespace reporttest
