// Revocation lookups for a verified chain: OCSP and CRL, with a process-wide cache.
#include <openssl/evp.h>
#include <openssl/ocsp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/net/internal.h"

namespace net {

namespace {

// Decides whether any certificate below the anchor of a verified chain has been revoked, by asking
// the OCSP responders and CRL addresses that the certificate itself names. checkRevocation walks
// the chain from the leaf and pairs each certificate with the next one as its issuer. It looks in
// the shared cache first and otherwise lets check put the answers of askOcsp and askCrl together.
// Both count a reply only once its signature, its dates and its match to the certificate or issuer
// hold; anything else becomes Unknown with a reason. Good and Revoked are cached, while Unknown
// refuses the chain and is asked again next time.
enum class Status { Good, Revoked, Unknown };

// The detail gives the reason for Revoked or Unknown and stays empty for Good; it ends up in the
// refusal text.
struct Answer {
    Status status = Status::Unknown;
    std::string detail;
};

// Expiry is on the steady clock, so setting the system time neither prolongs nor shortens an
// entry.
struct CacheEntry {
    Status status;
    std::chrono::steady_clock::time_point until;
};

// Guards the cache and is held only for a map operation, not during a lookup. Two threads may
// therefore ask about the same certificate at once; the later answer replaces the earlier.
std::mutex cacheMutex;
std::map<std::string, CacheEntry> cache;  // certificate's SHA-256 -> answer

// The key is the raw digest, 32 bytes that may include zeros, so it is built with its length and
// is not printable text.
std::string fingerprint(X509* cert) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    X509_digest(cert, EVP_sha256(), md, &length);
    return std::string(reinterpret_cast<char*>(md), length);
}

bool cached(const std::string& key, Status& status) {
    std::lock_guard lock(cacheMutex);
    auto it = cache.find(key);
    if (it == cache.end()) return false;
    // An expired entry is dropped here, when its key is next asked for; `status` is left untouched
    // whenever the result is false.
    if (it->second.until <= std::chrono::steady_clock::now()) {
        cache.erase(it);
        return false;
    }
    status = it->second.status;
    return true;
}

void remember(const std::string& key, Status status) {
    std::lock_guard lock(cacheMutex);
    cache[key] = {status, std::chrono::steady_clock::now() + revocationCacheLifetime};
}

// For messages only: OpenSSL cuts a long name to fit the buffer and still ends it with a zero.
std::string subjectOf(X509* cert) {
    char name[256];
    X509_NAME_oneline(X509_get_subject_name(cert), name, sizeof name);
    return name;
}

std::vector<std::string> ocspUrls(X509* cert) {
    std::vector<std::string> urls;
    STACK_OF(OPENSSL_STRING)* list = X509_get1_ocsp(cert);
    // Without OCSP addresses the list is null; its count is then -1 and the loop does not run.
    for (int i = 0; i < sk_OPENSSL_STRING_num(list); ++i) urls.emplace_back(sk_OPENSSL_STRING_value(list, i));
    X509_email_free(list);
    return urls;
}

std::vector<std::string> crlUrls(X509* cert) {
    std::vector<std::string> urls;
    auto* points =
        static_cast<STACK_OF(DIST_POINT)*>(X509_get_ext_d2i(cert, NID_crl_distribution_points, nullptr, nullptr));
    for (int i = 0; i < sk_DIST_POINT_num(points); ++i) {
        DIST_POINT* point = sk_DIST_POINT_value(points, i);
        if (!point->distpoint || point->distpoint->type != 0) continue;  // full names only
        GENERAL_NAMES* names = point->distpoint->name.fullname;
        for (int j = 0; j < sk_GENERAL_NAME_num(names); ++j) {
            GENERAL_NAME* name = sk_GENERAL_NAME_value(names, j);
            if (name->type != GEN_URI) continue;
            const ASN1_IA5STRING* uri = name->d.uniformResourceIdentifier;
            // An ASN.1 string carries its own length, which is used instead of relying on a
            // closing zero. The copy also outlives the list freed below.
            urls.emplace_back(reinterpret_cast<const char*>(uri->data), uri->length);
        }
    }
    sk_DIST_POINT_pop_free(points, DIST_POINT_free);
    return urls;
}

// Within [thisUpdate - grace, nextUpdate + grace] of now.
bool current(const ASN1_TIME* thisUpdate, const ASN1_TIME* nextUpdate) {
    // The count is used as seconds. With a grace of 300 at 12:00, thisUpdate may be as late as
    // 12:05 and nextUpdate as early as 11:55, which absorbs clock differences. A missing
    // thisUpdate fails; a missing nextUpdate, which both formats allow, passes.
    const long grace = static_cast<long>(revocationGracePeriod.count());
    std::unique_ptr<ASN1_TIME, decltype(&ASN1_TIME_free)> early(X509_time_adj_ex(nullptr, 0, grace, nullptr),
                                                                ASN1_TIME_free);
    std::unique_ptr<ASN1_TIME, decltype(&ASN1_TIME_free)> late(X509_time_adj_ex(nullptr, 0, -grace, nullptr),
                                                               ASN1_TIME_free);
    if (!thisUpdate || ASN1_TIME_compare(thisUpdate, early.get()) > 0) return false;
    return !nextUpdate || ASN1_TIME_compare(nextUpdate, late.get()) >= 0;
}

Answer askOcsp(const std::string& url, X509* cert, X509* issuer, X509_STORE_CTX* verified,
               std::chrono::milliseconds timeout) {
    std::unique_ptr<OCSP_REQUEST, decltype(&OCSP_REQUEST_free)> request(OCSP_REQUEST_new(), OCSP_REQUEST_free);
    OCSP_CERTID* id = OCSP_cert_to_id(EVP_sha1(), cert, issuer);
    // Once added, the id belongs to the request and is freed with it; only on failure must it be
    // freed here.
    if (!request || !id || !OCSP_request_add0_id(request.get(), id)) {
        OCSP_CERTID_free(id);
        return {Status::Unknown, "OCSP request could not be built"};
    }
    // Given a null pointer, OpenSSL allocates the output buffer itself, hence the free after
    // copying.
    unsigned char* der = nullptr;
    const int derLength = i2d_OCSP_REQUEST(request.get(), &der);
    std::string body(reinterpret_cast<char*>(der), derLength > 0 ? derLength : 0);
    OPENSSL_free(der);

    std::string reply, error;
    if (!detail::fetch(url, body, "application/ocsp-request", timeout, reply, error))
        return {Status::Unknown, "OCSP responder " + url + ": " + error};
    // The parser advances this pointer, so it gets a copy and not the reply's own.
    const auto* p = reinterpret_cast<const unsigned char*>(reply.data());
    std::unique_ptr<OCSP_RESPONSE, decltype(&OCSP_RESPONSE_free)> response(
        d2i_OCSP_RESPONSE(nullptr, &p, static_cast<long>(reply.size())), OCSP_RESPONSE_free);
    if (!response || OCSP_response_status(response.get()) != OCSP_RESPONSE_STATUS_SUCCESSFUL)
        return {Status::Unknown, "OCSP responder " + url + " gave no usable answer"};
    std::unique_ptr<OCSP_BASICRESP, decltype(&OCSP_BASICRESP_free)> basic(OCSP_response_get1_basic(response.get()),
                                                                          OCSP_BASICRESP_free);
    // The chain helps to find the signer's certificate and the store supplies the trust anchors.
    // Zero and negative results both count as failure.
    if (!basic || OCSP_basic_verify(basic.get(), X509_STORE_CTX_get0_chain(verified),
                                    X509_STORE_CTX_get0_store(verified), 0) <= 0)
        return {Status::Unknown, "OCSP answer from " + url + " is not signed by the certificate's authority"};

    // A second id is needed because the first now belongs to the request.
    std::unique_ptr<OCSP_CERTID, decltype(&OCSP_CERTID_free)> lookup(OCSP_cert_to_id(EVP_sha1(), cert, issuer),
                                                                     OCSP_CERTID_free);
    int status = 0, reason = 0;
    // These will point into `basic`: they must not be freed, nor used after it is gone.
    ASN1_GENERALIZEDTIME *revokedAt = nullptr, *thisUpdate = nullptr, *nextUpdate = nullptr;
    if (!OCSP_resp_find_status(basic.get(), lookup.get(), &status, &reason, &revokedAt, &thisUpdate, &nextUpdate))
        return {Status::Unknown, "OCSP answer from " + url + " does not name the certificate"};
    if (!current(thisUpdate, nextUpdate)) return {Status::Unknown, "OCSP answer from " + url + " is out of date"};
    if (status == V_OCSP_CERTSTATUS_REVOKED) return {Status::Revoked, "revoked according to OCSP responder " + url};
    if (status == V_OCSP_CERTSTATUS_GOOD) return {Status::Good, {}};
    return {Status::Unknown, "OCSP responder " + url + " does not know the certificate"};
}

Answer askCrl(const std::string& url, X509* cert, X509* issuer, std::chrono::milliseconds timeout) {
    std::string reply, error;
    if (!detail::fetch(url, {}, {}, timeout, reply, error)) return {Status::Unknown, "CRL " + url + ": " + error};
    const auto* p = reinterpret_cast<const unsigned char*>(reply.data());
    std::unique_ptr<X509_CRL, decltype(&X509_CRL_free)> crl(d2i_X509_CRL(nullptr, &p, static_cast<long>(reply.size())),
                                                            X509_CRL_free);
    if (!crl) {
        // The reply was not DER, so it is read again from its start as PEM.
        std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(reply.data(), static_cast<int>(reply.size())),
                                                      BIO_free);
        crl.reset(PEM_read_bio_X509_CRL(bio.get(), nullptr, nullptr, nullptr));
    }
    if (!crl) return {Status::Unknown, "CRL " + url + " cannot be read"};
    EVP_PKEY* key = X509_get0_pubkey(issuer);
    if (X509_NAME_cmp(X509_CRL_get_issuer(crl.get()), X509_get_subject_name(issuer)) != 0 || !key ||
        X509_CRL_verify(crl.get(), key) <= 0)
        return {Status::Unknown, "CRL " + url + " is not signed by the certificate's authority"};
    if (!current(X509_CRL_get0_lastUpdate(crl.get()), X509_CRL_get0_nextUpdate(crl.get())))
        return {Status::Unknown, "CRL " + url + " is out of date"};
    X509_REVOKED* entry = nullptr;
    // Only 1 means revoked; 0 is no entry, and 2 an entry marked as removed from the CRL.
    if (X509_CRL_get0_by_cert(crl.get(), &entry, cert) == 1)
        return {Status::Revoked, "revoked according to CRL " + url};
    return {Status::Good, {}};
}

