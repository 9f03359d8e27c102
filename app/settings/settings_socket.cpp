#include "settings/settings_socket.h"

namespace quorvel {

SystemSettingsSocket::SystemSettingsSocket() : _own(std::in_place), _sock(&*_own) {}

void SystemSettingsSocket::reopen() {
    // Closed first: if no new socket can be had, the old one is gone all the same.
    _sock->close();
    *_sock = net::UdpSocket();
}

}  // namespace quorvel
