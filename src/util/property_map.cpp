/*
 * Implements PropertyMap's storage. Each stored key and value is appended to one text buffer as a
 * 7-bit-group length followed by its bytes, and each entry holds two 32-bit offsets into that
 * buffer; a key with SHARED_KEY set indexes the common-key table instead. set() overwrites a value
 * in place when it fits the old record, or otherwise appends it and leaves the old bytes dead.
 * _live_bytes counts the referenced bytes, and compaction rewrites the buffer once dead bytes
 * outnumber live ones. Lookups scan the entries until there are more than INDEX_FROM_SIZE of them,
 * then go through the open-addressing _slots.
 */
#include "util/property_map.h"

#include <algorithm>
#include <functional>
#include <stdexcept>

namespace quorvel {
namespace {

// A key entry with this bit refers to the common keys.
constexpr std::uint32_t SHARED_KEY = 0x8000'0000U;
// Offsets leave that bit free: a map refuses text beyond what they reach.
constexpr std::size_t MAX_TEXT_BYTES = SHARED_KEY - 1;

// Lengths are stored before their text in 7-bit groups, low first, the high
// bit set on all but the last: one byte up to 127.
std::size_t length_bytes(std::size_t length) {
    // For 300: 300 >= 128 adds a byte, then 2 < 128 stops, giving 2; 16384 takes 3.
    std::size_t bytes = 1;
    for (; length >= 0x80; length >>= 7) ++bytes;
    return bytes;
}

std::size_t stored_size(std::string_view text) {
    return length_bytes(text.size()) + text.size();
}

// Writes `text` with its length at `out`, which has room for stored_size().
void store(std::string_view text, char* out) {
    std::size_t length = text.size();
    // For 300 this writes 0xAC (0x80 | 44) and then 0x02; text_at reads them back as 44 | 2 << 7.
    for (; length >= 0x80; length >>= 7) *out++ = static_cast<char>(0x80 | (length & 0x7F));
    *out++ = static_cast<char>(length);
    std::copy(text.begin(), text.end(), out);
}

}  // namespace

PropertyMap::PropertyMap(std::initializer_list<value_type> items) {
    std::size_t bytes = 0;
    for (const auto& [key, value] : items) bytes += text_bytes_of(key, value);
    reserve(items.size(), bytes);
    for (const auto& [key, value] : items) set(key, value);
}

std::string_view PropertyMap::key_of(const Entry& entry) const {
    // Masking off the flag leaves the position in _common_keys.
    if ((entry.key & SHARED_KEY) != 0) return _common_keys[entry.key & ~SHARED_KEY];
    return text_at(entry.key);
}

std::string_view PropertyMap::text_at(std::uint32_t at) const {
    std::size_t length = 0;
    for (int shift = 0;; shift += 7) {
        // `at` must be an offset where store() wrote a length prefix.
        const auto byte = static_cast<unsigned char>(_text[at++]);
        length |= static_cast<std::size_t>(byte & 0x7F) << shift;
        if ((byte & 0x80) == 0) break;
    }
    return std::string_view(_text).substr(at, length);
}

std::optional<std::uint32_t> PropertyMap::common_key(std::string_view key) const {
    const auto it = std::find(_common_keys.begin(), _common_keys.end(), key);
    if (it == _common_keys.end()) return std::nullopt;
    // Linear in the table's size; the flag marks the result as a common-key reference.
    return static_cast<std::uint32_t>(it - _common_keys.begin()) | SHARED_KEY;
}

bool PropertyMap::inside_text(std::string_view view) const {
    const char* first = _text.data();
    const char* last = first + _text.size();
    // std::less gives a defined order even for pointers outside _text. An empty view is never
    // counted as inside, since copying it reads nothing.
    return !view.empty() && !std::less<>{}(view.data(), first) && std::less<>{}(view.data(), last);
}

std::uint32_t PropertyMap::append(std::string_view bytes) {
    const std::size_t size = stored_size(bytes);
    // Written as a subtraction so it cannot overflow; offsets stay below SHARED_KEY.
    if (size > MAX_TEXT_BYTES - _text.size())
        throw std::length_error("a property map's text would pass 2 GiB");
    const std::size_t at = _text.size();
    _text.resize(at + size);
    store(bytes, _text.data() + at);
    return static_cast<std::uint32_t>(at);
}

std::size_t PropertyMap::text_bytes_of(std::string_view key, std::string_view value) const {
    return (common_key(key) ? 0 : stored_size(key)) + stored_size(value);
}

void PropertyMap::set(std::string_view key, std::string_view value) {
    // Appending may move the buffer a view into it points to.
    if (inside_text(key) || inside_text(value)) {
        // The recursive call sees views of these locals, so it does not copy again.
        const std::string own_key(key);
        const std::string own_value(value);
        set(own_key, own_value);
        return;
    }
    if (const auto found = entry_of(key)) {
        Entry& entry = _entries[*found];
        const std::size_t old_size = stored_size(text_at(entry.value));
        // Old "abcd" takes 5 bytes and new "xy" takes 3, so "xy" is written in place and 2
        // trailing bytes go dead. A longer value is appended, and its whole old record goes dead.
        if (stored_size(value) <= old_size) {
            store(value, _text.data() + entry.value);
        } else {
            entry.value = append(value);
        }
        _live_bytes = _live_bytes - old_size + stored_size(value);
        compact_if_wasteful();
        return;
    }
    const std::optional<std::uint32_t> shared = common_key(key);
    // Checked before any append, so a failure never leaves a key stored without its value; the
    // entry cap keeps entry number + 1 within a slot's uint32.
    if (text_bytes_of(key, value) > MAX_TEXT_BYTES - _text.size() ||
        _entries.size() >= MAX_TEXT_BYTES)
        throw std::length_error("a property map's text would pass 2 GiB");
    Entry entry{};
    entry.key = shared ? *shared : append(key);
    entry.value = append(value);
    _entries.push_back(entry);
    _live_bytes += text_bytes_of(key, value);
    if (_slots.empty() ? _entries.size() > INDEX_FROM_SIZE : _entries.size() * 2 > _slots.size()) {
        rebuild_index();
    } else if (!_slots.empty()) {
        // The key is absent, so slot_of() returns an empty slot; entry numbers are stored + 1
        // because 0 marks empty.
        _slots[slot_of(key)] = static_cast<std::uint32_t>(_entries.size());
    }
}

std::optional<std::string_view> PropertyMap::find(std::string_view key) const {
    if (const auto found = entry_of(key)) return text_at(_entries[*found].value);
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
    // Entry numbers do not change, so _slots stays valid.
    if (_text.size() - _live_bytes <= _live_bytes) return;
    // Exactly the live bytes: each key not shared and each current value is rewritten at its
    // stored size.
    std::string text(_live_bytes, '\0');
    std::size_t at = 0;
    const auto move = [&](std::uint32_t& offset) {
        const std::string_view stored = text_at(offset);
        store(stored, text.data() + at);
        offset = static_cast<std::uint32_t>(at);
        at += stored_size(stored);
    };
    for (Entry& entry : _entries) {
        if ((entry.key & SHARED_KEY) == 0) move(entry.key);
        move(entry.value);
    }
    _text = std::move(text);
}

std::size_t PropertyMap::slot_of(std::string_view key) const {
    const std::size_t mask = _slots.size() - 1;
    // Linear probing needs a power-of-two size for the mask; the table is kept at most half full,
    // so an empty slot always ends the loop.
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
