#include "api/metodo.h"

#include "api/registry.h"

rest::ServerClass metodoServerClass() {
    api::MetodoBuilder b("Metodo");
    api::registerCompanyEndpoints(b);
    api::registerTextEndpoints(b);
    return b.build();
}
