#pragma once

#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace selonota {

// The last few texts met, each with what was made of it, for all the threads of the process: a text met
// again is known by its exact bytes. The oldest goes first when a new one comes; what leaves is freed
// outside the lock. Meant to be made once and never destroyed, so nothing it holds is freed while the
// process winds its libraries down.
template <typename T>
class TTextosRecentes {
public:
    explicit TTextosRecentes(std::size_t maximo) : FMaximo(maximo) {}

    std::optional<T> Achar(std::string_view texto) {
        std::lock_guard<std::mutex> lk(FTrava);
        for (const auto& [t, valor] : FItens)
            if (t == texto) return valor;
        return std::nullopt;
    }

    void Guardar(std::string texto, T valor) {
        std::optional<std::pair<std::string, T>> saindo;
        std::lock_guard<std::mutex> lk(FTrava);
        if (FItens.size() == FMaximo) {
            saindo.emplace(std::move(FItens.front()));
            FItens.pop_front();
        }
        FItens.emplace_back(std::move(texto), std::move(valor));
    }

private:
    std::mutex FTrava;
    std::deque<std::pair<std::string, T>> FItens;  // the newest last
    const std::size_t FMaximo;
};

}  // namespace selonota
