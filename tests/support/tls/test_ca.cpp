/*
 * Builds a small certificate authority with OpenSSL. The TestCa constructor makes a self-signed
 * root, and the issue methods create a key and a certificate, add extensions, sign with the root
 * key, write PEM files and remember the pair in issued_. That list later feeds writeOcspIndex, so
 * the index covers only what was issued before the call. crl works from the pairs it is given and
 * does not consult the list.
 */
#include "support/tls/test_ca.h"

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509v3.h>

#include <fstream>
#include <stdexcept>

namespace testsupport {

namespace {

// Turns a failed OpenSSL call into an exception; pointers convert to bool, so a null result counts
// as failure.
void check(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string("test CA: ") + what);
}

std::shared_ptr<EVP_PKEY> ecKey() {
    EVP_PKEY* key = EVP_EC_gen("P-256");
    check(key, "EC key");
    // The deleter travels with the pointer, so copies of a KeyPair share one key and the last one
    // frees it.
    return {key, EVP_PKEY_free};
}

std::shared_ptr<EVP_PKEY> rsaKey() {
    EVP_PKEY* key = EVP_RSA_gen(2048);
    check(key, "RSA key");
    return {key, EVP_PKEY_free};
}

void addExtension(X509* cert, X509* issuer, int nid, const std::string& value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // The context tells OpenSSL where computed values come from: "hash" is taken from the
    // subject's public key, "keyid" from the issuer's key identifier. The subject must therefore
    // have its public key set first.
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
    check(ext, "extension");
    // X509_add_ext stores its own copy, so ours is still freed below; -1 appends at the end.
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

std::shared_ptr<X509> newCert(EVP_PKEY* key, const std::string& serialHex, const std::string& cn, long days) {
    std::shared_ptr<X509> cert(X509_new(), X509_free);
    // Versions count from zero, so 2 means X.509 v3, which extensions require.
    X509_set_version(cert.get(), 2);
    BIGNUM* bn = nullptr;
    BN_hex2bn(&bn, serialHex.c_str());
    BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get()));
    BN_free(bn);
    // Starts an hour in the past, so a clock slightly behind still finds the certificate valid.
    // The end is counted from now: 30 days gives 2592000 seconds.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), days * 86400);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Zenqo tests"), -1, -1,
                               0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1,
                               0);
    X509_set_pubkey(cert.get(), key);
    return cert;
}

std::string writePem(const std::string& path, X509* cert) {
    std::ofstream(path, std::ios::binary) << pemOf(cert);
    return path;
}

std::string writeKey(const std::string& path, EVP_PKEY* key) {
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
    char* data = nullptr;
    // data points into the memory BIO, so it has to be written out before BIO_free.
    const long length = BIO_get_mem_data(bio, &data);
    std::ofstream(path, std::ios::binary).write(data, length);
    BIO_free(bio);
    return path;
}

// Two uppercase hex digits per byte: "30" holds the bytes 0x33 0x30 and becomes "3330". Twenty
// digits thus give a 20-byte serial.
std::string hexOf(const std::string& bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

std::string asn1Time(const ASN1_TIME* t) {
    // The index wants YYMMDDHHMMSSZ.
    struct tm tm {};
    ASN1_TIME_to_tm(t, &tm);
    char buffer[64];
    // tm_year counts from 1900 and tm_mon from zero: the year 2031 is stored as 131 and printed as
    // 31, January as 0 and printed as 01.
    std::snprintf(buffer, sizeof buffer, "%02d%02d%02d%02d%02d%02dZ", tm.tm_year % 100, tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_hour, tm.tm_min, tm.tm_sec);
    return buffer;
}

}  // namespace

std::string pemOf(X509* cert) {
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, cert);
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio, &data);
    std::string out(data, length);
    BIO_free(bio);
    return out;
}

std::string derOf(X509* cert) {
    unsigned char* der = nullptr;
    // With der null, i2d_X509 allocates the buffer itself, which OPENSSL_free must release. A
    // negative length signals failure and yields an empty string.
    const int length = i2d_X509(cert, &der);
    std::string out(reinterpret_cast<char*>(der), length > 0 ? length : 0);
    OPENSSL_free(der);
    return out;
}

