#pragma once
// Tells when the machine's addresses change, without asking again and
// again: a netlink socket on the kernel's IPv4 and IPv6 address groups,
// readable when an address was added or removed on any interface. A thread
// polls fd() among its other descriptors and calls changed() when it is
// readable.
namespace quorvel::net {

class AddressWatch {
  public:
    // Throws std::system_error when the socket cannot be made or bound.
    AddressWatch();
    AddressWatch(const AddressWatch&) = delete;
    AddressWatch& operator=(const AddressWatch&) = delete;
    ~AddressWatch();

    int fd() const { return _fd; }
    // Reads every waiting message without blocking. True when one told of
    // an address added or removed, or some were lost (the kernel's queue
    // overflowed): the addresses are then to be read again.
    bool changed();

  private:
    int _fd = -1;
};

}  // namespace quorvel::net
