#include "src/lib/secure_zero.h"

namespace ombrel::app {

void secure_zero(void* data, std::size_t size) noexcept {
  if (data == nullptr) return;
  volatile unsigned char* p = static_cast<volatile unsigned char*>(data);
  for (std::size_t i = 0; i < size; ++i) p[i] = 0;
  // Tells the compiler the zeroed memory is read afterwards.
  __asm__ __volatile__("" : : "r"(data) : "memory");
}

}  // namespace ombrel::app
