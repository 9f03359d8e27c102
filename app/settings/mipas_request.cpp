/*
 * Builds the MIPAS M-SEARCH datagram and classifies what comes back. build_mipas_request joins
 * fixed protocol lines with the uuid and the settings fields. is_mipas_verdict decides whether a
 * parsed answer ends the wait, and mipas_verdict_result says which RESULT_* it means.
 * is_notify_datagram picks out NOTIFY datagrams by their start line.
 */
#include "settings/mipas_request.h"

#include "protocol.h"

namespace quorvel {

std::string build_mipas_request(std::string_view uuid, const MIPASSettings& settings) {
    const std::string_view pieces[] = {protocol::SSDP_MSEARCH_START_LINE,
                                       protocol::CRLF,
                                       protocol::MIPAS_HOST_LINE,
                                       protocol::CRLF,
                                       protocol::MIPAS_ST_PREFIX,
                                       uuid,
                                       protocol::CRLF,
                                       protocol::MIPAS_MX_LINE,
                                       protocol::CRLF,
                                       protocol::MIPAS_MAN_LINE,
                                       protocol::CRLF,
                                       protocol::MIPAS_HEADER_PREFIX,
                                       settings.password,
                                       protocol::MIPAS_FIELD_SEPARATOR,
                                       settings.dhcp ? "1" : "0",
                                       protocol::MIPAS_FIELD_SEPARATOR,
                                       settings.ip,
                                       protocol::MIPAS_FIELD_SEPARATOR,
                                       settings.netmask,
                                       protocol::MIPAS_FIELD_SEPARATOR,
                                       settings.gateway,
                                       protocol::MIPAS_FIELD_SEPARATOR,
                                       protocol::CRLF,
                                       protocol::CRLF};
    // Every settings field is followed by a separator, the gateway included, and two CR LF pairs
    // then end the header line and the message.
    std::size_t size = 0;
    for (std::string_view piece : pieces) size += piece.size();
    // One buffer of the final size: growing would free copies of the password.
    std::string request;
    request.reserve(size);
    for (std::string_view piece : pieces) request += piece;
    return request;
}

// A "Rejected" from any device ends the wait, even one other than the target; an "Accepted" counts
// only when its uuid equals target_uuid.
bool is_mipas_verdict(std::string_view uuid, std::string_view mipas, std::string_view target_uuid) {
    return (uuid == target_uuid && mipas == protocol::SSDP_MIPAS_RESULT_OK) ||
           mipas == protocol::SSDP_MIPAS_RESULT_ERROR;
}

int mipas_verdict_result(std::string_view mipas) {
    // Any text other than the OK verdict maps to RESULT_ERROR.
    return mipas == protocol::SSDP_MIPAS_RESULT_OK ? RESULT_OK : RESULT_ERROR;
}

bool is_notify_datagram(std::string_view datagram) {
    // Without a CR LF, find gives npos and substr(0, npos) takes the whole datagram, so a bare
    // start line with no CR LF also counts.
    return datagram.substr(0, datagram.find(protocol::CRLF)) == protocol::SSDP_NOTIFY_START_LINE;
}

}  // namespace quorvel
