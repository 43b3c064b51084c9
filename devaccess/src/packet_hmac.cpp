// HMAC-SHA-224 and random bytes, both from OpenSSL: a kept, constant-time implementation of
// the published standards rather than a hash of our own.
//
// The prepared key keeps plain SHA-224 states: OpenSSL 3's MAC and digest contexts allocate
// on every initialisation or copy, while its SHA-224 state is a plain record that copies by
// value. That interface is marked deprecated, not removed; the warning is silenced here only.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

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
    const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                                 OSSL_PARAM_END};
    // A null key would mean "keep the previous key"; the empty key needs a real pointer.
    static const uint8_t kEmpty = 0;
    const uint8_t* k = (key != nullptr && keyLength > 0) ? key : &kEmpty;
    const size_t kl = (key != nullptr) ? keyLength : 0;
    static const uint8_t kNoData = 0;
    ok = EVP_MAC_init(ctx, k, kl, params) == 1 &&
         EVP_MAC_update(ctx, data != nullptr ? data : &kNoData, data != nullptr ? dataLength : 0) == 1 &&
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

static_assert(sizeof(SHA256_CTX) <= sizeof(PreparedHmacKey::inner));
static_assert(alignof(SHA256_CTX) <= alignof(PreparedHmacKey));

namespace {

constexpr size_t kSha224Block = 64;

SHA256_CTX& State(uint8_t (&storage)[128]) { return *reinterpret_cast<SHA256_CTX*>(storage); }
const SHA256_CTX& State(const uint8_t (&storage)[128]) {
  return *reinterpret_cast<const SHA256_CTX*>(storage);
}

}  // namespace

bool HmacSha224Init(PreparedHmacKey& prepared, const uint8_t* key, uint32_t keyLength) {
  prepared.ready = false;
  if (key == nullptr) keyLength = 0;
  // A key longer than a block is hashed first (RFC 2104).
  uint8_t block[kSha224Block] = {};
  bool ok = true;
  if (keyLength > kSha224Block) {
    SHA256_CTX c;
    ok = SHA224_Init(&c) == 1 && SHA224_Update(&c, key, keyLength) == 1 && SHA224_Final(block, &c) == 1;
    OPENSSL_cleanse(&c, sizeof c);
  } else if (keyLength > 0) {
    std::memcpy(block, key, keyLength);
  }
  uint8_t pad[kSha224Block];
  for (size_t i = 0; i < kSha224Block; ++i) pad[i] = uint8_t(block[i] ^ 0x36);
  ok = ok && SHA224_Init(&State(prepared.inner)) == 1 &&
       SHA224_Update(&State(prepared.inner), pad, sizeof pad) == 1;
  for (size_t i = 0; i < kSha224Block; ++i) pad[i] = uint8_t(block[i] ^ 0x5C);
  ok = ok && SHA224_Init(&State(prepared.outer)) == 1 &&
       SHA224_Update(&State(prepared.outer), pad, sizeof pad) == 1;
  OPENSSL_cleanse(block, sizeof block);
  OPENSSL_cleanse(pad, sizeof pad);
  if (!ok) {
    OPENSSL_cleanse(&prepared, sizeof prepared);
    return false;
  }
  prepared.ready = true;
  return true;
}

bool HmacSha224(const PreparedHmacKey& prepared, const uint8_t* data, uint32_t dataLength, uint8_t* out,
                uint32_t n) {
  if (n > kPacketTagLength) n = kPacketTagLength;
  uint8_t inner[SHA224_DIGEST_LENGTH];
  uint8_t tag[SHA224_DIGEST_LENGTH];
  SHA256_CTX c;
  bool ok = prepared.ready;
  if (ok) {
    c = State(prepared.inner);
    static const uint8_t kNoData = 0;
    ok = SHA224_Update(&c, data != nullptr ? data : &kNoData, data != nullptr ? dataLength : 0) == 1 &&
         SHA224_Final(inner, &c) == 1;
  }
  if (ok) {
    c = State(prepared.outer);
    ok = SHA224_Update(&c, inner, sizeof inner) == 1 && SHA224_Final(tag, &c) == 1;
  }
  if (ok)
    std::memcpy(out, tag, n);
  else
    std::memset(out, 0, n);
  OPENSSL_cleanse(&c, sizeof c);
  OPENSSL_cleanse(inner, sizeof inner);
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
