// The database made from db/: every object, column and statement the service relies on, the
// character sets of its attachments, the rows it refuses, the keys it assigns, and db/create.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "company_test.h"

namespace {

// Runs a query that offers a column called NAME and gathers its values in a set, so that the
// callers can look names up whatever their order.
std::set<std::string> names(db::Connection& cn, const char* sql) {
    db::Transaction tr(cn);
    tr.start();
    db::Statement q(tr);
    q.sql(sql);
    std::set<std::string> result;
    for (q.open(); !q.eof(); q.next()) {
        std::string name = q.field("NAME").asString();
        // Firebird keeps the names of its system tables padded with blanks. Cutting them lets a
        // name equal the unpadded word of a list; a name of blanks alone becomes empty, as npos +
        // 1 is 0.
        name.erase(name.find_last_not_of(' ') + 1);
        result.insert(name);
    }
    return result;
}

// The lines of a file of the source tree, without blank lines and those starting with COMMENT.
std::vector<std::string> listedLines(const std::string& relative, const std::string& comment) {
    // ZQ_SOURCE_DIR must be set in the environment, since a std::string cannot be built from a
    // null pointer.
    std::ifstream file(std::string(std::getenv("ZQ_SOURCE_DIR")) + "/" + relative);
    // A file that does not open is reported but does not stop the test: the result is then empty,
    // and the callers' checks on the number of lines fail as well.
    EXPECT_TRUE(file) << relative;
    std::vector<std::string> lines;
    // rfind with position 0 looks at the start of the line only. A comment mark after a blank, or
    // behind other words, leaves the line in the list.
    for (std::string line; std::getline(file, line);)
        if (!line.empty() && line.rfind(comment, 0) != 0) lines.push_back(line);
    return lines;
}

class SchemaTest : public dbtest::CompanyTest {};

// The check runs one way: what the list names must exist, while an object of the database that the
// list leaves out goes unnoticed.
TEST_F(SchemaTest, OffersEveryListedTableAndProcedure) {
    // The system flag may be NULL, which COALESCE counts as 0, so that such objects are taken for
    // the database's own and not for Firebird's.
    std::set<std::string> tables =
        names(cn(), "SELECT RDB$RELATION_NAME NAME FROM RDB$RELATIONS WHERE COALESCE(RDB$SYSTEM_FLAG, 0) = 0");
    std::set<std::string> procedures =
        names(cn(), "SELECT RDB$PROCEDURE_NAME NAME FROM RDB$PROCEDURES WHERE COALESCE(RDB$SYSTEM_FLAG, 0) = 0");

    std::vector<std::string> listed = listedLines("db/objects.txt", "#");
    for (const std::string& line : listed) {
        std::istringstream fields(line);
        std::string kind, name;
        fields >> kind >> name;
        // The googletest macros are written to stand without braces before an else, so each else
        // here still belongs to the comparison of kind.
        if (kind == "table") EXPECT_TRUE(tables.count(name)) << "missing table " << name;
        else if (kind == "procedure") EXPECT_TRUE(procedures.count(name)) << "missing procedure " << name;
        else ADD_FAILURE() << "bad line in db/objects.txt: " << line;
    }
    // A list that is empty or cut short would pass the loop without checking much, so a floor is
    // set on its length.
    EXPECT_GT(listed.size(), 150u);
}

// The type of a column or parameter in the words of db/columns.txt; a text's length apart.
std::string typeOf(int type, int scale, int subType) {
    // The codes are those of RDB$FIELD_TYPE. Storage sizes of one kind share a word, so a list
    // need not tell a small integer from a large one.
    switch (type) {
        case 7:
        case 8:
        // Firebird stores the scale as a negative power of ten: scale -2 gives "decimal(2)" and
        // scale 0 gives "integer". The precision is not told, so two columns with two decimals but
        // different widths read the same.
        case 16: return scale < 0 ? "decimal(" + std::to_string(-scale) + ")" : "integer";
        case 10:
        case 27: return "float";
        case 12: return "date";
        case 13: return "time";
        case 35: return "timestamp";
        case 14:
        case 37: return "text";
        case 23: return "boolean";
        case 261: return subType == 1 ? "textblob" : "blob";
        // This text holds a blank, which a type read from the list with >> cannot, so a column of
        // an unforeseen type fails its comparison and shows its code.
        default: return "type " + std::to_string(type);
    }
}

// What the database has under one key. The type of a text is plain "text" here; its size stands in
// length, so that the test can accept a wider column.
struct Offered {
    std::string type;
    int length = 0;  // characters, for texts
};

TEST_F(SchemaTest, OffersEveryListedColumnAndParameterWithItsType) {
    // "column TABLE NAME", "input PROCEDURE NAME" and "output PROCEDURE NAME" -> type.
    std::map<std::string, Offered> offered;
    // Arguments are passed by position, so for inputs it is not enough that the names exist: both
    // maps keep them per procedure in sequence, to be compared at the end.
    std::map<std::string, std::vector<std::string>> inputs, listedInputs;  // in order
    {
        db::Transaction tr(cn());
        tr.start();
        db::Statement q(tr);
        // Both halves give the same eight columns, so one loop reads columns and parameters alike.
        // The sort by owner, kind and parameter number matters: the loop appends inputs as they
        // come, and without it their declared order would be lost.
        q.sql(
            "SELECT 'column' K, TRIM(R.RDB$RELATION_NAME) O, TRIM(R.RDB$FIELD_NAME) N, F.RDB$FIELD_TYPE T, "
            "COALESCE(F.RDB$FIELD_SCALE, 0) S, COALESCE(F.RDB$FIELD_SUB_TYPE, 0) ST, "
            "COALESCE(F.RDB$CHARACTER_LENGTH, 0) L, 0 PN "
            "FROM RDB$RELATION_FIELDS R JOIN RDB$FIELDS F ON F.RDB$FIELD_NAME = R.RDB$FIELD_SOURCE "
            "WHERE COALESCE(R.RDB$SYSTEM_FLAG, 0) = 0 "
            "UNION ALL "
            "SELECT IIF(P.RDB$PARAMETER_TYPE = 0, 'input', 'output'), TRIM(P.RDB$PROCEDURE_NAME), "
            "TRIM(P.RDB$PARAMETER_NAME), F.RDB$FIELD_TYPE, COALESCE(F.RDB$FIELD_SCALE, 0), "
            "COALESCE(F.RDB$FIELD_SUB_TYPE, 0), COALESCE(F.RDB$CHARACTER_LENGTH, 0), P.RDB$PARAMETER_NUMBER "
            "FROM RDB$PROCEDURE_PARAMETERS P JOIN RDB$FIELDS F ON F.RDB$FIELD_NAME = P.RDB$FIELD_SOURCE "
            "WHERE COALESCE(P.RDB$SYSTEM_FLAG, 0) = 0 "
            "ORDER BY 2, 1, 8");
        for (q.open(); !q.eof(); q.next()) {
            std::string kind = q.field("K").asString();
            // The literals of K differ in length, and Firebird may pad the shorter one, giving
            // "input " beside "column". Untrimmed, it would spoil the key and the comparison with
            // "input" below.
            kind.erase(kind.find_last_not_of(' ') + 1);
            offered[kind + " " + q.field("O").asString() + " " + q.field("N").asString()] = {
                typeOf(q.field("T").asInt(), q.field("S").asInt(), q.field("ST").asInt()), q.field("L").asInt()};
            if (kind == "input") inputs[q.field("O").asString()].push_back(q.field("N").asString());
        }
    }
    // With nothing read from the catalogue, every good line of the list would be reported as
    // missing, so the test stops here.
    ASSERT_FALSE(offered.empty());

    std::vector<std::string> listed = listedLines("db/columns.txt", "#");
    for (const std::string& line : listed) {
        std::istringstream fields(line);
        std::string kind, owner, name, type, extra;
        fields >> kind >> owner >> name >> type;
        // A line has exactly four words. An empty type means that fewer were found, and a
        // successful read into extra means that there are more.
        if ((kind != "column" && kind != "input" && kind != "output") || type.empty() || (fields >> extra)) {
            ADD_FAILURE() << "bad line in db/columns.txt: " << line;
            continue;
        }
        // Noted before the lookup, so an input that the database lacks also shows up as a
        // difference in the order of the inputs.
        if (kind == "input") listedInputs[owner].push_back(name);
        auto found = offered.find(kind + " " + owner + " " + name);
        if (found == offered.end()) {
            ADD_FAILURE() << "missing " << kind << " " << owner << "." << name;
        } else if (found->second.type == "text") {
            // A text must hold the listed number of characters; a wider one serves as well.
            std::size_t open = type.find('(');
            EXPECT_EQ(type.substr(0, open), "text") << kind << " " << owner << "." << name;
            // For "text(40)" the bracket is at 4: the part before it is "text", and atoi reads 40
            // and stops at the closing bracket. A bare "text" asks for one character.
            int wanted = open == std::string::npos ? 1 : std::atoi(type.c_str() + open + 1);
            EXPECT_GE(found->second.length, wanted) << kind << " " << owner << "." << name;
        } else {
            // Other types must agree to the letter, decimals included: "decimal(2)" does not
            // accept a column with six decimals, nor "text" a textblob.
            EXPECT_EQ(found->second.type, type) << kind << " " << owner << "." << name;
        }
    }
    // Whole vectors are compared, so an input that the procedure has but the list omits fails too.
    // A procedure for which the list gives no inputs is not looked at.
    for (const auto& [procedure, names] : listedInputs)
        EXPECT_EQ(names, inputs[procedure]) << "the inputs of " << procedure << ", in order";
    EXPECT_GT(listed.size(), 1000u);
}

// Each statement of tests/db/statements.sql runs with its parameters NULL. A missing table,
// column or procedure, or a call with the wrong number of arguments, is a "Dynamic SQL Error"
// of the prepare; a literal of the statement that its column's type cannot take is a
// conversion error or a truncation. What the NULLs themselves cause (a NOT NULL column, a
// foreign key) is not the question here.
constexpr std::intptr_t conversionError = 335544334;  // conversion error from string
constexpr std::intptr_t arithmeticError = 335544321;  // numeric overflow or string truncation

TEST_F(SchemaTest, EveryStatementOfTheServiceCompiles) {
    // Each line is run as a statement of its own, so a statement of that file cannot be spread
    // over several lines.
    std::vector<std::string> statements = listedLines("tests/db/statements.sql", "--");
    // All statements share one transaction, rolled back at the end, so that those that do change
    // rows leave nothing behind. Firebird undoes a failed statement alone, and the loop can go on
    // in the same transaction.
    db::Transaction tr(cn());
    tr.start();
    for (const std::string& sql : statements) {
        db::Statement q(tr);
        try {
            q.sql(sql);
            q.open();
        } catch (const db::Error& e) {
            // An error without server codes cannot be told apart from a serious one, so it counts
            // as a failure too. The remaining ones, such as a NOT NULL or foreign key violation,
            // show that the statement was understood and got as far as its data.
            if (e.gdsCodes().empty() || e.has(db::gds::dsqlError) || e.has(conversionError) || e.has(arithmeticError))
                ADD_FAILURE() << sql << "\n" << e.what();
        }
    }
    tr.rollback();
    EXPECT_GT(statements.size(), 300u);
}

// Reads the column that the query must call V, from the first row only. Each call starts its own
// transaction, and so sees what another attachment committed before it.
std::string readOne(db::Connection& cn, const std::string& sql) {
    db::Transaction tr(cn);
    tr.start();
    db::Statement q(tr);
    q.sql(sql);
    q.open();
    // The marker keeps a query without rows apart from one whose value is empty.
    return q.eof() ? std::string("<no row>") : q.field("V").asString();
}

// The data module attaches in UTF8, the host and the engines in ISO8859_1: both must read
// what the other wrote, accents included.
TEST_F(SchemaTest, AccentedTextsCrossBetweenUtf8AndLatin1Attachments) {
    db::Connection utf8 = database().connect("UTF8");
    db::Connection latin1 = database().connect("ISO8859_1");
    {
        // The block ends the statement and its transaction before the other attachment reads;
        // without the commit, that one would still see the old name.
        db::Transaction tr(utf8);
        tr.start();
        db::Statement q(tr);
        q.sql("UPDATE CLIENTES SET NOMBRE = :NOMBRE WHERE CLIENTE_ID = 10");
        q.setText("NOMBRE", "Peñaloza Ávila, Óscar «Ñandú»");
        q.execute();
        tr.commit();
    }
    // Each accented letter is one byte here: ñ is F1, where UTF-8 has C3 B1. The literal is cut
    // after some escapes because a hexadecimal escape takes every hex digit that follows:
    // unbroken, \xF1 would swallow the "a" of "aloza".
    EXPECT_EQ(readOne(latin1, "SELECT NOMBRE V FROM CLIENTES WHERE CLIENTE_ID = 10"),
              "Pe\xF1"
              "aloza \xC1vila, \xD3scar \xAB\xD1"
              "and\xFA\xBB");
    {
        // The same crossing the other way: single bytes go in through the ISO8859_1 attachment and
        // must come out as UTF-8 sequences.
        db::Transaction tr(latin1);
        tr.start();
        db::Statement q(tr);
        q.sql("UPDATE ARTICULOS SET NOMBRE = :NOMBRE WHERE ARTICULO_ID = 1001");
        q.setText("NOMBRE",
                  "Cuaderno de caligraf\xED"
                  "a \xD1"
                  "o\xF1"
                  "o");
        q.execute();
        tr.commit();
    }
    EXPECT_EQ(readOne(utf8, "SELECT NOMBRE V FROM ARTICULOS WHERE ARTICULO_ID = 1001"), "Cuaderno de caligrafía Ñoño");
    // The demo's own texts were written through a UTF8 attachment by db/create.
    EXPECT_EQ(readOne(utf8, "SELECT NOMBRE V FROM ESTADOS WHERE ESTADO_ID = 12"), "Nuevo León");
    EXPECT_EQ(readOne(latin1, "SELECT NOMBRE V FROM ESTADOS WHERE ESTADO_ID = 12"), "Nuevo Le\xF3n");
    // A character that ISO8859_1 lacks is refused, not stored mangled.
    EXPECT_THROW(run("UPDATE CLIENTES SET NOMBRE = 'Caf\xC3\xA9 \xE2\x82\xAC' WHERE CLIENTE_ID = 10"), db::Error);
}

// Some callers rely on the database refusing a bad row: a line must name an existing
// document and article, an address an existing client.
TEST_F(SchemaTest, RefusesRowsThatNameNothing) {
    // Each row points at something that does not exist: article 0, document 999999 or client 0.
    const char* refused[] = {
        "INSERT INTO DOCTOS_VE_DET (DOCTO_VE_DET_ID, DOCTO_VE_ID, CLAVE_ARTICULO, ARTICULO_ID, UNIDADES, "
        "PRECIO_UNITARIO) "
        "VALUES (900001, 30001, 'X', 0, 1, 1)",
        "INSERT INTO DOCTOS_VE_DET (DOCTO_VE_DET_ID, DOCTO_VE_ID, CLAVE_ARTICULO, ARTICULO_ID, UNIDADES, "
        "PRECIO_UNITARIO) "
        "VALUES (900002, 999999, 'CUA-001', 1001, 1, 1)",
        "INSERT INTO DOCTOS_PV_DET (DOCTO_PV_DET_ID, DOCTO_PV_ID, CLAVE_ARTICULO, ARTICULO_ID, UNIDADES, "
        "PRECIO_UNITARIO) "
        "VALUES (900003, 32001, 'X', 0, 1, 1)",
        "INSERT INTO DIRS_CLIENTES (DIR_CLI_ID, CLIENTE_ID, NOMBRE_CONSIG) VALUES (900004, 0, 'Sin cliente')",
        "INSERT INTO DOCTOS_VE (DOCTO_VE_ID, TIPO_DOCTO, FOLIO, FECHA, CLIENTE_ID) VALUES (900005, 'P', 'P99999999', "
        "'NOW', 0)",
    };
    for (const char* sql : refused) {
        // The text of the error is needed, not just the fact that one came: a row refused for
        // another reason, such as a column that may not be NULL, would prove nothing about the
        // foreign keys.
        try {
            run(sql);
            ADD_FAILURE() << "accepted: " << sql;
        } catch (const db::Error& e) {
            EXPECT_NE(std::string(e.what()).find("FOREIGN KEY"), std::string::npos) << e.what();
        }
    }
    // The counterpart of the refusals: a line with an existing document and article is accepted.
    // Its position of -1 is replaced by the database, with 7 for document 30001 as the demo has
    // it, so the expected number depends on that document's lines.
    run("INSERT INTO DOCTOS_VE_DET (DOCTO_VE_DET_ID, DOCTO_VE_ID, CLAVE_ARTICULO, ARTICULO_ID, UNIDADES, "
        "PRECIO_UNITARIO, POSICION) VALUES (900006, 30001, 'CUA-002', 1002, 1, 1, -1)");
    EXPECT_EQ(value("SELECT POSICION FROM DOCTOS_VE_DET WHERE DOCTO_VE_DET_ID = 900006", "POSICION"), "7");
}

TEST_F(SchemaTest, RowsInsertedWithMinusOneGetKeysOfTheirOwn) {
    // Two rows of each kind are needed, since a single one could not show that the keys differ.
    for (int i = 0; i < 2; ++i) {
        run("INSERT INTO FORMAS_COBRO_DOCTOS (FORMA_COBRO_DOC_ID, NOM_TABLA_DOCTOS, DOCTO_ID, FORMA_COBRO_ID, "
            "NUM_CTA_PAGO, CLAVE_SIS_FORMA_COB, REFERENCIA, IMPORTE) "
            "VALUES (-1, 'DOCTOS_PV', 32001, 1, NULL, 'PV', 'Prueba', 10)");
        // The number in the address, usuario0 and then usuario1, keeps the two users distinct
        // while one LIKE pattern still finds both.
        run("INSERT INTO ZQVXQWEB_USUARIOS (USUARIO_ID, CLIENTE_ID, ESTATUS, PERFIL, CLAVE, EMAIL, ALMACEN_ID_USER) "
            "VALUES (-1, 4, 'A', 'B', 'x', 'usuario" +
            std::to_string(i) + "@prueba.mx', 1)");
    }
    // A row that kept its -1 is left out by the condition, and two rows with one key count once;
    // either way the result falls below 2.
    EXPECT_EQ(value("SELECT COUNT(DISTINCT FORMA_COBRO_DOC_ID) V FROM FORMAS_COBRO_DOCTOS "
                    "WHERE REFERENCIA = 'Prueba' AND FORMA_COBRO_DOC_ID > 0",
                    "V"),
              "2");
    EXPECT_EQ(value("SELECT COUNT(DISTINCT USUARIO_ID) V FROM ZQVXQWEB_USUARIOS "
                    "WHERE EMAIL LIKE 'usuario%@prueba.mx' AND USUARIO_ID > 0",
                    "V"),
              "2");
}

TEST_F(SchemaTest, IdGeneratorsNeverRepeat) {
    std::set<std::string> seen;
    for (const char* sql : {"EXECUTE PROCEDURE GEN_DOCTO_ID", "EXECUTE PROCEDURE GEN_DOCTO_ID",
                            "EXECUTE PROCEDURE GEN_CATALOGO_ID", "EXECUTE PROCEDURE ZQVXQWEB_GEN_LIGAS_ID"}) {
        db::Transaction tr(cn());
        tr.start();
        db::Statement q(tr);
        q.sql(sql);
        q.execute();
        // The procedures need not agree on the name of their output, so the first field is taken,
        // whatever it is called.
        std::string id = q.field(q.fieldNames().front()).asString();
        // New ids must start well above low ones such as 1001 or 30001, which the demo's own rows
        // use.
        EXPECT_GE(std::stoll(id), 100000) << sql;
        // The statement is part of the key because two procedures may hand out the same number; a
        // repeat counts only within one of them. GEN_DOCTO_ID is the one called twice.
        EXPECT_TRUE(seen.insert(std::string(sql) + " " + id).second) << sql << " gave " << id << " twice";
    }
    // Reading is what draws the number here: the same SELECT, run twice, must give two different
    // folios of six characters.
    std::string a = value("SELECT FOLIO_TEMP FROM GEN_FOLIO_TEMP", "FOLIO_TEMP");
    std::string b = value("SELECT FOLIO_TEMP FROM GEN_FOLIO_TEMP", "FOLIO_TEMP");
    EXPECT_EQ(a.size(), 6u);
    EXPECT_NE(a, b);
    // Exactly one row, whose FECHA equals the server's current date with no time of day left over.
    EXPECT_EQ(value("SELECT COUNT(*) V FROM FECHA_SERVIDOR WHERE FECHA = CURRENT_DATE", "V"), "1");
}

// Statements written as the service writes them, on the demo company: the types the callers
// compare with (BOOLEAN against TRUE and 'True'), BLOBs in GROUP BY, window functions,
// numbers bound as texts, and the rows each is expected to find.
TEST_F(SchemaTest, StatementsAsTheServiceWritesThem) {
    // The counts belong to the demo's rows and change with them. The query on deliveries looks
    // back seven days from the current date, so its two rows must have been created within that
    // span; ROW_NUMBER keeps the newest row of each series and folio.
    struct Case {
        const char* sql;
        int rows;  // rows a SELECT finds; -1 for statements that return none
    } cases[] = {
        {"SELECT SUCURSAL_ID, NOMBRE FROM SUCURSALES WHERE ES_MATRIZ = 'True' ", 1},
        {"SELECT FIRST 1 SUCURSAL_ID FROM SUCURSALES WHERE ES_MATRIZ = TRUE", 1},
        {"SELECT (FECHA - 30 ) MENOS_T FROM FECHA_SERVIDOR ", 1},
        {"SELECT A.CLAVE_ARTICULO_ID, A.CLAVE_ARTICULO, A.CONTENIDO_EMPAQUE, B.NOMBRE ROL FROM CLAVES_ARTICULOS A "
         "LEFT JOIN ROLES_CLAVES_ARTICULOS B ON (A.ROL_CLAVE_ART_ID = B.ROL_CLAVE_ART_ID) "
         "WHERE A.ARTICULO_ID = 1001 AND B.ES_CLAVE_EMPAQUE = TRUE  ",
         1},
        {"SELECT A.ARTICULO, A.CLAVE_ARTICULO, A.ARTICULO_ID, A.CLIENTE_ID, B.UNIDAD_VENTA, B.NOTAS_VENTAS, "
         "B.LINEA_ARTICULO_ID, B.PESO_UNITARIO, E.IMAGEN, D.PRECIO_EMPRESA_ID, D.PRECIO, F.NOMBRE, G.CLAVE_FISCAL "
         "FROM ZQVXQWEB_LISTA_ARTICULOS (3) A LEFT JOIN ARTICULOS B ON (B.ARTICULO_ID = A.ARTICULO_ID) "
         "LEFT JOIN CLAVES_ARTICULOS C ON (C.ARTICULO_ID = B.ARTICULO_ID ) "
         "LEFT JOIN PRECIOS_ARTICULOS D ON (D.ARTICULO_ID = C.ARTICULO_ID) "
         "LEFT JOIN IMAGENES_ARTICULOS E ON (E.ARTICULO_ID = A.ARTICULO_ID) "
         "LEFT JOIN PRECIOS_EMPRESA F ON (D.PRECIO_EMPRESA_ID = F.PRECIO_EMPRESA_ID) "
         "LEFT JOIN MONEDAS G ON (D.MONEDA_ID = G.MONEDA_ID) WHERE UPPER(A.ARTICULO) LIKE UPPER('%ARROZ%') "
         "AND C.ROL_CLAVE_ART_ID = 17 AND D.PRECIO_EMPRESA_ID = 42 AND B.ESTATUS = 'A' "
         "GROUP BY A.ARTICULO, A.CLAVE_ARTICULO, A.ARTICULO_ID, A.CLIENTE_ID, B.UNIDAD_VENTA, B.NOTAS_VENTAS, "
         "B.LINEA_ARTICULO_ID, B.PESO_UNITARIO, E.IMAGEN, D.PRECIO_EMPRESA_ID, D.PRECIO, F.NOMBRE, G.CLAVE_FISCAL "
         "ORDER BY A.ARTICULO ASC ",
         1},
        {"SELECT X.ZQ_DOCTO_ENTREGA_ID, X.FOLIO_ENTREGA, X.CONSECUTIVO, X.NOMBRE_CHOFER, X.PLACA FROM ( SELECT "
         "C.ZQ_DOCTO_ENTREGA_ID, TRIM(COALESCE(C.SERIE, '')) || C.FOLIO AS FOLIO_ENTREGA, C.FOLIO AS CONSECUTIVO, "
         "C.SERIE, C.FECHA_CREACION, C.HORA_CREACION, J.NOMBRE AS NOMBRE_CHOFER, K.PLACA, ROW_NUMBER() OVER ( "
         "PARTITION BY C.SERIE, C.FOLIO ORDER BY C.FECHA_CREACION DESC, C.HORA_CREACION DESC, "
         "C.ZQ_PEDIDO_ENRUTADO_ID DESC ) AS RN FROM ZQ_PEDIDOS_ENRUTADOS C JOIN ZQ_CHOFERES J ON C.CHOFER_ID = "
         "J.CHOFER_ID JOIN ZQ_UNIDADES_REPARTO K ON C.UNIDAD_REPARTO_ID = K.UNIDAD_REPARTO_ID "
         "WHERE C.FECHA_CREACION >= CURRENT_DATE - 7 ) X WHERE X.RN = 1 ORDER BY X.FECHA_CREACION, X.HORA_CREACION, "
         "X.ZQ_DOCTO_ENTREGA_ID",
         2},
        {"SELECT B.FOLIO AS FOLIO_PEDIDO, D.NUMERO_EMPAQUE,B.CLIENTE_ID FROM ZQ_PEDIDOS_ENRUTADOS D "
         "JOIN ZQ_PEDIDOS_SURTIDOS A ON A.ZQ_PEDIDO_SURTIDO_ID = D.ZQ_PEDIDO_SURTIDO_ID "
         "JOIN DOCTOS_VE B ON (B.FOLIO = A.FOLIO AND B.TIPO_DOCTO = 'P' AND B.APLICADO='S') "
         "WHERE D.FOLIO = 1 AND D.SERIE = 'E' GROUP BY FOLIO_PEDIDO, NUMERO_EMPAQUE, CLIENTE_ID",
         2},
        {"SELECT FIRST 1 TIPO_CAMBIO FROM HISTORIA_CAMBIARIA WHERE MONEDA_ID  = 2 ORDER BY HISTORIA_CAMB_ID DESC ", 1},
        {"SELECT NOMBRE, RFC, CIUDAD, PAIS, ESTADO, CODIGO_POSTAL, REGIMEN_FISCAL, CALLE FROM DATOS_EMPRESA ", 1},
        {"SELECT A.VALOR CODIGO_POSTAL FROM REGISTRY A WHERE A.NOMBRE = 'CodigoPostal'", 1},
        {"SELECT VALOR FROM REGISTRY WHERE NOMBRE = 'COMPROMETER_UNID' ", 1},
        {"SELECT FIRST 1 PathCert FROM ZQVXQWEB_CONFIG ", 1},
        {"SELECT VALOR_BLOB VALOR FROM ZQFACTURA_CONFIG WHERE NOMBRE = 'MensajeMail' ", 1},
        {"SELECT FIRST 1 A.SERIE FROM FOLIOS_VENTAS A WHERE A.TIPO_DOCTO = 'F' AND MODALIDAD_FACTURACION = 'CFDI' ", 1},
        {"SELECT SERIE,CONSECUTIVO,MODALIDAD_FACTURACION FROM FOLIOS_VENTAS WHERE TIPO_DOCTO = 'P' AND SERIE ='PA' "
         "AND SUCURSAL_ID = 1 AND SISTEMA='VE'",
         1},
        {"INSERT INTO ZQRUTA_DOCTOS_VE_DET (DOCTO_VE_DET_ID, FOLIO_VE, CLAVE_ARTICULO, ARTICULO_ID, UNIDADES, "
         "PRECIO_UNITARIO, PCTJE_DSCTO, PCTJE_DSCTO_CLI, PCTJE_DSCTO_VOL, PCTJE_DSCTO_PROMO, PRECIO_TOTAL_NETO, "
         "PCTJE_COMIS, ROL, NOTAS, POSICION) VALUES (990001, 'TEM000001', 'XX', 0, '2.00000', '10.500000', "
         "'0.000000', '0.000000', '0.000000', '0.000000', '21.00', 0, 'N', 'Sin clave', 1)",
         -1},
        {"INSERT INTO LIBRES_FAC_VE (DOCTO_VE_ID, ORDEN_COMPRA_CLI ) VALUES (30008, 'OC-Ñ-1'); ", -1},
        {"INSERT INTO REPOSITORIO_CFDI (CFDI_ID, MODALIDAD_FACTURACION, \"VERSION\", UUID, NATURALEZA, XML, "
         "FECHA_HORA_CREACION) VALUES (990002, 'CFDI', '3.3', 'UUID', 'E', '<xml/>', 'NOW')",
         -1},
    };
    // The INSERTs among the cases really run, so the transaction is rolled back at the end and
    // their rows are not kept.
    db::Transaction tr(cn());
    tr.start();
    for (const Case& c : cases) {
        db::Statement q(tr);
        q.sql(c.sql);
        try {
            q.open();
            if (c.rows < 0) continue;
            int rows = 0;
            // Fetching to the end does more than count: an error that the server raises only while
            // it produces a row is caught here as well.
            for (; !q.eof(); q.next()) ++rows;
            EXPECT_EQ(rows, c.rows) << c.sql;
        } catch (const db::Error& e) {
            ADD_FAILURE() << c.sql << "\n" << e.what();
        }
    }
    tr.rollback();
}

// Runs a command and returns its exit status, a colon and its output, as in "0:SOLO.fdb" with the
// line's end. Error messages are merged in, so that a test can search them and show them when it
// fails.
std::string shell(const std::string& command) {
    std::string output;
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    // This text starts with neither "0:" nor "1:", so the callers' comparisons fail on it.
    if (!pipe) return "popen failed";
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
    // pclose waits for the command to end, and only then is there a status. It comes after the
    // loop has read everything, so the command is not left blocked on a full pipe.
    int status = pclose(pipe);
    return std::to_string(WEXITSTATUS(status)) + ":" + output;
}

TEST(CreateScript, MakesADatabaseAndRefusesToOverwriteIt) {
    zq::test::TempDir dir("zq-create");
    std::string create = std::string(std::getenv("ZQ_SOURCE_DIR")) + "/db/create";
    std::string first = shell(create + " --schema-only SOLO " + dir.path());
    // The first two characters tell the status: "0:" for success, while a status of several
    // digits, such as 12, matches neither "0:" nor "1:". The steps below need this database, hence
    // the ASSERT.
    ASSERT_EQ(first.substr(0, 2), "0:") << first;
    // The same call again must end with status 1 and name the option that permits overwriting;
    // with that option the third call succeeds.
    std::string again = shell(create + " --schema-only SOLO " + dir.path());
    EXPECT_EQ(again.substr(0, 2), "1:") << again;
    EXPECT_NE(again.find("--force"), std::string::npos) << again;
    EXPECT_EQ(shell(create + " --force --schema-only SOLO " + dir.path()).substr(0, 2), "0:");

    // A script that fails stops the run loudly and leaves no file behind.
    zq::test::TempDir copy("zq-create-bad");
    // The broken script goes into a copy of db/, so the source tree stays as it is.
    std::string copied = shell("cp -R " + std::string(std::getenv("ZQ_SOURCE_DIR")) + "/db " + copy.path() + "/db");
    ASSERT_EQ(copied.substr(0, 2), "0:") << copied;
    // The stream is a temporary, closed at the end of this statement, so the script is complete on
    // disk before db/create runs.
    std::ofstream(copy.file("db/schema/99_broken.sql")) << "CREATE TABLE BROKEN (A NO_SUCH_TYPE);\n";
    // The copied db/create is run, but it writes into the first directory, beside the good
    // database, which must survive the failure.
    std::string broken = shell(copy.file("db/create") + " --schema-only BAD " + dir.path());
    EXPECT_EQ(broken.substr(0, 2), "1:") << broken;
    EXPECT_NE(broken.find("NO_SUCH_TYPE"), std::string::npos) << broken;
    EXPECT_FALSE(std::ifstream(dir.file("BAD.fdb")).good());
    // With -A hidden files are listed too, so a temporary file left by the failed run would show.
    EXPECT_EQ(shell("ls -A " + dir.path()), "0:SOLO.fdb\n");

    db::ConnectionSettings settings;
    settings.database = dir.file("SOLO.fdb");
    db::Connection cn = db::Connection::attach(settings);
    // The table exists but is empty: --schema-only makes the objects without the demo's rows.
    EXPECT_EQ(readOne(cn, "SELECT COUNT(*) V FROM ARTICULOS"), "0");
    EXPECT_EQ(readOne(cn, "SELECT TRIM(RDB$CHARACTER_SET_NAME) V FROM RDB$DATABASE"), "ISO8859_1");
    EXPECT_EQ(readOne(cn, "SELECT MON$FORCED_WRITES V FROM MON$DATABASE"), "1");
}

// A test's copy waits for no disk at its commits; the demo company that is served keeps the
// forced writes of an ERP's database.
TEST(DemoCompany, TestCopiesRunWithoutForcedWritesAndTheServedDemoWithThem) {
    const zq::test::TestDatabase copy;
    db::Connection test = copy.connect();
    EXPECT_EQ(readOne(test, "SELECT MON$FORCED_WRITES V FROM MON$DATABASE"), "0");

    const zq::test::TempDir dir("zq-demo");
    // The built demo is copied before it is opened, so the test never attaches to the file that
    // others use. ZQ_BINARY_DIR must be set.
    std::filesystem::copy_file(std::string(std::getenv("ZQ_BINARY_DIR")) + "/db/DEMO.fdb", dir.file("DEMO.fdb"));
    // The settings of the test database are reused and only the file is replaced, so both
    // attachments are made in the same way.
    db::ConnectionSettings settings = copy.settings();
    settings.database = dir.file("DEMO.fdb");
    db::Connection served = db::Connection::attach(settings);
    EXPECT_EQ(readOne(served, "SELECT MON$FORCED_WRITES V FROM MON$DATABASE"), "1");
}

}  // namespace
