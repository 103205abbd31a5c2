/*
 * Builds cloud requests with a time limit that do not follow redirects and use the host as peer
 * name.
 */
#include "services/cloud/cloud_http.h"

namespace CloudHttp {

HttpExchange::Request request(QByteArray method, QUrl url, std::chrono::milliseconds timeout) {
    HttpExchange::Request request(std::move(method), std::move(url));
    request.timeout = timeout;
    request.followRedirects = false;
    request.peerName = HttpExchange::PeerName::Host;
    return request;
}

}  // namespace CloudHttp
