#pragma once
// AES block cipher (FIPS-197) on single 16-byte blocks, carried by OpenSSL.
#include <cstdint>

struct evp_cipher_ctx_st;

// The key schedule of one direction, owned by the caller.
class AesRoundKeys {
 public:
  AesRoundKeys();
  ~AesRoundKeys();
  AesRoundKeys(const AesRoundKeys&) = delete;
  AesRoundKeys& operator=(const AesRoundKeys&) = delete;
  evp_cipher_ctx_st* ctx = nullptr;
};

// Key expansion for 128, 192 or 256 bits; returns the number of rounds
// (10, 12, 14), 0 for any other key length.
int AesKeySetupEncrypt(AesRoundKeys& roundKeys, const uint8_t* key, int keyBits);
int AesKeySetupDecrypt(AesRoundKeys& roundKeys, const uint8_t* key, int keyBits);
void AesEncryptBlock(const AesRoundKeys& roundKeys, int rounds, const uint8_t input[16], uint8_t output[16]);
void AesDecryptBlock(const AesRoundKeys& roundKeys, int rounds, const uint8_t input[16], uint8_t output[16]);
