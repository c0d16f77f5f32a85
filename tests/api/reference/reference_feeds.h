// The feeds and the account statement as they were read before each page's per-row values came
// in a few statements for the whole page. A test runs them beside the endpoints to prove the
// replies byte for byte the same; they take the call as the endpoints do.
#pragma once

#include "platform/rest/method_table.h"

namespace reference {

void CLIENTES(rest::Call& call);
void PEDIDOS(rest::Call& call);
void COTIZACIONES(rest::Call& call);
void PEDIDOS_PENDIENTES(rest::Call& call);
void HOJAS_RUTAS(rest::Call& call);
void GET_ESTADO_DE_CUENTA(rest::Call& call);

}  // namespace reference
