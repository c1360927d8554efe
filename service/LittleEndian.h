// Little-endian fields over a span of bytes: the one reader the service, the
// host and the checks use for messages and motion files.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <type_traits>
#include <utility>

namespace le {

template <class T>
concept Field = std::integral<T> && !std::same_as<T, bool> && sizeof(T) <= 8;

class Reader {
 public:
  constexpr Reader() = default;
  constexpr explicit Reader(std::span<const uint8_t> bytes) : bytes_(bytes) {}
  constexpr Reader(const uint8_t* bytes, size_t size) : bytes_(bytes, size) {}

  constexpr size_t Size() const { return bytes_.size(); }
  constexpr std::span<const uint8_t> Bytes() const { return bytes_; }

  // True when `width` bytes from `offset` lie inside, for any offset.
  constexpr bool Has(size_t offset, size_t width) const {
    return offset <= bytes_.size() && width <= bytes_.size() - offset;
  }

  // The field at `offset`, or nothing when any of its bytes lies outside.
  template <Field T>
  constexpr std::optional<T> Read(size_t offset) const {
    if (!Has(offset, sizeof(T))) return std::nullopt;
    return ReadUnchecked<T>(offset);
  }

  // Only where the caller has just proved that the field lies inside.
  template <Field T>
  constexpr T ReadUnchecked(size_t offset) const {
    return static_cast<T>(Assemble<std::make_unsigned_t<T>>(bytes_.data() + offset, std::make_index_sequence<sizeof(T)>()));
  }

 private:
  // The bytes from p, least significant first. Written out rather than
  // looped: the compiler then reads the field with one load.
  template <class U, size_t... I>
  static constexpr U Assemble(const uint8_t* p, std::index_sequence<I...>) {
    return static_cast<U>((static_cast<U>(static_cast<U>(p[I]) << (8 * I)) | ...));
  }

  std::span<const uint8_t> bytes_;
};

// The field's bytes at `out`, least significant first.
template <Field T>
constexpr void Write(uint8_t* out, T value) {
  using U = std::make_unsigned_t<T>;
  const auto v = static_cast<U>(value);
  for (size_t i = 0; i < sizeof(T); ++i) out[i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace le
