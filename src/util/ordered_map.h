#pragma once
// A small map from text keys that keeps its keys in insertion order: the SSDP
// record, the flattened description and the description map are shown and
// copied in the order their keys were first set. Lookups are linear; these
// maps hold a few dozen entries.
#include <algorithm>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvel {

template <class V>
class OrderedMap {
  public:
    using value_type = std::pair<std::string, V>;
    using const_iterator = typename std::vector<value_type>::const_iterator;
    using iterator = typename std::vector<value_type>::iterator;

    OrderedMap() = default;
    OrderedMap(std::initializer_list<value_type> items) {
        for (const auto& [key, value] : items) set(key, value);
    }

    // Sets `key` to `value`; an existing key keeps its position.
    void set(std::string_view key, V value) {
        if (V* slot = find(key)) {
            *slot = std::move(value);
            return;
        }
        _items.emplace_back(std::string(key), std::move(value));
    }
    // The value of `key`, or nullptr. The pointer lives until the next set().
    const V* find(std::string_view key) const {
        auto it = std::find_if(_items.begin(), _items.end(),
                               [&](const value_type& item) { return item.first == key; });
        return it == _items.end() ? nullptr : &it->second;
    }
    V* find(std::string_view key) {
        return const_cast<V*>(static_cast<const OrderedMap&>(*this).find(key));
    }
    bool contains(std::string_view key) const { return find(key) != nullptr; }
    // Throws std::out_of_range naming the key when it is missing.
    const V& at(std::string_view key) const {
        if (const V* value = find(key)) return *value;
        throw std::out_of_range("no key '" + std::string(key) + "'");
    }

    std::size_t size() const { return _items.size(); }
    bool empty() const { return _items.empty(); }
    const_iterator begin() const { return _items.begin(); }
    const_iterator end() const { return _items.end(); }
    iterator begin() { return _items.begin(); }
    iterator end() { return _items.end(); }
    bool operator==(const OrderedMap&) const = default;

  private:
    std::vector<value_type> _items;
};

// A map of text to text in insertion order: the properties of a device.
using PropertyMap = OrderedMap<std::string>;

}  // namespace quorvel
