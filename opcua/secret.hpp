#pragma once

#include <cstddef>

namespace opcua {

// Overwrites a secret (a password, as text or bytes) where it lies in memory, then empties it. The
// writes go through a volatile pointer, so the compiler cannot drop them as dead stores.
template <class Bytes>
void wipe(Bytes& secret) {
  using Element = typename Bytes::value_type;
  volatile Element* bytes = secret.data();
  for (std::size_t i = 0; i < secret.size(); ++i) bytes[i] = Element{};
  secret.clear();
}

}  // namespace opcua
