#pragma once
// A map from text keys that keeps its keys in insertion order: the SSDP
// record and the flattened description are shown and copied in the order
// their keys were first set (what a device keeps of them is a PropertyMap,
// util/property_map.h). A description comes from the network and may have
// any number of elements, so lookups must not be linear in the size: small
// maps (the usual few dozen keys) search their vector, larger ones keep a
// hash index beside it.
#include <algorithm>
#include <cstddef>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace quorvel {

template <class V>
class OrderedMap {
  public:
    using value_type = std::pair<std::string, V>;
    using const_iterator = typename std::vector<value_type>::const_iterator;
    using iterator = typename std::vector<value_type>::iterator;

    // Up to this many keys a linear search is cheaper than hashing.
    static constexpr std::size_t INDEX_FROM_SIZE = 32;

    OrderedMap() = default;
    OrderedMap(std::initializer_list<value_type> items) {
        for (const auto& [key, value] : items) set(key, value);
    }
    OrderedMap(const OrderedMap& other) : _items(other._items) { rebuild_index(); }
    OrderedMap& operator=(const OrderedMap& other) {
        if (this != &other) {
            _items = other._items;
            rebuild_index();
        }
        return *this;
    }
    OrderedMap(OrderedMap&&) noexcept = default;
    OrderedMap& operator=(OrderedMap&&) noexcept = default;

    // Sets `key` to `value`; an existing key keeps its position.
    void set(std::string_view key, V value) {
        if (V* slot = find(key)) {
            *slot = std::move(value);
            return;
        }
        _items.emplace_back(std::string(key), std::move(value));
        if (_index) {
            _index->emplace(_items.back().first, _items.size() - 1);
        } else if (_items.size() > INDEX_FROM_SIZE) {
            rebuild_index();
        }
    }
    // The value of `key`, or nullptr. The pointer lives until the next set().
    const V* find(std::string_view key) const {
        if (_index) {
            const auto found = _index->find(key);
            return found == _index->end() ? nullptr : &_items[found->second].second;
        }
        auto it = std::find_if(_items.begin(), _items.end(),
                               [&](const value_type& item) { return item.first == key; });
        return it == _items.end() ? nullptr : &it->second;
    }
    V* find(std::string_view key) {
        return const_cast<V*>(static_cast<const OrderedMap&>(*this).find(key));
    }
    bool contains(std::string_view key) const { return find(key) != nullptr; }
    // Removes `key`, if present; the others keep their order. Linear: for
    // the rare removal, not for every lookup.
    void erase(std::string_view key) {
        auto it = std::find_if(_items.begin(), _items.end(),
                               [&](const value_type& item) { return item.first == key; });
        if (it == _items.end()) return;
        _items.erase(it);
        rebuild_index();
    }
    // Throws std::out_of_range naming the key when it is missing.
    const V& at(std::string_view key) const {
        if (const V* value = find(key)) return *value;
        throw std::out_of_range("no key '" + std::string(key) + "'");
    }

    std::size_t size() const { return _items.size(); }
    // Room for `count` entries, so that a map filled to a known size holds no
    // spare capacity (a thousand devices' descriptions are kept at once).
    void reserve(std::size_t count) { _items.reserve(count); }
    bool empty() const { return _items.empty(); }
    const_iterator begin() const { return _items.begin(); }
    const_iterator end() const { return _items.end(); }
    // Values may be changed through these; keys must not be.
    iterator begin() { return _items.begin(); }
    iterator end() { return _items.end(); }
    bool operator==(const OrderedMap& other) const { return _items == other._items; }

  private:
    void rebuild_index() {
        if (_items.size() <= INDEX_FROM_SIZE) {
            _index.reset();
            return;
        }
        _index = std::make_unique<Index>();
        _index->reserve(_items.size() * 2);
        for (std::size_t i = 0; i < _items.size(); ++i) _index->emplace(_items[i].first, i);
    }

    // Looks up string_view keys without making a std::string of them.
    struct KeyHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view key) const noexcept {
            return std::hash<std::string_view>{}(key);
        }
    };
    using Index = std::unordered_map<std::string, std::size_t, KeyHash, std::equal_to<>>;

    std::vector<value_type> _items;
    // Key -> position in _items, once the map is larger than INDEX_FROM_SIZE.
    std::unique_ptr<Index> _index;
};

}  // namespace quorvel
