#include "util/secret.h"

#include <string.h>  // explicit_bzero

namespace quorvel {

void wipe(std::string& text) noexcept {
    // Growing to the capacity never reallocates, and makes every byte of the
    // buffer part of the text, so that all of it is zeroed.
    text.resize(text.capacity());
    ::explicit_bzero(text.data(), text.size());
    text.clear();
}

}  // namespace quorvel
