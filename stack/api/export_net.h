// The last net under every export: no exception ever leaves the library's C
// interface. The engines and the platform layer meet a failing machine
// themselves (a null from nothrow new, room reserved before a step that must
// not fail, a rolled-back growth); the net is there only for a site they
// missed, so that the process lives and the caller gets a code.
//
// What a caught exception becomes: the call's own code with
// APP_ERRORVALUE_NO_MEMORY (std::bad_alloc, and anything else), or, for a
// std::system_error (a thread or another system resource that could not be
// had), its errno as a positive value, under EC_TASK_CREATE for the calls
// that start tasks (start, load) and the call's own code for the others.
// The API's own locks and references are scoped, so unwinding releases
// them; what an engine had half done when it threw is the engine's to have
// avoided.
#pragma once

#include <cxxabi.h>

#include <utility>

#include "kalvor/kalvor_errors.h"

namespace kalvor::api {

// Exceptions the net has caught in this process. Tests read it around a
// sweep to show that the engines handled each failure themselves.
long ExportNetCatches();

// Inside a catch handler only: counts the catch and maps the exception in
// flight to the code returned; writes the value when value is not null.
i16 CaughtByNet(i16 code, i16 threadCode, i16 *value) noexcept;

// Runs body (returning the call's code) under the net. threadCode: the code
// a thread that cannot be made gives for this call, 0 for the call's own.
template <class Body>
i16 UnderNet(i16 code, i16 *value, Body &&body, i16 threadCode = 0) {
    try {
        return std::forward<Body>(body)();
    } catch (const abi::__forced_unwind &) {
        throw;  // a cancelled thread unwinds on through
    } catch (...) {
        return CaughtByNet(code, threadCode, value);
    }
}

}  // namespace kalvor::api
