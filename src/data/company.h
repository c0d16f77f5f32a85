// The company's own data (DATOS_EMPRESA) as the ERP holds it: name, tax id, address and tax
// regime, texts as they stand in the database.
#pragma once

#include <string>

#include "data/data_module.h"

namespace data {

struct CompanyData {
    std::string nombre = {}, rfc = {}, ciudad = {}, pais = {}, estado = {}, codigoPostal = {}, regimenFiscal = {},
                calle = {};
};

// The first row of DATOS_EMPRESA; every text empty when the table has none. Failures raise.
CompanyData companyData(TfrmDataModule& dm);

}  // namespace data
