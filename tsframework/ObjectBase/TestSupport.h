// Shared by the object base's tests.
#pragma once

#include <exception>
#include <string>

namespace TS {

// The text of what `f` throws, so a test can compare the message it raises.
template <class F>
std::string ThrownText(F f)
{
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "(nothing thrown)";
}

} // namespace TS
