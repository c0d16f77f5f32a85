// The data module's JSON pieces and image texts on a copy of the demo company.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <set>

#include "data/data_module.h"
#include "data/log_folder.h"
#include "support/test_database.h"

namespace {

using zq::test::LogFolder;

class JsonPiecesTest : public zq::test::DatabaseTest {
protected:
    // The settings file has to be there before Conexion reads it. The transaction is left open
    // because the pieces read inside it.
    void SetUp() override {
        folder_.write("Conexion.ini", "[CONEXION]\r\nDATOS=" + database().folder() + "/\r\nUSUARIO=SYSDBA\r\n");
        std::string error;
        ASSERT_TRUE(dm_.Conexion(database().name(), error)) << error;
        dm_.trTrans().start();
    }

    // The database is reached through a static call and not through a member, so rows written here
    // are not tied to one fixture object. A test that adds rows removes them itself.
    static void run(const std::string& sql) { database().run(sql); }

    // A list piece's text as the feeds close it: a JSON array.
    static nlohmann::json list(const std::string& items) {
        // Each item ends in a comma, so the last character is dropped before the brackets go
        // round. The check for an empty text keeps size() - 1 from wrapping round and yields "[]".
        return nlohmann::json::parse("[" + items.substr(0, items.empty() ? 0 : items.size() - 1) + "]");
    }

    LogFolder folder_;
    data::TfrmDataModule dm_;
    std::string error_;
};

TEST_F(JsonPiecesTest, StockInEveryWarehouseWithOrWithoutLevels) {
    std::string items = dm_.getExsistenciasAlmArt(1070, error_);
    EXPECT_EQ(error_, "");
    // Cuts out the first item with its comma and compares the raw text, which fixes the key order,
    // the number format and the escaped quotes.
    EXPECT_EQ(items.substr(0, items.find("},") + 2),
              "{\"almacen_id\": 1,\"nombre_almacen\": \"Almacén General\",\"existencia\": 3,"
              "\"localizacion\": \"Pasillo \\\"B\\\"\",\"minimo\": 2,\"maximo\": 12.5,\"reorden\": 4},");
    auto rows = list(items);
    // A warehouse without stock or levels for the article still gets its row, filled with zeros
    // and an empty location. dump() sorts the keys, so their order here differs from the one the
    // piece writes.
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(
        rows[3].dump(),
        R"({"almacen_id":4,"existencia":0,"localizacion":"","maximo":0,"minimo":0,"nombre_almacen":"Almacén de Tránsito","reorden":0})");

    // Warehouse 0 asks for all of them; another id gives just that one.
    EXPECT_EQ(list(dm_.getSucursalesAlmacenes(0, error_)).size(), 4u);
    EXPECT_EQ(dm_.getSucursalesAlmacenes(2, error_),
              "{\"almacen_id\": 2,\"nombre_almacen\": \"Almacén Monterrey\",\"existencia\": 0},");
    EXPECT_EQ(error_, "");
}

TEST_F(JsonPiecesTest, PricesTaxesAndKeys) {
    std::string prices = dm_.getPreciosEmpArt(1070, error_);
    EXPECT_NE(
        prices.find(
            "{\"precio_empresa_id\": 42,\"nombre_precio\": \"Precio de lista\",\"precio\": 12.5,\"moneda\": \"MXN\"},"),
        std::string::npos)
        << prices;
    EXPECT_EQ(list(prices).size(), 2u);
    EXPECT_NE(prices.find("\"moneda\": \"U\\\\\\\"\"}"), std::string::npos) << prices;  // U\" written U\\\"

    // A tax of a set of three branches gives three items; a tax for every branch one.
    std::string taxes = dm_.getImptosArt(1070, error_);
    EXPECT_NE(taxes.find("{\"nombre\": \"IVA 16%\",\"porcentaje\": 16, \"conjunto\":\"Todos\", \"conjunto_id\":0, "
                         "\"tipo_union\":\"Todos los conjuntos\"},"),
              std::string::npos)
        << taxes;
    auto rows = list(taxes);
    // One item for the tax that covers every branch, plus three for the tax tied to a set.
    ASSERT_EQ(rows.size(), 4u);
    std::set<int> branches;
    for (const auto& r : rows) {
        // Leaves only the items of the branch tax. They share name, set and rate and differ in
        // conjunto_id, so collecting the ids proves that each branch appears once.
        if (r["nombre"] != "IVA \"frontera\" 8%") continue;
        EXPECT_EQ(r["conjunto"], "Región \"Norte\" y Sur");
        EXPECT_EQ(r["tipo_union"], "Solo el seleccionado");
        EXPECT_EQ(r["porcentaje"], 8);
        branches.insert(r["conjunto_id"].get<int>());
    }
    EXPECT_EQ(branches, (std::set<int>{1, 2, 3}));

    // Compared as parsed values: the order of the keys in an item is free here, but the order of
    // the items counts.
    EXPECT_EQ(list(dm_.ClavesArticulos(1070, error_)),
              nlohmann::json::parse(
                  R"([{"clave":"CAR-\"01","rol":"Clave principal"},{"clave":"750\\1070","rol":"Código de barras"}])"));
    EXPECT_EQ(dm_.getEmpaquesArt(1070, error_), "{\"clave\": \"CAR-01-C6\",\"rol\": \"Empaque\",\"contenido\": 6},");
    // An article without keys gives an empty text and no error.
    EXPECT_EQ(dm_.ClavesArticulos(1071, error_), "");
    EXPECT_EQ(error_, "");
}

