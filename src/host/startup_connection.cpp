#include "host/startup_connection.h"

#include <sys/stat.h>

#include "erp/conexion.h"
#include "erp/connection_pool.h"
#include "platform/text/ini.h"

namespace host {

std::unique_ptr<db::Connection> startupConnection(const std::string& folder, std::string& error) {
    error.clear();
    const std::string iniPath = folder + "/Conexion.ini";
    struct stat st {};
    if (::stat(iniPath.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) {
        error = erp::missingConexionIniMessage(iniPath);
        return nullptr;
    }
    const text::IniFile ini = text::IniFile::load(iniPath);
    const std::string prefix = ini.read("CONEXION", "LR") == "R" ? ini.read("CONEXION", "SERVIDOR") + ":" : "";
    const std::string database = prefix + ini.read("CONEXION", "DATOS") + ini.read("CONEXION", "EMPRESA");
    const std::string user = ini.read("CONEXION", "USUARIO");
    const std::string password = ini.read("CONEXION", "PASSWD");
    try {
        // The pool knows which way the file goes (a file a server answered for never goes to the
        // engine); the connection is the caller's own, held as long as it likes.
        return std::make_unique<db::Connection>(erp::connectionPool().attach(
            {.database = database, .user = user, .password = password, .charset = "ISO8859_1"}));
    } catch (const db::Error& e) {
        // The password never reaches the log: the rejected-login text names the user only.
        if (e.has(db::gds::login))
            error = "El usuario o la contraseña no son válidos BD.  Usuario: " + user + "     Pass2: ";
        else error = erp::connectionMessage(e);
    } catch (const std::exception& e) {
        error = "Ha ocurrido un error al intentarse conectar a la base de datos BD. \rError: " + std::string(e.what());
    }
    return nullptr;
}

}  // namespace host
