#pragma once

#include <QByteArray>
#include <QUrl>
#include <chrono>

#include "services/http_exchange.h"

// The scout's outside requests, to the job services and the Messages API, as HttpExchange sends
// them: always with a time limit; a time-out names the host only, as Adzuna's keys travel in the
// query; an answer without a content type is JSON in UTF-8, as these services send it.
namespace ScoutHttp {

HttpExchange::Request request(QByteArray method, QUrl url, std::chrono::milliseconds timeout);

}  // namespace ScoutHttp
