// One client of the portal's client request, as TfrmDataModule::NuevoCliente takes it: texts,
// trimmed by the caller; catalogue rows are named, not numbered.
#pragma once

#include <string>

namespace data {

struct ClienteNuevo {
    std::string dNombre, dRFC, dClave, dEstatus, dTipoCliente, dZona;
    // The main address.
    std::string dCalle, dInt, dExt, dColonia, dPolacion, dReferencia, dCiudad, dEstado, dPais;
    std::string dTelefono1, dTelefono2, dFax, dEmail;
    // Commercial terms: names of a currency, payment terms, salesperson and collector; the
    // credit limit as written ("." as decimal point).
    std::string dMoneda, dCondicionP, dVendedor, dCobrador, dLimiteCre;
    std::string dCodigoPostal, dViaEmb;
};

}  // namespace data
