/*
 * Builds the request that JSearchSource and Scorer then complete with their own headers and, for
 * the scorer, a body.
 */
#include "services/scout/scout_http.h"

namespace ScoutHttp {

HttpExchange::Request request(QByteArray method, QUrl url, std::chrono::milliseconds timeout) {
    HttpExchange::Request request(std::move(method), std::move(url));
    request.timeout = timeout;
    request.peerName = HttpExchange::PeerName::Host;
    request.assumedContentType = QByteArrayLiteral("application/json");
    return request;
}

}  // namespace ScoutHttp
