#pragma once
// What the view and the panels do alike with the parts their skin gives them: find
// them by name and class (a part the skin lacks is traced and skipped, so that the
// rest works on), subscribe to them, show and hide them.
#include <string>

#include "ControlBase/Control.h"
#include "Notification/NotificationDistributor.h"

namespace TS {

// The text of a part that the skin lacks.
std::string MissingPartText(const char* owner, const wchar_t* name, const char* function, const char* path, int line);
// Traces the text of a part that the skin lacks, raised and caught as the runtime error it is.
void TraceMissingPart(const std::string& text);
// Throws the failed-result exception of a registration that failed (negative result).
void RequireRegistered(int result, const char* function, const char* path, int line);

// The child of that name when it is of class T; else null, and the missing-part text is traced.
template <class T>
RCPtr<T> FindPart(const LControl& owner, const wchar_t* name, const std::string& missingText) {
    RCPtr<T> part(dynamic_cast<T*>(owner.FindChild(StringT<wchar_t, char>(name)).Get()));
    if (!part)
        TraceMissingPart(missingText);
    return part;
}

// A part as the sender of its notifications.
template <class T>
RCPtr<LNotificationDistributor> AsSender(const RCPtr<T>& part) {
    return RCPtr<LNotificationDistributor>(RCPtr<LControl>(part));
}

template <class T>
void ShowPart(const RCPtr<T>& part, bool visible) {
    if (part)
        part->SetVisible(visible);
}

}  // namespace TS
