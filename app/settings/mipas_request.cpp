#include "settings/mipas_request.h"

#include "protocol.h"

namespace quorvel {

std::string build_mipas_request(std::string_view uuid, const MIPASSettings& settings) {
    std::string request;
    request.reserve(128 + uuid.size() + settings.password.size());
    request += protocol::SSDP_MSEARCH_START_LINE;
    request += protocol::CRLF;
    request += protocol::MIPAS_HOST_LINE;
    request += protocol::CRLF;
    request += protocol::MIPAS_ST_PREFIX;
    request += uuid;
    request += protocol::CRLF;
    request += protocol::MIPAS_MX_LINE;
    request += protocol::CRLF;
    request += protocol::MIPAS_MAN_LINE;
    request += protocol::CRLF;
    request += protocol::MIPAS_HEADER_PREFIX;
    request += settings.password;
    request += protocol::MIPAS_FIELD_SEPARATOR;
    request += settings.dhcp ? '1' : '0';
    request += protocol::MIPAS_FIELD_SEPARATOR;
    request += settings.ip;
    request += protocol::MIPAS_FIELD_SEPARATOR;
    request += settings.netmask;
    request += protocol::MIPAS_FIELD_SEPARATOR;
    request += settings.gateway;
    request += protocol::MIPAS_FIELD_SEPARATOR;
    request += protocol::CRLF;
    request += protocol::CRLF;
    return request;
}

bool is_mipas_verdict(std::string_view uuid, std::string_view mipas, std::string_view target_uuid) {
    return (uuid == target_uuid && mipas == protocol::SSDP_MIPAS_RESULT_OK) ||
           mipas == protocol::SSDP_MIPAS_RESULT_ERROR;
}

int mipas_verdict_result(std::string_view mipas) {
    return mipas == protocol::SSDP_MIPAS_RESULT_OK ? RESULT_OK : RESULT_ERROR;
}

bool is_notify_datagram(std::string_view datagram) {
    return datagram.substr(0, datagram.find(protocol::CRLF)) == protocol::SSDP_NOTIFY_START_LINE;
}

}  // namespace quorvel
