#pragma once

#include <chrono>

#include "request.h"
#include "service.h"

// The mailbox checks of the settings screen: a login test and the folder list.
namespace quillory::api::handlers {

inline constexpr std::chrono::milliseconds kAccountTimeout{12000};

Reply test_account(Request&, Service&);
Reply account_folders(Request&, Service&);

// The test outcome for one login attempt, with the time-out as a parameter.
json test_login(const std::string& address, const std::string& password, const std::string& host, int port,
                std::chrono::milliseconds timeout = kAccountTimeout);

}  // namespace quillory::api::handlers
