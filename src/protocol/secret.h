// Fixed-size secret key material that is wiped (sodium_memzero) when dropped or overwritten.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace tavlio {

void secureWipe(void* data, size_t size);

template <size_t N>
class Secret {
 public:
  Secret() = default;
  // Reads exactly N bytes; no length is passed, so the caller must check it first.
  explicit Secret(const uint8_t* data) {
    for (size_t i = 0; i < N; ++i)
      b_[i] = data[i];
  }
  // Declaring the copy operations suppresses implicit moves: moving a Secret copies it, and the
  // source keeps its bytes until its own destructor wipes them.
  Secret(const Secret& o) : b_(o.b_) {}
  Secret& operator=(const Secret& o) {
    if (this != &o)
      b_ = o.b_;
    return *this;
  }
  ~Secret() { secureWipe(b_.data(), N); }

  uint8_t* data() { return b_.data(); }
  const uint8_t* data() const { return b_.data(); }
  static constexpr size_t size() { return N; }

 private:
  std::array<uint8_t, N> b_{};
};

using SymmetricKey = Secret<32>;

}  // namespace tavlio
