#pragma once
// Ordered list that owns its items, the shape every repeated group of the NF-e model takes.
// Items live in a deque so a reference returned by New stays valid while more items are appended
// (callers fill an item after creating the next one). Copying a collection copies every item.
#include <cstddef>
#include <deque>
#include <stdexcept>

namespace selonota {

template <class T>
class TFiscalCollection {
public:
    using value_type = T;
    using iterator = typename std::deque<T>::iterator;
    using const_iterator = typename std::deque<T>::const_iterator;

    // Appends an empty item and returns it.
    T& New() { return FItems.emplace_back(); }
    T& Add() { return New(); }
    // Appends a copy of `item`.
    T& Add(const T& item) { return FItems.emplace_back(item); }

    T& Items(std::size_t Index) { return FItems.at(Index); }
    const T& Items(std::size_t Index) const { return FItems.at(Index); }
    T& operator[](std::size_t Index) { return FItems.at(Index); }
    const T& operator[](std::size_t Index) const { return FItems.at(Index); }

    std::size_t Count() const { return FItems.size(); }
    bool IsEmpty() const { return FItems.empty(); }
    void Clear() { FItems.clear(); }
    void Delete(std::size_t Index) {
        if (Index >= FItems.size()) throw std::out_of_range("TFiscalCollection::Delete");
        FItems.erase(FItems.begin() + static_cast<std::ptrdiff_t>(Index));
    }
    // Clears and refills with copies of the source's items, in order.
    void Assign(const TFiscalCollection& Source) {
        if (this != &Source) FItems = Source.FItems;
    }

    iterator begin() { return FItems.begin(); }
    iterator end() { return FItems.end(); }
    const_iterator begin() const { return FItems.begin(); }
    const_iterator end() const { return FItems.end(); }

    bool operator==(const TFiscalCollection&) const = default;

private:
    std::deque<T> FItems;
};

// Gives a plain data group the `Assign(Source)` of the object model: a deep copy of every field.
template <class T>
struct TFiscalGrupo {
    void Assign(const T& Source) { static_cast<T&>(*this) = Source; }
    bool operator==(const TFiscalGrupo&) const = default;
};

}  // namespace selonota
