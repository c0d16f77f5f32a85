#include <openssl/err.h>

#include "platform/crypto/internal.h"

namespace crypto {

void clearErrors() { ERR_clear_error(); }

void fail(Error::Kind kind, const std::string& what) {
    std::string message = what;
    unsigned long code = ERR_get_error();
    if (code != 0) {
        char reason[256];
        ERR_error_string_n(code, reason, sizeof reason);
        message += ": ";
        message += reason;
    }
    ERR_clear_error();
    throw Error(kind, message);
}

}  // namespace crypto
