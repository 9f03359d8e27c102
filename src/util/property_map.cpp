#include "util/property_map.h"

#include <algorithm>
#include <functional>
#include <limits>
#include <stdexcept>

namespace quorvel {
namespace {

// Offsets and sizes are 32-bit: a map refuses text beyond what they reach.
constexpr std::size_t MAX_TEXT_BYTES = std::numeric_limits<std::uint32_t>::max();

}  // namespace

PropertyMap::PropertyMap(std::initializer_list<value_type> items) {
    std::size_t bytes = 0;
    for (const auto& [key, value] : items) bytes += key.size() + value.size();
    reserve(items.size(), bytes);
    for (const auto& [key, value] : items) set(key, value);
}

bool PropertyMap::inside_text(std::string_view view) const {
    const char* first = _text.data();
    const char* last = first + _text.size();
    return !view.empty() && !std::less<>{}(view.data(), first) && std::less<>{}(view.data(), last);
}

std::uint32_t PropertyMap::append(std::string_view bytes) {
    if (bytes.size() > MAX_TEXT_BYTES - _text.size())
        throw std::length_error("a property map's text would pass 4 GiB");
    const auto at = static_cast<std::uint32_t>(_text.size());
    _text.append(bytes);
    return at;
}

void PropertyMap::set(std::string_view key, std::string_view value) {
    // Appending may move the buffer a view into it points to.
    if (inside_text(key) || inside_text(value)) {
        const std::string own_key(key);
        const std::string own_value(value);
        set(own_key, own_value);
        return;
    }
    if (const auto found = entry_of(key)) {
        Entry& entry = _entries[*found];
        if (value.size() <= entry.value_size) {
            std::copy(value.begin(), value.end(), _text.begin() + entry.value_at);
        } else {
            entry.value_at = append(value);
        }
        _live_bytes = _live_bytes - entry.value_size + value.size();
        entry.value_size = static_cast<std::uint32_t>(value.size());
        compact_if_wasteful();
        return;
    }
    if (key.size() + value.size() > MAX_TEXT_BYTES - _text.size() ||
        _entries.size() >= std::numeric_limits<std::uint32_t>::max() - 1)
        throw std::length_error("a property map's text would pass 4 GiB");
    Entry entry{};
    entry.key_at = append(key);
    entry.key_size = static_cast<std::uint32_t>(key.size());
    entry.value_at = append(value);
    entry.value_size = static_cast<std::uint32_t>(value.size());
    _entries.push_back(entry);
    _live_bytes += key.size() + value.size();
    if (_slots.empty() ? _entries.size() > INDEX_FROM_SIZE : _entries.size() * 2 > _slots.size()) {
        rebuild_index();
    } else if (!_slots.empty()) {
        _slots[slot_of(key)] = static_cast<std::uint32_t>(_entries.size());
    }
}

std::optional<std::string_view> PropertyMap::find(std::string_view key) const {
    if (const auto found = entry_of(key)) return entry(*found).second;
    return std::nullopt;
}

std::string_view PropertyMap::at(std::string_view key) const {
    if (const auto value = find(key)) return *value;
    throw std::out_of_range("no key '" + std::string(key) + "'");
}

void PropertyMap::reserve(std::size_t count, std::size_t text_bytes) {
    _entries.reserve(count);
    _text.reserve(text_bytes);
}

bool PropertyMap::operator==(const PropertyMap& other) const {
    return size() == other.size() && std::equal(begin(), end(), other.begin());
}

void PropertyMap::compact_if_wasteful() {
    if (_text.size() - _live_bytes <= _live_bytes) return;
    std::string text;
    text.reserve(_live_bytes);
    for (std::size_t i = 0; i < _entries.size(); ++i) {
        const auto [key, value] = entry(i);
        _entries[i].key_at = static_cast<std::uint32_t>(text.size());
        text.append(key);
        _entries[i].value_at = static_cast<std::uint32_t>(text.size());
        text.append(value);
    }
    _text = std::move(text);
}

std::size_t PropertyMap::slot_of(std::string_view key) const {
    const std::size_t mask = _slots.size() - 1;
    for (std::size_t slot = std::hash<std::string_view>{}(key)&mask;; slot = (slot + 1) & mask) {
        const std::uint32_t held = _slots[slot];
        if (held == 0 || key_of(_entries[held - 1]) == key) return slot;
    }
}

std::optional<std::size_t> PropertyMap::entry_of(std::string_view key) const {
    if (_slots.empty()) {
        const auto it = std::find_if(_entries.begin(), _entries.end(),
                                     [&](const Entry& entry) { return key_of(entry) == key; });
        if (it == _entries.end()) return std::nullopt;
        return static_cast<std::size_t>(it - _entries.begin());
    }
    const std::uint32_t held = _slots[slot_of(key)];
    if (held == 0) return std::nullopt;
    return held - 1;
}

void PropertyMap::rebuild_index() {
    if (_entries.size() <= INDEX_FROM_SIZE) {
        _slots = {};
        return;
    }
    // A quarter full now, so that it grows again only at half.
    std::size_t slots = 2 * INDEX_FROM_SIZE;
    while (slots < _entries.size() * 4) slots *= 2;
    _slots.assign(slots, 0);
    for (std::size_t i = 0; i < _entries.size(); ++i)
        _slots[slot_of(key_of(_entries[i]))] = static_cast<std::uint32_t>(i + 1);
}

}  // namespace quorvel
