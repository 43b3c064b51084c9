// HMAC-SHA-224 and random bytes, both from OpenSSL: a kept, constant-time implementation of
// the published standards rather than a hash of our own.
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include <climits>
#include <cstring>

#include "devaccess/packet_codec.h"

namespace {

// Fetched once per process: the fetch is the expensive part of a MAC, and the fetched
// algorithm may be shared by every thread.
EVP_MAC* HmacAlgorithm() {
  static EVP_MAC* const mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
  return mac;
}

}  // namespace

bool HmacSha224(const uint8_t* key, uint32_t keyLength, const uint8_t* data, uint32_t dataLength,
                uint8_t* out, uint32_t n) {
  if (n > kPacketTagLength) n = kPacketTagLength;
  unsigned char tag[EVP_MAX_MD_SIZE];
  size_t tagLength = 0;
  bool ok = false;
  EVP_MAC* mac = HmacAlgorithm();
  EVP_MAC_CTX* ctx = mac != nullptr ? EVP_MAC_CTX_new(mac) : nullptr;
  if (ctx != nullptr) {
    char digest[] = "SHA224";
    const OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0), OSSL_PARAM_END};
    // A null key would mean "keep the previous key"; the empty key needs a real pointer.
    static const uint8_t kEmpty = 0;
    const uint8_t* k = (key != nullptr && keyLength > 0) ? key : &kEmpty;
    const size_t kl = (key != nullptr) ? keyLength : 0;
    static const uint8_t kNoData = 0;
    ok = EVP_MAC_init(ctx, k, kl, params) == 1 &&
         EVP_MAC_update(ctx, data != nullptr ? data : &kNoData, data != nullptr ? dataLength : 0) ==
             1 &&
         EVP_MAC_final(ctx, tag, &tagLength, sizeof tag) == 1 && tagLength == kPacketTagLength;
    EVP_MAC_CTX_free(ctx);
  }
  if (ok)
    std::memcpy(out, tag, n);
  else
    std::memset(out, 0, n);
  OPENSSL_cleanse(tag, sizeof tag);
  return ok;
}

bool RandomBytes(uint8_t* out, size_t n) {
  for (size_t done = 0; done < n;) {
    const int chunk = n - done > size_t(INT_MAX) ? INT_MAX : int(n - done);
    if (RAND_bytes(out + done, chunk) != 1) {
      std::memset(out, 0, n);
      return false;
    }
    done += size_t(chunk);
  }
  return true;
}
