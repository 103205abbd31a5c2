// config.json bytes → the loaded configuration and the answers derived from it.
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "engine/store/config_manager.h"

using namespace quillory;

namespace {
std::string prepare() {
    // tmpfs keeps the file round trip cheap; no session bus means the owner-only file store.
    char dir[] = "/dev/shm/quillory-fuzz-config-XXXXXX";
    if (!mkdtemp(dir)) std::abort();
    setenv("QUILLORY_DATA_DIR", dir, 1);
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    unsetenv("ANTHROPIC_API_KEY");
    return std::string(dir) + "/config.json";
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string path = prepare();
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    json config = config_manager::load();
    config_manager::get_enabled_accounts(config);
    config_manager::get_active_resume_path(config);
    json_util::dump_file(config);
    return 0;
}
