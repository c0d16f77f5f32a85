#include "api/metodo.h"

rest::ServerClass metodoServerClass() {
    return rest::ClassBuilder<Metodo>("Metodo").build();
}
