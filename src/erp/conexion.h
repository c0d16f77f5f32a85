// The connection rules of "Conexion.ini" (section "CONEXION"), read anew on every call:
//
//   LR        "R": the databases lie on the Firebird server SERVIDOR ("SERVIDOR:" is put before;
//             nothing when SERVIDOR is empty)
//   DATOS     the data folder, joined directly with the file name (so it ends with "/")
//   EMPRESA   the file used when a call names no database (blank key)
//   USUARIO, PASSWD, VERSIONMSP ("2020"), DIVIDIR_PEDIDOS ("N"), IO_PET, IO_COT
//
// connectErp is the one connection routine of the data module, the host's start-up
// connection and the invoicing engines; they differ only in the options they pass. The
// rules are applied on every call; the attachment they lead to comes from connectionPool()
// when one made with the same settings is kept there and still good.
#pragma once

#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "platform/db/db.h"
#include "platform/text/ini.h"

namespace erp {

// programFolder() + "/Conexion.ini".
std::string conexionIniPath();

struct ConexionIni {
    bool exists = false;
    std::string lr, servidor, datos, empresa, usuario, passwd;
    std::string versionMsp;      // "2020" when missing or empty
    std::string dividirPedidos;  // "N" when missing or empty
    std::string ioPet, ioCot;

    static ConexionIni read();  // from conexionIniPath()
    static ConexionIni from(const text::IniFile& ini, bool exists = true);
};

// Where a database key leads. `database` is what is attached: "SERVIDOR:" when remote,
// then "DATOS", then the file name ("key.fdb", or "EMPRESA" for a blank key).
struct DatabaseTarget {
    std::string database;
    std::string path;  // "DATOS" + file name, without the server
    bool remote = false;
};

// nullopt when the key is refused by isValidDatabaseKey.
std::optional<DatabaseTarget> databaseTarget(const ConexionIni& ini, std::string_view baseDatos);

// "2019" <= version <= "2020", compared as texts.
bool versionAccepted(std::string_view version);

// "Verifique que exista el archivo Conexion.ini en la siguiente ruta: " + the file's path + "\\".
std::string missingConexionIniMessage(const std::string& iniPath);

// The Spanish message for a failed attach (the first matching rule on the GDS codes or the
// English message), "Ha ocurrido un error al intentarse conectar..." when none matches.
std::string connectionMessage(const db::Error& error);

// Whether `e` is the failure of a call whose attachment was lost: its link to the server broke, or
// a wait on it was given up (db::Lost).
bool attachmentLost(const std::exception& e);

// `e`'s message in the service's words: for an attachment lost, what a connection that cannot
// reach the server says (connectionMessage), never the database layer's text; otherwise its own.
std::string failureText(const std::exception& e);

struct ConnectOptions {
    std::string charset = "UTF8";
    bool checkVersion = true;
};

// Attaches the database that `baseDatos` names (detaching the result gives it back to the
// pool). On failure returns nullopt with the
// message in `error`; throws DatabaseNameError when the key is refused or the database
// file does not exist. `ini` is the file as the caller read it for this call.
std::optional<db::Connection> connectErp(const ConexionIni& ini, std::string_view baseDatos,
                                         const ConnectOptions& options, std::string& error);

// The connection of an invoicing engine: "Conexion.ini" read anew, ISO8859_1 as the ERP's
// programs attach, without the version check; otherwise as connectErp.
std::optional<db::Connection> connectEngine(std::string_view baseDatos, std::string& error);

}  // namespace erp
