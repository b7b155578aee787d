// MD5 digest, used to fingerprint image pixels (not for security).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace vantle {

// 32 lower-case hexadecimal characters.
std::string md5Hex(const uint8_t* data, size_t len);
inline std::string md5Hex(const std::string& s) {
  return md5Hex(reinterpret_cast<const uint8_t*>(s.data()), s.size());
}

}  // namespace vantle
