// A client's further ship-to or billing address (a consignee in DIRS_CLIENTES), found by the
// consignee's name or created, with the country, state and city it names created when the ERP
// lacks them. Unlike the client writer it never makes an address the main one, takes its ids
// from the catalogue generator and cuts its texts to the columns' widths.
//
// An update keeps what the call does not carry: the address's foreign tax id and GLN, and the
// tax authority's codes of its neighbourhood and town while their texts stay the same (a code
// names the text it was given for, so a changed text loses it).
#pragma once

#include <string>

#include "data/data_module.h"

namespace data {

// The address as the portal sends it, texts as they come.
struct ShipToAddress {
    int clienteId = 0;
    std::string nombreConsig = {}, rfc = {}, contacto = {}, email = {}, telefono = {};
    std::string direccion = {}, numInterior = {}, numExterior = {}, nombreCalle = {}, poblacion = {}, referencia = {},
                colonia = {};
    std::string ciudad = {}, codigoPostal = {}, estado = {}, pais = {};
    std::string usarParaEnvios = {}, usarParaFacturar = {};
};

// Writes the address in the module's transaction (which the caller commits), one writer at a
// time with the client writer (erp::lockRow "CLIENTES", held until the transaction ends); the
// address's DIR_CLI_ID. The consignee is looked for by name without regard to case. Failures
// raise.
int saveShipToAddress(TfrmDataModule& dm, const ShipToAddress& address);

}  // namespace data
