// Sizes and seeds of the long randomised tests, taken from the environment so
// that CI runs a small share and a developer can run many more.
#pragma once

#include <cstdlib>

namespace testenv {

// The variable's value as a number, or `fallback` when it is unset or empty.
inline unsigned long Number(const char* name, unsigned long fallback) {
    const char* text = std::getenv(name);
    if (text == nullptr || *text == '\0') {
        return fallback;
    }
    return std::strtoul(text, nullptr, 10);
}

}  // namespace testenv
