// The exports' last net (see the header).
#include "api/export_net.h"

#include <atomic>
#include <system_error>

namespace kalvor::api {

namespace {

std::atomic<long> gCatches{0};

}  // namespace

long ExportNetCatches() { return gCatches.load(); }

i16 CaughtByNet(i16 code, i16 threadCode, i16 *value) noexcept {
    gCatches.fetch_add(1);
    i16 caughtValue = APP_ERRORVALUE_NO_MEMORY;
    try {
        throw;
    } catch (const std::system_error &e) {
        // An errno passes through as a positive value, as the platform's do.
        const int number = e.code().value();
        if (number > 0 && number <= 0x7FFF) {
            caughtValue = static_cast<i16>(number);
            if (threadCode != 0) code = threadCode;
        }
    } catch (...) {
    }
    if (value) *value = caughtValue;
    return code;
}

}  // namespace kalvor::api
