// MD5 through OpenSSL's digest interface: libcrypto comes with libcurl
// anyway, and its assembly MD5 is faster than a portable one.
#include "engineassets/data/md5.h"

#include <openssl/evp.h>

#include <stdexcept>

namespace vantle {

std::string md5Hex(const uint8_t* data, size_t len) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digest_len = 0;
  if (EVP_Digest(data, len, digest, &digest_len, EVP_md5(), nullptr) != 1 || digest_len != 16)
    throw std::runtime_error("MD5 digest failed (OpenSSL)");
  static constexpr char HEX[] = "0123456789abcdef";
  std::string out(32, '0');
  for (unsigned i = 0; i < 16; ++i) {
    out[2 * i] = HEX[digest[i] >> 4];
    out[2 * i + 1] = HEX[digest[i] & 15];
  }
  return out;
}

}  // namespace vantle