// Every source is asked: one "revoked" refuses, and at least one must answer.
Answer check(X509* cert, X509* issuer, X509_STORE_CTX* verified, std::chrono::milliseconds timeout) {
    const std::vector<std::string> ocsp = ocspUrls(cert), crl = crlUrls(cert);
    if (ocsp.empty() && crl.empty()) return {Status::Good, {}};
    Answer verdict{Status::Unknown, {}};
    // Revoked replaces whatever stood, Good replaces only Unknown, and Unknown only adds its
    // reason to other Unknowns. A responder that times out followed by a good CRL gives Good; two
    // failures give "first; second".
    auto take = [&](Answer answer) {
        if (answer.status == Status::Revoked || (answer.status == Status::Good && verdict.status == Status::Unknown)) {
            verdict = std::move(answer);
        } else if (answer.status == Status::Unknown && verdict.status == Status::Unknown) {
            verdict.detail += (verdict.detail.empty() ? "" : "; ") + answer.detail;
        }
    };
    for (const std::string& url : ocsp) {
        take(askOcsp(url, cert, issuer, verified, timeout));
        if (verdict.status == Status::Revoked) return verdict;
    }
    for (const std::string& url : crl) {
        take(askCrl(url, cert, issuer, timeout));
        if (verdict.status == Status::Revoked) return verdict;
    }
    return verdict;
}

}  // namespace

