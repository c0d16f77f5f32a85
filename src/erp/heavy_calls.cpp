/*
 * Keeps one gate for the whole process, built on first use and never deleted so threads still
 * running at exit can use it, and resolves company keys to database texts.
 */
#include "erp/heavy_calls.h"

#include "erp/conexion.h"

namespace erp {

service::Gate& heavyCalls() {
    static service::Gate* const gate = new service::Gate;
    return *gate;
}

std::optional<std::string> companyDatabase(std::string_view baseDatos) {
    const std::optional<DatabaseTarget> target = databaseTarget(ConexionIni::read(), baseDatos);
    if (!target) return std::nullopt;
    return target->database;
}

}  // namespace erp
