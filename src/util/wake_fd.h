#pragma once
// A descriptor another thread makes readable to wake a thread blocked in
// poll() or an event loop watching it (an eventfd): waking never blocks,
// and many wake-ups before the next drain count as one.
namespace quorvel {

class WakeFd {
  public:
    // Throws std::system_error when the system gives no descriptor.
    WakeFd();
    WakeFd(const WakeFd&) = delete;
    WakeFd& operator=(const WakeFd&) = delete;
    ~WakeFd();

    int fd() const { return _fd; }
    // Any thread.
    void wake() const;
    // Reads the wake-ups away; the descriptor is no longer readable.
    void drain() const;

  private:
    int _fd = -1;
};

}  // namespace quorvel
