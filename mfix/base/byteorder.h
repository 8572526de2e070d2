#pragma once
// Byte order of MFIX files: every number is stored most significant byte
// first. The one place where words are turned between file and host order.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace mfix {

static_assert(std::endian::native == std::endian::little || std::endian::native == std::endian::big);

// A big-endian word in host order, or a host word in big-endian order: the
// same reversal both ways.
constexpr uint32_t BigEndianWord(uint32_t w) {
  if constexpr (std::endian::native == std::endian::big) return w;
  return __builtin_bswap32(w);
}
constexpr uint64_t BigEndianWord(uint64_t w) {
  if constexpr (std::endian::native == std::endian::big) return w;
  return __builtin_bswap64(w);
}

// The unsigned word as wide as a 4- or 8-byte value type.
template <typename T>
using WordOf = std::conditional_t<sizeof(T) == 4, uint32_t, uint64_t>;

// The value of type T (a 4- or 8-byte integer or real) stored at p.
template <typename T>
T LoadBigEndian(const unsigned char* p) {
  static_assert(sizeof(T) == 4 || sizeof(T) == 8);
  WordOf<T> w;
  std::memcpy(&w, p, sizeof w);
  return std::bit_cast<T>(BigEndianWord(w));
}

// Stores `value` at p, most significant byte first.
template <typename T>
void StoreBigEndian(unsigned char* p, T value) {
  static_assert(sizeof(T) == 4 || sizeof(T) == 8);
  const WordOf<T> w = BigEndianWord(std::bit_cast<WordOf<T>>(value));
  std::memcpy(p, &w, sizeof w);
}

// n values of type T stored big-endian from `bytes` to host order, in place.
template <typename T>
void BigEndianInPlace(void* bytes, size_t n) {
  static_assert(sizeof(T) == 4 || sizeof(T) == 8);
  if constexpr (std::endian::native == std::endian::little) {
    auto* p = static_cast<unsigned char*>(bytes);
    for (size_t i = 0; i < n; ++i) {
      WordOf<T> w;
      std::memcpy(&w, p + sizeof w * i, sizeof w);
      w = BigEndianWord(w);
      std::memcpy(p + sizeof w * i, &w, sizeof w);
    }
  }
}

}  // namespace mfix
