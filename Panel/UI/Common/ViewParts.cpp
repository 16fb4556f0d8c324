/*
 * Shared handling of skin parts: building the text for a missing part, tracing it, and turning a
 * failed registration into an exception carrying function, path and line.
 */
#include "UI/Common/ViewParts.h"

#include <stdexcept>

#include "Exceptions/Exception.h"
#include "Utilities/Debug/DebugTracer.h"

namespace TS {

std::string MissingPartText(const char* owner, const wchar_t* name, const char* function, const char* path, int line) {
    return ExceptionText(
        "Runtime Error",
        {"Null Pointer", std::string(owner) + " couldn't find " + StringT<wchar_t, char>(name).ToUtf8().GetData()},
        function, path, line);
}

void TraceMissingPart(const std::string& text) {
    try {
        // The text is thrown and caught at once, so it goes through the same exception type as a
        // real failure before it is only traced.
        throw Exception<std::runtime_error>(text);
    } catch (const std::runtime_error& missing) {
        GetDebugTracer().TraceLine(0, "%s", missing.what());
    }
}

void RequireRegistered(int result, const char* function, const char* path, int line) {
    // Only negative results throw; zero and positive codes pass.
    if (result < 0)
        throw Exception<FailedResultException>(
            ExceptionText("Failed Result", {ResultCodeToString(result)}, function, path, line));
}

}  // namespace TS
