#pragma once
// Secrets in memory: the device password and the request that carries it
// are wiped once they are no longer needed, so that no freed buffer (and no
// core dump or swap page) keeps a copy.
#include <string>

namespace quorvel {

// Overwrites the whole buffer of `text` (its capacity, not only its size)
// with zeros in a way the compiler cannot drop as a dead store, then leaves
// `text` empty. The buffer stays allocated for `text`. Any thread.
void wipe(std::string& text) noexcept;

// Wipes a text when the scope that holds it ends, on every way out.
class WipeAtExit {
  public:
    explicit WipeAtExit(std::string& text) : _text(text) {}
    WipeAtExit(const WipeAtExit&) = delete;
    WipeAtExit& operator=(const WipeAtExit&) = delete;
    ~WipeAtExit() { wipe(_text); }

  private:
    std::string& _text;
};

}  // namespace quorvel
