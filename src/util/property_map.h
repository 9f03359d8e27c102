#pragma once
// The properties of a device: text keys to text values, in the order the keys
// were first set (the order the dialog shows and the scan prints). A
// thousand devices' descriptions are kept at once, so a map keeps all its
// text in one buffer, each key and value preceded by its length, and per
// entry only where its key and value lie (8 bytes), instead of two strings of
// their own. The keys repeat from device to device: a map may be given a
// table of common keys, which it then refers to instead of storing their
// text. Keys and values are bytes as the network sent them: any text, NUL
// bytes included.
//
// A description may have any number of entries, so lookups are not linear in
// the size: small maps (the usual few dozen keys) scan their entries, larger
// ones keep an open-addressing index of entry numbers beside them.
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvel {

class PropertyMap {
    // Each is an offset into the text buffer, or for a key, with SHARED_KEY
    // set, a position in the common keys.
    struct Entry {
        std::uint32_t key;
        std::uint32_t value;
    };

  public:
    using value_type = std::pair<std::string_view, std::string_view>;
    // Keys a map refers to instead of storing them; they must outlive it
    // (a table of constants).
    using CommonKeys = std::span<const std::string_view>;

    // Up to this many keys a linear search is cheaper than hashing.
    static constexpr std::size_t INDEX_FROM_SIZE = 32;

    // Yields each entry as a pair of views into the map, in order. The views
    // live until the map changes or goes.
    class const_iterator {
      public:
        using iterator_category = std::input_iterator_tag;
        using iterator_concept = std::forward_iterator_tag;
        using value_type = PropertyMap::value_type;
        using difference_type = std::ptrdiff_t;
        using pointer = void;
        using reference = value_type;

        const_iterator() = default;
        value_type operator*() const { return _map->entry(_at); }
        const_iterator& operator++() {
            ++_at;
            return *this;
        }
        const_iterator operator++(int) {
            const_iterator before = *this;
            ++_at;
            return before;
        }
        bool operator==(const const_iterator& other) const = default;

      private:
        friend class PropertyMap;
        const_iterator(const PropertyMap* map, std::size_t at) : _map(map), _at(at) {}
        const PropertyMap* _map = nullptr;
        std::size_t _at = 0;
    };
    using iterator = const_iterator;

    PropertyMap() = default;
    explicit PropertyMap(CommonKeys common_keys) : _common_keys(common_keys) {}
    PropertyMap(std::initializer_list<value_type> items);

    // Sets `key` to `value`; an existing key keeps its position. Either may
    // be a view into this map. Throws std::length_error rather than let the
    // map's text pass 2 GiB.
    void set(std::string_view key, std::string_view value);
    // The value of `key`, if present; the view lives until the next set().
    std::optional<std::string_view> find(std::string_view key) const;
    bool contains(std::string_view key) const { return find(key).has_value(); }
    // Throws std::out_of_range naming the key when it is missing.
    std::string_view at(std::string_view key) const;

    std::size_t size() const { return _entries.size(); }
    bool empty() const { return _entries.empty(); }
    // The text bytes a new entry takes in this map: its value and length,
    // and its key and length unless the key is a common one.
    std::size_t text_bytes_of(std::string_view key, std::string_view value) const;
    // Room for `count` entries whose text_bytes_of() add up to `text_bytes`,
    // so that a map filled to a known size holds no spare room.
    void reserve(std::size_t count, std::size_t text_bytes);

    // The bytes the map has allocated for its text. However often values
    // are replaced, this stays within four times what the live entries take
    // (their keys and current values, each with a length of at most five
    // bytes) plus 64: replaced values do not pile up.
    std::size_t text_capacity() const { return _text.capacity(); }

    const_iterator begin() const { return {this, 0}; }
    const_iterator end() const { return {this, _entries.size()}; }
    // Same entries in the same order, whatever keys each map shares.
    bool operator==(const PropertyMap& other) const;

  private:
    value_type entry(std::size_t at) const {
        return {key_of(_entries[at]), text_at(_entries[at].value)};
    }
    std::string_view key_of(const Entry& entry) const;
    std::string_view text_at(std::uint32_t at) const;
    std::optional<std::uint32_t> common_key(std::string_view key) const;
    bool inside_text(std::string_view view) const;
    std::uint32_t append(std::string_view bytes);
    void compact_if_wasteful();
    std::size_t slot_of(std::string_view key) const;
    std::optional<std::size_t> entry_of(std::string_view key) const;
    void rebuild_index();

    CommonKeys _common_keys;
    std::string _text;
    std::vector<Entry> _entries;
    // Bytes of _text that belong to a key or a current value.
    std::size_t _live_bytes = 0;
    // Open addressing: entry number + 1, 0 for an empty slot; a power of two
    // in size, at most half full. Empty while the map is small.
    std::vector<std::uint32_t> _slots;
};

}  // namespace quorvel
