// Post-and-deliver throughput through the "application" centre, and heap allocations
// per notification once the pools are warm, counted by a replaced operator new.
// Usage: ts_notification_benchmark [notifications per measurement]
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <thread>

#include "Notification/NotificationCenter.h"
#include "Notification/NotificationClient.h"
#include "Notification/NotificationName.h"
#include "Notification/NotificationParams.h"

namespace {

// Counts each allocation made through the replaced operator new and new[]; each measurement
// reports the difference over its run.
std::atomic<unsigned long long> s_Allocations(0);

void* CountedAllocate(size_t size) {
    ++s_Allocations;
    // A zero-size request still allocates one byte, so the result is a distinct non-null pointer;
    // a failure throws std::bad_alloc, as operator new must.
    void* memory = std::malloc(size ? size : 1);
    if (!memory)
        throw std::bad_alloc();
    return memory;
}

}  // namespace

void* operator new(size_t size) {
    return CountedAllocate(size);
}
void* operator new[](size_t size) {
    return CountedAllocate(size);
}
// Every delete form frees with std::free, to match the std::malloc in CountedAllocate.
void operator delete(void* memory) noexcept {
    std::free(memory);
}
void operator delete[](void* memory) noexcept {
    std::free(memory);
}
void operator delete(void* memory, size_t) noexcept {
    std::free(memory);
}
void operator delete[](void* memory, size_t) noexcept {
    std::free(memory);
}

namespace TS {
namespace {

class LCountingClient : public LNotificationClient {
public:
    // Counts the delivery and returns 1; only totals are read, so relaxed ordering is enough.
    int Receive(const RCPtr<LNotificationDistributor>&, const ConstRCPtr<LNotification>&) override {
        m_Received.fetch_add(1, std::memory_order_relaxed);
        return 1;
    }
    std::atomic<long> m_Received{0};
};

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Posts batches of 64 and drains after each, as idle processing would.
template <class Post>
double PostAndDrain(LNotificationCenter& center, long count, Post post) {
    const Clock::time_point start = Clock::now();
    for (long i = 0; i < count;) {
        // The inner loop advances i as well, so the last batch may be short: 1000 posts make 15
        // batches of 64 and one of 40, each followed by a drain.
        for (int j = 0; j < 64 && i < count; ++j, ++i)
            post(i);
        center.ProcessNotifications(false);
    }
    return Seconds(start);
}

void Report(const char* what, long count, double seconds, unsigned long long allocations) {
    // Nanoseconds per notification are seconds * 1e9 / count; for example, 0.02 s for 200000 gives
    // 100 ns and 10 M/s.
    std::printf("%-44s %8.1f ns/notification %7.2f M/s %6.3f allocations/notification\n", what, seconds * 1e9 / count,
                count / seconds / 1e6, static_cast<double>(allocations) / count);
}

int Run(long count) {
    SetNotificationPooling(true);
    RCPtr<LNotificationCenter> center = LNotificationCenterManager::GetInstance()->GetCenter(L"application");
    RCPtr<LCountingClient> client(new LCountingClient());
    // The first two cases post with the name returned here, and the last two with the text.
    const wchar_t* name = client->RegisterNotification(center, L"NID_PARAM_MODULE_STATE_CHANGE", 0);
    // Other names, so that interning by text has a table to search.
    for (const wchar_t* other : {L"NID_IDLE", L"NID_APP_EXIT_REQ", L"NID_VALUE_CHANGE", L"NID_SET_STATUS_TEXT"})
        client->RegisterNotification(center, other, 0);
    // A null payload, shared by the cases that post none.
    const ConstRCPtr<LRefCountedObject> none;

    struct Case {
        const char* what;
        void (*post)(LNotificationCenter&, const wchar_t*, const ConstRCPtr<LRefCountedObject>&);
    };
    const Case cases[] = {
        {"interned name, no payload",
         [](LNotificationCenter& c, const wchar_t* n, const ConstRCPtr<LRefCountedObject>& p) {
             c.Post(LNotification::Create(n, p));
         }},
        {"interned name, LValueParam payload",
         [](LNotificationCenter& c, const wchar_t* n, const ConstRCPtr<LRefCountedObject>&) {
             c.Post(LNotification::Create(n, LValueParam::Create(0.5, 64.0)));
         }},
        {"name as text, no payload (PostByName)",
         [](LNotificationCenter& c, const wchar_t*, const ConstRCPtr<LRefCountedObject>& p) {
             c.PostByName(L"NID_PARAM_MODULE_STATE_CHANGE", p);
         }},
        {"name as text, LValueParam payload",
         [](LNotificationCenter& c, const wchar_t*, const ConstRCPtr<LRefCountedObject>&) {
             c.PostByName(L"NID_PARAM_MODULE_STATE_CHANGE", LValueParam::Create(0.5, 64.0));
         }},
    };
    std::printf("one thread, warm pools, %ld notifications each:\n", count);
    for (const Case& c : cases) {
        // 1000 posts first warm the pools; their allocations fall before the count taken next.
        PostAndDrain(*center, 1000, [&](long) { c.post(*center, name, none); });  // warm up
        const unsigned long long before = s_Allocations.load();
        const double seconds = PostAndDrain(*center, count, [&](long) { c.post(*center, name, none); });
        Report(c.what, count, seconds, s_Allocations.load() - before);
    }

    // A second thread posts while this one drains, as the device library's thread
    // does; the second run finds the pools grown to the first one's working set.
    bool complete = true;
    std::printf("a second thread posting, this one draining:\n");
    for (const char* what : {"name as text, no payload (first run)", "name as text, no payload (warm)"}) {
        const long received = client->m_Received.load();
        std::atomic<bool> done(false);
        LNotificationCenter* target = center.Get();
        const unsigned long long before = s_Allocations.load();
        const Clock::time_point start = Clock::now();
        std::thread poster([&] {
            for (long i = 0; i < count; ++i)
                target->PostByName(L"NID_PARAM_MODULE_STATE_CHANGE", ConstRCPtr<LRefCountedObject>());
            done = true;
        });
        // Drains until the poster has finished and the queue is empty, yielding while it is empty
        // so the poster can run.
        while (!done.load() || center->GetCount() > 0) {
            if (center->GetCount() == 0)
                std::this_thread::yield();
            center->ProcessNotifications(false);
        }
        poster.join();
        Report(what, count, Seconds(start), s_Allocations.load() - before);
        // Compares the deliveries made during this run with count; any shortfall is printed and
        // makes Run return 1.
        if (client->m_Received.load() - received != count) {
            std::printf("lost notifications: %ld of %ld delivered\n", client->m_Received.load() - received, count);
            complete = false;
        }
    }

    // Unregisters and releases before ReleaseInstance, so the manager is released with no client
    // registrations left.
    client->UnregisterAllNotifications();
    client = RCPtr<LCountingClient>();
    center = RCPtr<LNotificationCenter>();
    LNotificationCenterManager::ReleaseInstance();
    SetNotificationPooling(false);
    return complete ? 0 : 1;
}

}  // namespace
}  // namespace TS

int main(int argc, char** argv) {
    // A missing, non-numeric, zero or negative argument gives 200000 notifications per
    // measurement.
    const long count = argc > 1 ? std::atol(argv[1]) : 200000;
    return TS::Run(count > 0 ? count : 200000);
}
