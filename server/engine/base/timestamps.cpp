#include "engine/base/timestamps.h"

#include <cstdio>
#include <ctime>

namespace quillory::timestamps {

std::string iso_local(std::chrono::system_clock::time_point when) {
    using namespace std::chrono;
    auto micros_total = duration_cast<microseconds>(when.time_since_epoch()).count();
    auto seconds_total = micros_total / 1000000;
    auto micros = micros_total % 1000000;
    if (micros < 0) {
        micros += 1000000;
        seconds_total -= 1;
    }
    std::time_t t = static_cast<std::time_t>(seconds_total);
    std::tm local{};
    localtime_r(&t, &local);
    char buffer[64];
    std::strftime(buffer, sizeof(buffer), "%Y-%m-%dT%H:%M:%S", &local);
    std::string text(buffer);
    if (micros != 0) {
        char fraction[16];
        std::snprintf(fraction, sizeof(fraction), ".%06lld", static_cast<long long>(micros));
        text += fraction;
    }
    return text;
}

std::string now_iso_local() {
    return iso_local(std::chrono::system_clock::now());
}

}  // namespace quillory::timestamps
