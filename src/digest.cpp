/*
 * Hashes a byte string with one OpenSSL call and spells the digest as hexadecimal text, throwing
 * when the call fails.
 */
#include "digest.h"

#include <openssl/evp.h>

#include <array>

#include "error.h"

namespace harvoke::digest {

std::string sha256_hex(std::string_view bytes) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> value{};
  unsigned int size = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), value.data(), &size, EVP_sha256(), nullptr) != 1) {
    throw Error("SHA-256 is not available");
  }
  constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(size * 2);
  for (unsigned int i = 0; i < size; ++i) {
    // High four bits first: byte 0x3a gives '3', then 'a'.
    hex += kHex[value[i] >> 4];
    hex += kHex[value[i] & 0x0f];
  }
  return hex;
}

}  // namespace harvoke::digest