// A lookup already under way can still store its answer after this.
void clearRevocationCache() {
    std::lock_guard lock(cacheMutex);
    cache.clear();
}

std::string detail::checkRevocation(X509_STORE_CTX* verified, std::chrono::milliseconds timeout, bool& revoked) {
    revoked = false;
    STACK_OF(X509)* chain = X509_STORE_CTX_get0_chain(verified);
    // The last certificate is the trust anchor: trusted as configured, not looked up.
    for (int i = 0; i + 1 < sk_X509_num(chain); ++i) {
        X509* cert = sk_X509_value(chain, i);
        X509* issuer = sk_X509_value(chain, i + 1);
        const std::string key = fingerprint(cert);
        Status status;
        std::string why;
        if (!cached(key, status)) {
            Answer answer = check(cert, issuer, verified, timeout);
            status = answer.status;
            why = answer.detail;
            if (status != Status::Unknown) remember(key, status);
        }
        if (status == Status::Good) continue;
        revoked = status == Status::Revoked;
        // The cache keeps no reason, so a revocation found there is reported simply as "revoked".
        if (why.empty()) why = revoked ? "revoked" : "revocation status unknown";
        return "certificate " + subjectOf(cert) + ": " + (revoked ? why : "revocation status unknown (" + why + ")");
    }
    return {};
}

}  // namespace net
