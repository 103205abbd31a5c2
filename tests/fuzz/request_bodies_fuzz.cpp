// Request bodies of every JSON endpoint → the validation outcome (and, when valid, the handler's
// work on a throwaway data folder on tmpfs).
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "engine/store/config_manager.h"
#include "engine/store/state_manager.h"
#include "http_error.h"
#include "routes.h"
#include "scan/scan_state.h"

using namespace quillory;

namespace {

char dir[] = "/dev/shm/quillory-fuzz-api-XXXXXX";

void remove_data_folder() {
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
}

std::vector<const api::Route*> json_routes() {
    if (!mkdtemp(dir)) std::abort();
    std::atexit(remove_data_folder);
    setenv("QUILLORY_DATA_DIR", dir, 1);
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    state_manager::set_data_folder(dir);
    std::vector<const api::Route*> found;
    // The account test talks to whatever mail server a body names: never from a fuzzer.
    for (auto& route : api::routes())
        if (route.body == api::Body::Json && std::string(route.path) != "/account/test") found.push_back(&route);
    return found;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const auto routes = json_routes();
    static scan::ScanState state;
    static api::Service service{state, {}, {}, {}};
    static int runs = 0;
    if (size == 0) return 0;
    // Start over now and then: imported runs, added resumes and saved settings would otherwise pile up
    // over millions of inputs, every save would rewrite a longer file and the run would slow to a crawl.
    if (++runs % 1000 == 0) {
        state_manager::clear_history();
        std::error_code ignored;
        std::filesystem::remove(config_manager::config_path(), ignored);
        std::filesystem::remove(config_manager::config_path().parent_path() / "credentials.json", ignored);
    }
    const api::Route* route = routes[data[0] % routes.size()];
    api::Request request;
    request.body = json::parse(data + 1, data + size, nullptr, false);
    if (request.body.is_discarded()) return 0;  // the HTTP layer answers 422 before any handler
    request.path["uid"] = "fuzz-uid";
    try {
        auto reply = route->handler(request, service);
        if (auto* value = std::get_if<json>(&reply)) json_util::dump_compact(*value);
    } catch (const api::HttpError& refusal) {
        if (refusal.status != 400 && refusal.status != 404 && refusal.status != 409 && refusal.status != 422)
            std::abort();
        json_util::dump_compact(refusal.detail);
    } catch (const std::invalid_argument&) {
        // An imported run without run_at or a correction without uid: the specified import failure.
    }
    return 0;
}
