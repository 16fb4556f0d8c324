#pragma once
// What every streaming thread of the process shares: the multimedia class
// scheduler (avrt.dll, from the system folder) and the 1 ms timer resolution,
// both held while at least one streaming thread exists. Guarded, since the
// streaming threads of several driver objects come and go at once.
#include <windows.h>

namespace sorrel {

class RealtimeScheduling {
public:
    // On the streaming thread, first thing: counts the thread in and raises its
    // priority ("Pro Audio" at critical priority, else time-critical).
    static void Enter();
    // On the streaming thread, last thing.
    static void Leave();
    // Streaming threads that have entered and not left.
    static unsigned ThreadCount();
    // Whether avrt.dll is held by the process for its streaming threads.
    static bool SchedulerLoaded();
};

}  // namespace sorrel
