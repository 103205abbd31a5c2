#pragma once

#include <QByteArray>
#include <QUrl>
#include <chrono>

#include "services/http_exchange.h"

// A request to the cloud project, as HttpExchange sends it. Redirects are not followed: the
// project's endpoints never redirect an API call, and a gateway that does must not get the
// user's token sent on to another place. A time-out names the project's host.
namespace CloudHttp {

HttpExchange::Request request(QByteArray method, QUrl url, std::chrono::milliseconds timeout);

}  // namespace CloudHttp
