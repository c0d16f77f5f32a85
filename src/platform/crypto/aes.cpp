#include "platform/crypto/internal.h"

namespace crypto {
namespace {

struct CipherCtxFree {
    void operator()(EVP_CIPHER_CTX* p) const { EVP_CIPHER_CTX_free(p); }
};

}  // namespace

std::string aes256EcbDecrypt(std::string_view key, std::string_view data) {
    clearErrors();
    if (key.size() != 32) throw Error(Error::Kind::Operation, "An AES-256 key has 32 bytes");
    if (data.size() % 16 != 0) throw Error(Error::Kind::Operation, "AES data must be whole 16-byte blocks");
    std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> ctx(EVP_CIPHER_CTX_new());
    if (!ctx ||
        EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_ecb(), nullptr, reinterpret_cast<const unsigned char*>(key.data()),
                           nullptr) != 1 ||
        EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1)
        fail(Error::Kind::Operation, "Cannot set up AES-256-ECB");
    std::string plain(data.size() + 16, '\0');
    int written = 0, last = 0;
    auto* out = reinterpret_cast<unsigned char*>(plain.data());
    if (EVP_DecryptUpdate(ctx.get(), out, &written, reinterpret_cast<const unsigned char*>(data.data()),
                          static_cast<int>(data.size())) != 1 ||
        EVP_DecryptFinal_ex(ctx.get(), out + written, &last) != 1)
        fail(Error::Kind::Operation, "AES-256-ECB decryption failed");
    plain.resize(static_cast<std::size_t>(written + last));
    return plain;
}

}  // namespace crypto
