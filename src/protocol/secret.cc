/*
 * Zeroes memory with sodium_memzero, a write the optimiser may not drop.
 */
#include "protocol/secret.h"

#include <sodium.h>

namespace tavlio {

void secureWipe(void* data, size_t size) {
  if (data != nullptr && size > 0)
    sodium_memzero(data, size);
}

}  // namespace tavlio
