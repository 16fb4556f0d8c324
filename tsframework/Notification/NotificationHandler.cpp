/*
 * Formats a handler-table failure as exception text, and traces such text where throwing is not
 * allowed.
 */
#include "Notification/NotificationHandler.h"

#include "Utilities/Debug/DebugTracer.h"

namespace TS {

std::string NotificationHandlerFailureText(TSRESULT code, const std::string& function, int line) {
    // Function and line come from the caller, so the text names the disabler's constructor or
    // destructor rather than this helper.
    return ExceptionText("Failed Result", {ResultCodeToString(code)}, function.c_str(),
                         "Notification\\NotificationHandler", line);
}

void TraceNotificationHandlerFailure(const std::string& text) {
    try {
        GetDebugTracer().TraceLine(0, "%s", text.c_str());
    } catch (...) {
        // Nothing may leave a destructor.
    }
}

}  // namespace TS
