// The server-methods class of the REST interface: one instance per client session; its
// public methods are the endpoints, published through the table metodoServerClass() returns.
#pragma once

#include "platform/rest/method_table.h"

class Metodo {
public:
    Metodo() = default;
};

// The class "Metodo" with its endpoints, as the host registers it with the REST dispatcher.
rest::ServerClass metodoServerClass();
