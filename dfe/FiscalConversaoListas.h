#pragma once
// Internal: the parallel code/value lists behind the list-pair conversions.
#include <array>
#include <cstddef>
#include <string_view>

namespace selonota::listas {

template <typename T, std::size_t N>
struct Lista {
    std::array<std::string_view, N> codigos;
    std::array<T, N> valores;
};

// A list whose positions are the values in ordinal order.
template <typename T, std::size_t N>
constexpr Lista<T, N> PorOrdinal(const std::string_view (&codigos)[N]) {
    Lista<T, N> l{};
    for (std::size_t i = 0; i < N; ++i) {
        l.codigos[i] = codigos[i];
        l.valores[i] = static_cast<T>(i);
    }
    return l;
}

}  // namespace selonota::listas
