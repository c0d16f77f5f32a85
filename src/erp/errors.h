// Exceptions the REST frame tells apart when it builds its error body: an input/output
// failure ("::EInOutError"), a division by zero ("::EDivByZero"), and every other
// std::exception ("::exception").
#pragma once

#include <stdexcept>
#include <string>

namespace erp {

class InOutError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class DivByZero : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Raised by a connection whose database key names no database file (or is refused).
class DatabaseNameError : public std::runtime_error {
public:
    DatabaseNameError() : std::runtime_error("El nombre de la base de datos es incorrecto.") {}
};

}  // namespace erp
