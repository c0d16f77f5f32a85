/*
 * Copies the ERP's company row into plain texts through the module's shared IBQuery, whose earlier
 * text and result are given up.
 */
#include "data/company.h"

namespace data {

CompanyData companyData(TfrmDataModule& dm) {
    auto& q = dm.IBQuery();
    q.clear();
    q.add("SELECT NOMBRE, RFC, CIUDAD, PAIS, ESTADO, CODIGO_POSTAL, REGIMEN_FISCAL, CALLE FROM DATOS_EMPRESA ");
    q.open();
    CompanyData company;
    if (!q.eof()) {
        company.nombre = q.field("NOMBRE").asString();
        company.rfc = q.field("RFC").asString();
        company.ciudad = q.field("CIUDAD").asString();
        company.pais = q.field("PAIS").asString();
        company.estado = q.field("ESTADO").asString();
        company.codigoPostal = q.field("CODIGO_POSTAL").asString();
        company.regimenFiscal = q.field("REGIMEN_FISCAL").asString();
        company.calle = q.field("CALLE").asString();
    }
    // The texts are copied by now, so the query can be released for its next user.
    q.close();
    return company;
}

}  // namespace data
