// A data folder holding one small company database, "EMPRESA1.fdb", whose DATOS_EMPRESA row
// has a double quote, a TAB, a line break and the literal text "#95" in it.
#pragma once

#include <filesystem>
#include <string>

#include "platform/db/db.h"

namespace zq::test {

inline std::filesystem::path makeCompanyDatabase(const std::filesystem::path& datos) {
    std::filesystem::create_directories(datos);
    auto path = datos / "EMPRESA1.fdb";
    auto cn = db::Connection::create({.database = path.string(), .user = "SYSDBA", .password = "", .charset = "UTF8"});
    db::Transaction tr(cn);
    tr.start();
    db::Statement(tr)
        .sql(
            "CREATE TABLE DATOS_EMPRESA (NOMBRE VARCHAR(100), RFC VARCHAR(13), CIUDAD VARCHAR(50), "
            "PAIS VARCHAR(50), ESTADO VARCHAR(50), CODIGO_POSTAL VARCHAR(10), REGIMEN_FISCAL VARCHAR(10), "
            "CALLE VARCHAR(100))")
        .execute();
    tr.commit();
    tr.start();
    db::Statement(tr)
        .sql(
            "INSERT INTO DATOS_EMPRESA VALUES (:N, 'AAA010101AAA', 'Mérida', 'México', 'Yucatán', '97000', "
            "'601', :C)")
        .setText("N", "La \"Única\"\tS.A.")
        .setText("C", "Calle #95\r\nCentro")
        .execute();
    tr.commit();
    cn.detach();
    return path;
}

}  // namespace zq::test