TestCa::TestCa(std::string folder) : folder_(std::move(folder)) {
    root_.key = ecKey();
    root_.serialHex = "01";
    root_.cert = newCert(root_.key.get(), root_.serialHex, "Zenqo Test CA", 3650);
    // Issuer equals subject, which makes this a self-issued root. Names and extensions must all be
    // in place before X509_sign, because the signature covers them.
    X509_set_issuer_name(root_.cert.get(), X509_get_subject_name(root_.cert.get()));
    addExtension(root_.cert.get(), root_.cert.get(), NID_basic_constraints, "critical,CA:TRUE");
    addExtension(root_.cert.get(), root_.cert.get(), NID_key_usage, "critical,keyCertSign,cRLSign,digitalSignature");
    // Server certificates copy this identifier into their authority key identifier; without it
    // "keyid:always" would fail in issueServer.
    addExtension(root_.cert.get(), root_.cert.get(), NID_subject_key_identifier, "hash");
    check(X509_sign(root_.cert.get(), root_.key.get(), EVP_sha256()) > 0, "sign root");
    root_.certFile = writePem(folder_ + "/ca.pem", root_.cert.get());
    root_.keyFile = writeKey(folder_ + "/ca.key", root_.key.get());
}

KeyPair TestCa::issueServer(const std::string& name, const ServerCertOptions& options) {
    KeyPair pair;
    pair.key = ecKey();
    char serial[32];
    std::snprintf(serial, sizeof serial, "%lX", nextSerial_++);
    pair.serialHex = serial;
    // The first serial, 1000, prints as "3E8" and becomes "03E8".
    if (pair.serialHex.size() % 2) pair.serialHex.insert(0, "0");  // as the index spells serials
    const std::string cn = options.dnsNames.empty() ? name : options.dnsNames.front();
    pair.cert = newCert(pair.key.get(), pair.serialHex, cn, 30);
    X509* cert = pair.cert.get();
    X509_set_issuer_name(cert, X509_get_subject_name(root_.cert.get()));
    addExtension(cert, root_.cert.get(), NID_basic_constraints, "critical,CA:FALSE");
    addExtension(cert, root_.cert.get(), NID_key_usage, "critical,digitalSignature,keyAgreement");
    addExtension(cert, root_.cert.get(), NID_ext_key_usage, "serverAuth");
    addExtension(cert, root_.cert.get(), NID_authority_key_identifier, "keyid:always");
    std::vector<std::string> names;
    for (const auto& dns : options.dnsNames) names.push_back("DNS:" + dns);
    for (const auto& ip : options.ipAddresses) names.push_back("IP:" + ip);
    std::string joined;
    for (const std::string& name : names) joined.append(joined.empty() ? "" : ",").append(name);
    if (!joined.empty()) addExtension(cert, root_.cert.get(), NID_subject_alt_name, joined);
    if (!options.crlUrl.empty())
        addExtension(cert, root_.cert.get(), NID_crl_distribution_points, "URI:" + options.crlUrl);
    if (!options.ocspUrl.empty()) addExtension(cert, root_.cert.get(), NID_info_access, "OCSP;URI:" + options.ocspUrl);
    check(X509_sign(cert, root_.key.get(), EVP_sha256()) > 0, "sign server");
    pair.certFile = writePem(folder_ + "/" + name + ".pem", cert);
    pair.keyFile = writeKey(folder_ + "/" + name + ".key", pair.key.get());
    // The stored copy shares the certificate and key with the returned pair, so a change to either
    // object shows in both.
    issued_.push_back(pair);
    return pair;
}

