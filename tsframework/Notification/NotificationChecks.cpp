/*
 * Counts live notification objects in four atomic counters, indexed by the kind's value. Collects
 * lock-violation texts under a mutex until a test takes them.
 */
#include "Notification/NotificationChecks.h"

#ifdef TS_NOTIFICATION_CHECKS

#include <atomic>
#include <cstdio>
#include <mutex>

namespace TS {

namespace {

std::atomic<int32_t> s_Live[4];

struct ViolationLog {
    std::mutex m_Mutex;
    std::vector<std::string> m_Texts;
};

ViolationLog& Violations() {
    static ViolationLog log;
    return log;
}

}  // namespace

void CountNotificationObject(NotificationObjectKind kind, int32_t delta) {
    s_Live[static_cast<int32_t>(kind)] += delta;
}

int32_t GetLiveNotificationObjects(NotificationObjectKind kind) {
    return s_Live[static_cast<int32_t>(kind)].load();
}

void ReportNotificationLockViolation(const std::string& text) {
    ViolationLog& log = Violations();
    std::lock_guard<std::mutex> hold(log.m_Mutex);
    // Only the first eight reports since the log was last taken are printed, but every report is
    // kept.
    if (log.m_Texts.size() < 8)
        std::fprintf(stderr, "notification lock violation: %s\n", text.c_str());
    log.m_Texts.push_back(text);
}

std::vector<std::string> TakeNotificationLockViolations() {
    ViolationLog& log = Violations();
    std::lock_guard<std::mutex> hold(log.m_Mutex);
    std::vector<std::string> texts;
    texts.swap(log.m_Texts);
    return texts;
}

}  // namespace TS

#endif
