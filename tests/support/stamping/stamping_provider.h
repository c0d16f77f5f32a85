// A stamping provider (PAC) for the tests, on a loopback HTTPS port. Like a real one it
// answers through the headers "codigo", "uuid" and "errmsg" and returns the stamped document
// as the body. Its checks are independent of the service's own code: the authority's schemas
// (libxml2), the authority's cadena transforms (libxslt) and OpenSSL.
//
// In order: 905 unless POST, 906 unless "text/plain", 904 for an empty body, 702 unless
// "usrws"/"pwdws" match the account, 301 unless the body is UTF-8 XML valid by the schema of
// its version, 307 when it is already stamped, 303 when the embedded certificate's RFC is not
// the issuer's, 302 unless `Sello` verifies over the cadena, the authority's code of the first
// validation rule the document breaks ("CFDI33107" and the like, sat_rules.h; "errmsg" names the
// rule and what broke it); else "000",
// a fresh UUID and the document with a TimbreFiscalDigital 1.1 in its `Complemento`, sealed
// with the provider's own key. Switches change the answer for the tests of failures.
// CFDI 3.3 and 4.0 are told apart by the root's `Version`; each instance serves one path.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "support/test_database.h"
#include "support/tls/loopback_server.h"
#include "support/tls/test_ca.h"

namespace testsupport {

struct StampingSwitches {
    std::optional<std::string> code{};        // replaces the verdict's code ...
    std::optional<std::string> message{};     // ... and its "errmsg"
    bool emptyBody = false;                   // the body of an accepted document is empty
    bool noStamp = false;                     // an accepted document comes back as it was sent
    bool notXml = false;                      // an accepted document comes back as text that is no XML
    std::string redirectTo{};                 // every request is answered 302 with this location
    bool byteOrderMark = false;               // an accepted document comes back after the UTF-8 byte-order mark
    std::string leyenda{};                    // the stamp carries this Leyenda (signed with it)
    std::optional<std::string> answerWith{};  // an accepted document is answered with this body instead
    // The headers and this many bytes of the body go out, then nothing for `stallFor`, then the
    // connection closes.
    std::optional<std::size_t> stallAfter{};
    std::chrono::milliseconds stallFor{0};
    // The body goes out one byte per this interval, after the headers.
    std::chrono::milliseconds trickle{0};
    // An accepted document comes back followed by an XML comment of this many bytes.
    std::size_t comment = 0;
    // Runs once the verdict is made and before the answer goes out: the provider holds its
    // answer until it returns (a test kills the database meanwhile, or edits a row).
    std::function<void()> whileHolding{};
};

struct StampingProviderOptions {
    std::string path = "/timbre/timbrarV5.aspx";
    std::string user = "demo-pac";
    std::string password = "Pac-2024";
    std::string rfcProvCertif = "SPR190613I52";
    LoopbackServerOptions server{};  // TLS certificate (or a plain port) and TLS switches
    // The authority's validation rules are applied unless `rules` is false.
    bool rules = true;
    KeyPair signer{};  // the stamping key and its certificate (20-digit serial)
};

struct StampingAnswer {
    std::string code;
    std::string message;
    std::string uuid;
    std::string body;
};

class StampingProvider {
public:
    explicit StampingProvider(StampingProviderOptions options);
    ~StampingProvider();

    // "https://127.0.0.1:PORT" + the path (or `host` for the host part).
    std::string url(const std::string& host = "127.0.0.1") const;
    std::string hostAndPort(const std::string& host = "127.0.0.1") const;
    int port() const;

    void setSwitches(StampingSwitches switches);
    // Every request received so far, and the answers given, in order.
    std::vector<ReceivedRequest> received() const;
    std::vector<StampingAnswer> answers() const;

    // The time spent judging requests so far, all threads together: the provider's share of a
    // stamping, which a benchmark leaves out of the service's.
    std::chrono::nanoseconds judging() const { return std::chrono::nanoseconds(judgingNs_.load()); }

    // The verdict on one request, as the HTTP handler gives it (without the switches but the
    // stamp's `leyenda`).
    StampingAnswer judge(const ReceivedRequest& request, const std::string& leyenda = {}) const;

    const StampingProviderOptions& options() const { return options_; }
    // The stamping certificate's number, as NoCertificadoSAT carries it.
    std::string certificateNumber() const;

private:
    ServerReply serve(const ReceivedRequest& request);

    StampingProviderOptions options_;
    mutable std::mutex mutex_;
    StampingSwitches switches_;
    std::vector<ReceivedRequest> received_;
    std::vector<StampingAnswer> answers_;
    std::unique_ptr<LoopbackServer> server_;
    std::atomic<std::int64_t> judgingNs_{0};
};

// A provider with a CA of its own, in a temporary folder: a server certificate for "localhost"
// and 127.0.0.1 and a stamping certificate, unless `options` brings them.
class ProviderWithCa {
public:
    explicit ProviderWithCa(StampingProviderOptions options = {});
    TestCa& ca() { return ca_; }
    StampingProvider& provider() { return *provider_; }
    const StampingProvider& provider() const { return *provider_; }
    const std::string& folder() const { return dir_.path(); }

private:
    zq::test::TempDir dir_;
    TestCa ca_;
    std::unique_ptr<StampingProvider> provider_;
};

}  // namespace testsupport
