#pragma once
// Holds a critical section that its owner keeps for the guard's scope.
#include <windows.h>

class CriticalSectionLock {
public:
    explicit CriticalSectionLock(CRITICAL_SECTION& section) : m_Section(section) { EnterCriticalSection(&m_Section); }
    ~CriticalSectionLock() { LeaveCriticalSection(&m_Section); }

    CriticalSectionLock(const CriticalSectionLock&) = delete;
    CriticalSectionLock& operator=(const CriticalSectionLock&) = delete;

private:
    CRITICAL_SECTION& m_Section;
};