TEST_F(JsonPiecesTest, BalancesAndTheirSharesEvenWithoutABalance) {
    // The block expected for a client without movements: amounts and shares alike are 0.00,
    // although the total to divide by is zero.
    const std::string zeros =
        "{\"actual\": 0.00, \"prctjactual\": 0.00, \"dias1_30\": 0.00, \"prctj_dias1_30\": 0.00, "
        "\"dias31_60\": 0.00, \"prctj_dias31_60\": 0.00, \"dias61_mas\": 0.00, \"prctj_dias61_mas\": 0.00}";
    EXPECT_EQ(
        dm_.getSaldosCli(7, error_),
        "{ \"limite_credito\": 30000.00,\"saldo\": {\"actual\": 0.00, \"anticipos\": 0.00, \"poracreditar\": 0.00, "
        "\"pordepositar\": 0.00},\"vencido\": " +
            zeros + ",\"porvencer\": " + zeros + "}");
    EXPECT_EQ(error_, "");

    // A charge of 150.00 due in 25 days is the whole balance.
    run("INSERT INTO DOCTOS_CC (DOCTO_CC_ID, CONCEPTO_CC_ID, FOLIO, NATURALEZA_CONCEPTO, FECHA, CLIENTE_ID, "
        "DESCRIPCION) "
        "VALUES (760, 1, 'F00000760', 'C', CURRENT_DATE - 5, 7, 'Cargo de prueba')");
    run("INSERT INTO IMPORTES_DOCTOS_CC (IMPTE_DOCTO_CC_ID, DOCTO_CC_ID, TIPO_IMPTE, IMPORTE, IMPUESTO) VALUES (7601, "
        "760, 'C', 150, 0)");
    run("INSERT INTO VENCIMIENTOS_CARGOS_CC (DOCTO_CC_ID, FECHA_VENCIMIENTO, PCTJE_VEN) VALUES (760, CURRENT_DATE + "
        "25, 100)");
    // Starts a new transaction, so that the next read does not depend on what the open one could
    // see of the new rows.
    dm_.trTrans().commit();
    dm_.trTrans().start();
    auto saldo = nlohmann::json::parse(dm_.getSaldosCli(7, error_));
    EXPECT_EQ(saldo["saldo"]["actual"], 150.0);
    // 150 of a balance of 150 makes a share of 100, both for the total and for the 1 to 30 day
    // range.
    EXPECT_EQ(
        saldo["porvencer"].dump(),
        R"({"actual":150.0,"dias1_30":150.0,"dias31_60":0.0,"dias61_mas":0.0,"prctj_dias1_30":100.0,"prctj_dias31_60":0.0,"prctj_dias61_mas":0.0,"prctjactual":100.0})");

    // A credit that names no charge leaves a balance of 0 beside the open charge: no shares.
    run("INSERT INTO DOCTOS_CC (DOCTO_CC_ID, CONCEPTO_CC_ID, FOLIO, NATURALEZA_CONCEPTO, FECHA, CLIENTE_ID, "
        "DESCRIPCION) "
        "VALUES (761, 10, 'CB0000761', 'R', CURRENT_DATE - 1, 7, 'Cobro sin cargo')");
    run("INSERT INTO IMPORTES_DOCTOS_CC (IMPTE_DOCTO_CC_ID, DOCTO_CC_ID, TIPO_IMPTE, IMPORTE, IMPUESTO) VALUES (7611, "
        "761, 'R', 150, 0)");
    dm_.trTrans().commit();
    dm_.trTrans().start();
    std::string text = dm_.getSaldosCli(7, error_);
    EXPECT_EQ(error_, "");
    saldo = nlohmann::json::parse(text);
    EXPECT_EQ(saldo["saldo"]["actual"], 0.0);
    EXPECT_EQ(saldo["porvencer"]["actual"], 150.0);
    // The balance is now 150 - 150 = 0 while 150 is still to fall due. A share would divide by
    // zero, so 0.00 is written beside the amount.
    EXPECT_NE(text.find("\"porvencer\": {\"actual\": 150.00, \"prctjactual\": 0.00, \"dias1_30\": 150.00, "
                        "\"prctj_dias1_30\": 0.00,"),
              std::string::npos)
        << text;
    // Takes out the charge and the credit, since the zero balance expected at the start of this
    // test relies on client 7 having neither.
    run("DELETE FROM DOCTOS_CC WHERE DOCTO_CC_ID IN (760, 761)");
}