KeyPair TestCa::issueSigner(const std::string& name, const std::string& digits, const std::string& subjectCn) {
    KeyPair pair;
    pair.key = rsaKey();
    // The serial holds the characters of digits, not their numeric value.
    pair.serialHex = hexOf(digits);
    pair.cert = newCert(pair.key.get(), pair.serialHex, subjectCn, 3650);
    X509* cert = pair.cert.get();
    X509_set_issuer_name(cert, X509_get_subject_name(root_.cert.get()));
    addExtension(cert, root_.cert.get(), NID_basic_constraints, "critical,CA:FALSE");
    addExtension(cert, root_.cert.get(), NID_key_usage, "critical,digitalSignature,nonRepudiation");
    check(X509_sign(cert, root_.key.get(), EVP_sha256()) > 0, "sign signer");
    pair.certFile = writePem(folder_ + "/" + name + ".pem", cert);
    pair.keyFile = writeKey(folder_ + "/" + name + ".key", pair.key.get());
    issued_.push_back(pair);
    return pair;
}

// Builds the list in memory and returns its DER bytes, writing no file. The pointers in revoked
// must be non-null; an empty vector gives a signed list without entries.
std::string TestCa::crl(const std::vector<const KeyPair*>& revoked) const {
    std::unique_ptr<X509_CRL, decltype(&X509_CRL_free)> list(X509_CRL_new(), X509_CRL_free);
    // CRL versions also count from zero, so 1 means v2.
    X509_CRL_set_version(list.get(), 1);
    X509_CRL_set_issuer_name(list.get(), X509_get_subject_name(root_.cert.get()));
    std::unique_ptr<ASN1_TIME, decltype(&ASN1_TIME_free)> now(X509_gmtime_adj(nullptr, -60), ASN1_TIME_free);
    std::unique_ptr<ASN1_TIME, decltype(&ASN1_TIME_free)> next(X509_gmtime_adj(nullptr, 86400), ASN1_TIME_free);
    X509_CRL_set1_lastUpdate(list.get(), now.get());
    X509_CRL_set1_nextUpdate(list.get(), next.get());
    for (const KeyPair* pair : revoked) {
        X509_REVOKED* entry = X509_REVOKED_new();
        X509_REVOKED_set_serialNumber(entry, X509_get_serialNumber(pair->cert.get()));
        X509_REVOKED_set_revocationDate(entry, now.get());
        // add0 hands the entry over to the list, so it is not freed here. The serial and date
        // setters copied their arguments, which stay with their owners.
        X509_CRL_add0_revoked(list.get(), entry);
    }
    // Sorts the entries by serial before signing; reordering them afterwards would invalidate the
    // signature.
    X509_CRL_sort(list.get());
    check(X509_CRL_sign(list.get(), root_.key.get(), EVP_sha256()) > 0, "sign CRL");
    unsigned char* der = nullptr;
    const int length = i2d_X509_CRL(list.get(), &der);
    std::string out(reinterpret_cast<char*>(der), length > 0 ? length : 0);
    OPENSSL_free(der);
    return out;
}

// Writes one tab-separated line per issued pair: status, expiry, revocation time, serial, file
// name and subject. A valid certificate keeps its revocation column empty, so two tabs meet there.
// The root is not in issued_ and gets no line.
void TestCa::writeOcspIndex(const std::string& path, const std::vector<const KeyPair*>& revoked) const {
    std::ofstream out(path, std::ios::binary);
    std::unique_ptr<ASN1_TIME, decltype(&ASN1_TIME_free)> now(X509_gmtime_adj(nullptr, -60), ASN1_TIME_free);
    for (const KeyPair& pair : issued_) {
        bool isRevoked = false;
        // Matches by serial rather than by address, so callers may pass their own copies of a
        // pair. A revoked pair that this CA did not issue adds nothing.
        for (const KeyPair* r : revoked) isRevoked = isRevoked || r->serialHex == pair.serialHex;
        char subject[256];
        X509_NAME_oneline(X509_get_subject_name(pair.cert.get()), subject, sizeof subject);
        out << (isRevoked ? "R" : "V") << '\t' << asn1Time(X509_get0_notAfter(pair.cert.get())) << '\t'
            << (isRevoked ? asn1Time(now.get()) : "") << '\t' << pair.serialHex << "\tunknown\t" << subject << '\n';
    }
    // openssl looks for this companion file beside the index. Subjects may repeat, since two
    // servers issued with default options both have the CN "localhost".
    std::ofstream(path + ".attr", std::ios::binary) << "unique_subject = no\n";
}

}  // namespace testsupport
