// The TLS rules every client of this library follows (HTTPS here, SMTP later): TLS 1.2 or
// later, peer and host name always verified, the chain anchored in the system's trust store
// or in `caFile`, no session resumption. With `checkRevocation`, each certificate of the
// verified chain below its trust anchor is looked up by OCSP (the responders its authority
// information names) and by CRL (its distribution points): a certificate that any source
// calls revoked is refused, and so is one that names sources none of which gave an answer,
// since there is no offline mode. A certificate that names no source is accepted. Answers
// whose validity ended or begins less than 60 s away are still taken (clock skew); definite
// answers are cached for the whole process for 700 s.
#pragma once

#include <chrono>
#include <string>

namespace net {

struct TlsSettings {
    std::string caFile;  // PEM certificates trusted besides the system's; "" for none
    bool checkRevocation = true;
};

constexpr std::chrono::milliseconds revocationCacheLifetime{700000};
constexpr std::chrono::seconds revocationGracePeriod{60};

// Forgets every cached revocation answer.
void clearRevocationCache();

}  // namespace net
