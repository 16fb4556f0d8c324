#pragma once
// What a test build (TS_NOTIFICATION_CHECKS) of the notification system records for
// its tests: lock violations (see NotificationLock.h) and how many objects of each
// kind are alive, so that a test's teardown can fail on a reference cycle that no
// release broke. A product build records nothing.
#include <cstdint>
#include <string>
#include <vector>

namespace TS {

enum class NotificationObjectKind : int32_t {
    Notification = 0,
    Receiver = 1,
    Distributor = 2,
    Queue = 3,
};

#ifdef TS_NOTIFICATION_CHECKS
void CountNotificationObject(NotificationObjectKind kind, int32_t delta);
int32_t GetLiveNotificationObjects(NotificationObjectKind kind);

void ReportNotificationLockViolation(const std::string& text);
// The violations logged since the last call, oldest first; the log is emptied.
std::vector<std::string> TakeNotificationLockViolations();
#else
inline void CountNotificationObject(NotificationObjectKind, int32_t) {}
#endif

}  // namespace TS
