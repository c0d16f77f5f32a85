// Failures of the CFDI readers and cadena builders, raised at their boundary with a Spanish
// message that callers pass on as their error text.
#pragma once

#include <stdexcept>
#include <string>

namespace cfdi {

class CfdiError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The document carries a complement whose fields this system cannot put into a cadena original;
// a cadena without them would give a seal the tax authority rejects.
class UnsupportedComplement : public CfdiError {
public:
    explicit UnsupportedComplement(const std::string& element)
        : CfdiError("El complemento " + element + " no está soportado en la cadena original."), element_(element) {}
    const std::string& element() const { return element_; }

private:
    std::string element_;
};

}  // namespace cfdi
