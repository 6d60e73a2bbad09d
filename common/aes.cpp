/*
 * Encrypts and decrypts single 16-byte AES blocks through an OpenSSL cipher context held in
 * AesRoundKeys. A setup call picks the ECB cipher for the key length and fixes key and direction
 * in the context; the block calls then only push 16 bytes through it. So setup must succeed before
 * the first block, and changing direction takes a second context or a new setup.
 */
#include "common/aes.h"

#include <openssl/evp.h>

#include <stdexcept>

namespace {

const EVP_CIPHER* CipherFor(int keyBits) {
  switch (keyBits) {
    case 128: return EVP_aes_128_ecb();
    case 192: return EVP_aes_192_ecb();
    case 256: return EVP_aes_256_ecb();
    default: return nullptr;
  }
}

int Setup(AesRoundKeys& roundKeys, const uint8_t* key, int keyBits, int encrypt) {
  const EVP_CIPHER* cipher = CipherFor(keyBits);
  // An unsupported length returns before the context is touched, so a key set earlier stays in
  // force.
  if (cipher == nullptr) return 0;
  if (EVP_CipherInit_ex(roundKeys.ctx, cipher, nullptr, key, nullptr, encrypt) != 1)
    throw std::runtime_error("AES key setup failed");
  // Single independent blocks: no padding, the caller gives whole blocks.
  EVP_CIPHER_CTX_set_padding(roundKeys.ctx, 0);
  return keyBits / 32 + 6;
}

void Block(const AesRoundKeys& roundKeys, const uint8_t input[16], uint8_t output[16]) {
  int outLength = 0;
  if (EVP_CipherUpdate(roundKeys.ctx, output, &outLength, input, 16) != 1 || outLength != 16)
    throw std::runtime_error("AES block operation failed");
}

}  // namespace

AesRoundKeys::AesRoundKeys() : ctx(EVP_CIPHER_CTX_new()) {
  if (ctx == nullptr) throw std::bad_alloc();
}

AesRoundKeys::~AesRoundKeys() { EVP_CIPHER_CTX_free(ctx); }

int AesKeySetupEncrypt(AesRoundKeys& roundKeys, const uint8_t* key, int keyBits) {
  return Setup(roundKeys, key, keyBits, 1);
}

int AesKeySetupDecrypt(AesRoundKeys& roundKeys, const uint8_t* key, int keyBits) {
  return Setup(roundKeys, key, keyBits, 0);
}

// The direction comes from the setup, not from this function: a context set up for decryption
// would decrypt here too. The round count is ignored, since the context knows its cipher.
void AesEncryptBlock(const AesRoundKeys& roundKeys, int /*rounds*/, const uint8_t input[16], uint8_t output[16]) {
  Block(roundKeys, input, output);
}

void AesDecryptBlock(const AesRoundKeys& roundKeys, int /*rounds*/, const uint8_t input[16], uint8_t output[16]) {
  Block(roundKeys, input, output);
}
