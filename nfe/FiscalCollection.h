#pragma once
// Ordered list that owns its items, the shape every repeated group of the NF-e model takes.
// Each item is allocated on its own, so a reference returned by New stays valid while more items are
// appended (callers fill an item after creating the next one), and an empty collection allocates
// nothing: the model holds dozens of them, most empty. Copying a collection copies every item.
#include <cstddef>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <type_traits>
#include <vector>

namespace selonota {

template <class T>
class TFiscalCollection {
    using Lista = std::vector<std::unique_ptr<T>>;

    template <class V, class Base>
    class Iterador {
    public:
        using iterator_category = std::random_access_iterator_tag;
        using value_type = std::remove_const_t<V>;
        using difference_type = std::ptrdiff_t;
        using pointer = V*;
        using reference = V&;

        Iterador() = default;
        explicit Iterador(Base it) : FIt(it) {}
        // A mutable iterator converts to a const one.
        template <class W, class B, class = std::enable_if_t<std::is_convertible_v<W*, V*>>>
        Iterador(const Iterador<W, B>& o) : FIt(o.FIt) {}

        reference operator*() const { return **FIt; }
        pointer operator->() const { return FIt->get(); }
        reference operator[](difference_type n) const { return *FIt[n]; }
        Iterador& operator++() {
            ++FIt;
            return *this;
        }
        Iterador operator++(int) {
            Iterador r = *this;
            ++FIt;
            return r;
        }
        Iterador& operator--() {
            --FIt;
            return *this;
        }
        Iterador operator--(int) {
            Iterador r = *this;
            --FIt;
            return r;
        }
        Iterador& operator+=(difference_type n) {
            FIt += n;
            return *this;
        }
        Iterador& operator-=(difference_type n) {
            FIt -= n;
            return *this;
        }
        friend Iterador operator+(Iterador a, difference_type n) { return a += n; }
        friend Iterador operator+(difference_type n, Iterador a) { return a += n; }
        friend Iterador operator-(Iterador a, difference_type n) { return a -= n; }
        friend difference_type operator-(const Iterador& a, const Iterador& b) { return a.FIt - b.FIt; }
        friend bool operator==(const Iterador& a, const Iterador& b) { return a.FIt == b.FIt; }
        friend auto operator<=>(const Iterador& a, const Iterador& b) { return a.FIt <=> b.FIt; }

    private:
        template <class, class>
        friend class Iterador;
        Base FIt{};
    };

public:
    using value_type = T;
    using iterator = Iterador<T, typename Lista::iterator>;
    using const_iterator = Iterador<const T, typename Lista::const_iterator>;

    TFiscalCollection() = default;
    TFiscalCollection(const TFiscalCollection& o) { Copiar(o); }
    TFiscalCollection(TFiscalCollection&&) noexcept = default;
    TFiscalCollection& operator=(const TFiscalCollection& o) {
        if (this != &o) {
            TFiscalCollection copia(o);
            FItems.swap(copia.FItems);
        }
        return *this;
    }
    TFiscalCollection& operator=(TFiscalCollection&&) noexcept = default;
    ~TFiscalCollection() = default;

    // Appends an empty item and returns it.
    T& New() { return *FItems.emplace_back(std::make_unique<T>()); }
    T& Add() { return New(); }
    // Appends a copy of `item`.
    T& Add(const T& item) { return *FItems.emplace_back(std::make_unique<T>(item)); }

    T& Items(std::size_t Index) { return *FItems.at(Index); }
    const T& Items(std::size_t Index) const { return *FItems.at(Index); }
    T& operator[](std::size_t Index) { return *FItems.at(Index); }
    const T& operator[](std::size_t Index) const { return *FItems.at(Index); }

    std::size_t Count() const { return FItems.size(); }
    bool IsEmpty() const { return FItems.empty(); }
    void Clear() { FItems.clear(); }
    void Delete(std::size_t Index) {
        if (Index >= FItems.size()) throw std::out_of_range("TFiscalCollection::Delete");
        FItems.erase(FItems.begin() + static_cast<std::ptrdiff_t>(Index));
    }
    // Clears and refills with copies of the source's items, in order.
    void Assign(const TFiscalCollection& Source) { *this = Source; }

    iterator begin() { return iterator(FItems.begin()); }
    iterator end() { return iterator(FItems.end()); }
    const_iterator begin() const { return const_iterator(FItems.begin()); }
    const_iterator end() const { return const_iterator(FItems.end()); }

    bool operator==(const TFiscalCollection& o) const {
        if (FItems.size() != o.FItems.size()) return false;
        for (std::size_t i = 0; i < FItems.size(); ++i)
            if (!(*FItems[i] == *o.FItems[i])) return false;
        return true;
    }

private:
    void Copiar(const TFiscalCollection& o) {
        FItems.reserve(o.FItems.size());
        for (const auto& p : o.FItems) FItems.push_back(std::make_unique<T>(*p));
    }

    Lista FItems;
};

// Gives a plain data group the `Assign(Source)` of the object model: a deep copy of every field.
template <class T>
struct TFiscalGrupo {
    void Assign(const T& Source) { static_cast<T&>(*this) = Source; }
    bool operator==(const TFiscalGrupo&) const = default;
};

}  // namespace selonota
