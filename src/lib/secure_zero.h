// Overwrites secret bytes with zeros in a way the optimiser cannot drop as a dead store.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace ombrel::app {

void secure_zero(void* data, std::size_t size) noexcept;

template <class T>
void secure_zero(std::vector<T>& v) noexcept {
  secure_zero(v.data(), v.size() * sizeof(T));
}

template <class C>
void secure_zero(std::basic_string<C>& s) noexcept {
  // The whole buffer: a shrunk string may still hold old characters past its end.
  secure_zero(s.data(), s.capacity() * sizeof(C));
}

}  // namespace ombrel::app