TEST_F(JsonPiecesTest, ImagesInLinesOf76) {
    std::string image = dm_.ObtenerImagenBase64(14070);  // 57 bytes
    // 57 bytes are 19 groups of three, or 76 base64 characters: exactly one full line. A full line
    // gets its CR LF even when it is the last, which makes 78.
    ASSERT_EQ(image.size(), 78u);
    EXPECT_EQ(image.substr(76), "\r\n");
    EXPECT_EQ(data::TfrmDataModule::LimpiarBase64(image), image.substr(0, 76));
    EXPECT_EQ(image.substr(0, 8), "AAECAwQF");

    std::string longer = dm_.ObtenerImagenBase64(14001);
    EXPECT_EQ(longer.find("\r\n"), 76u);
    EXPECT_NE(longer.substr(longer.size() - 2), "\r\n");  // the last line is shorter
    // CR and LF are removed as a pair and also when they stand alone.
    EXPECT_EQ(data::TfrmDataModule::LimpiarBase64("ab\r\ncd\nef\rg"), "abcdefg");

    EXPECT_EQ(dm_.ObtenerImagenBase64(14073), "");  // null picture
    // An unknown id gives the same empty text as a null picture, so a caller cannot tell the two
    // apart.
    EXPECT_EQ(dm_.ObtenerImagenBase64(999999), "");
}

TEST_F(JsonPiecesTest, ImageExportWritesTheFirstPictureIntoAPlainFolder) {
    std::string file = "carpeta.jpg";
    std::string error = "antes";
    // `file` goes in as a bare name and comes back as the full path of the written picture. The
    // old error text is cleared.
    dm_.GuardarImagen(1070, file, error, "imagenes");
    EXPECT_EQ(error, "");
    EXPECT_EQ(file, (folder_.path() / "imagenes" / "carpeta.jpg").string());
    EXPECT_EQ(zq::test::readFile(file).size(), 57u);

    // A folder or file name that leads out of its place, or holds a separator, is refused with a
    // message, and `file` keeps the value it came with.
    for (auto [folderName, name] :
         {std::pair{"..", "x.jpg"}, std::pair{"imagenes", "../x.jpg"}, std::pair{"a/b", "x.jpg"}}) {
        std::string f = name;
        dm_.GuardarImagen(1070, f, error, folderName);
        EXPECT_TRUE(error.starts_with("Imagen: ")) << folderName << " " << name;
        EXPECT_EQ(f, name);
    }
    file = "nada.jpg";
    dm_.GuardarImagen(1071, file, error, "imagenes");
    EXPECT_EQ(error, "Imagen: El artículo no tiene imagen.");
}

// A piece that fails ends the module's transaction and connection: the caller's next
// statement fails too, and the next piece reports its own failure.
TEST_F(JsonPiecesTest, FailureEndsTheModulesWork) {
    // The module created below reads the Conexion.ini of this folder and not the fixture's, as the
    // missing ALMACENES table shows.
    LogFolder other;
    auto datos = other.path() / "datos";
    std::filesystem::create_directories(datos);
    {
        // A company without the catalogue's tables.
        auto cn = db::Connection::create(
            {.database = (datos / "EMPRESA1.fdb").string(), .user = "SYSDBA", .password = "", .charset = "UTF8"});
        db::Transaction tr(cn);
        tr.start();
        // One table is enough for the connection and a plain query to succeed, so the first
        // failure has to come from the piece.
        db::Statement(tr).sql("CREATE TABLE DATOS_EMPRESA (NOMBRE VARCHAR(100))").execute();
        tr.commit();
    }
    other.write("Conexion.ini", "[CONEXION]\r\nDATOS=" + datos.string() + "/\r\n");
    data::TfrmDataModule dm;
    std::string error;
    ASSERT_TRUE(dm.Conexion("EMPRESA1", error)) << error;
    dm.trTrans().start();
    // This statement works here, so its failure at the end can only come from the lost connection
    // and not from its SQL.
    dm.IBQuery().sql("SELECT NOMBRE FROM DATOS_EMPRESA").open();

    EXPECT_EQ(dm.getExsistenciasAlmArt(1, error), "");
    EXPECT_TRUE(error.starts_with("Existencia: ")) << error;
    EXPECT_NE(error.find("ALMACENES"), std::string::npos) << error;
    // The failed piece has also closed the connection. The calls that follow run without one and
    // return an empty text with a message, while the plain query throws.
    EXPECT_FALSE(dm.connected());
    EXPECT_EQ(dm.getPreciosEmpArt(1, error), "");
    EXPECT_TRUE(error.starts_with("Precio: ")) << error;
    EXPECT_ANY_THROW(dm.IBQuery().sql("SELECT NOMBRE FROM DATOS_EMPRESA").open());

    // Emptied first, so that the message left by the price piece cannot pass for a failure
    // reported by the balance piece.
    error.clear();
    EXPECT_EQ(dm.getSaldosCli(1, error), "");
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(error.starts_with("Precio"));
}

}  // namespace
