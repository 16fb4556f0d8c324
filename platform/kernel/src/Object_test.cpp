#include <kernel/KernelFixture.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace {

class Objects : public kernel::KernelFixture {};

// A resolver as the simulated machine's: each resolve drops the events that
// nobody references any more (the driver let them go) and makes a new one.
// Two host threads resolve at once; the second resolves while the first has
// made its event and not yet returned it: it must not drop that event.
TEST_F(Objects, AResolverNeverSeesAnObjectItHandedOutBeforeItIsReferenced) {
    std::mutex lock;
    std::condition_variable changed;
    bool secondMayGo = false;
    std::vector<std::unique_ptr<KEVENT>> made;
    std::set<PKEVENT> dropped;
    kernel::WaitWatch watch;
    const HANDLE first = reinterpret_cast<HANDLE>(0x104), second = reinterpret_cast<HANDLE>(0x108);
    kernel::SetObjectHandleResolver([&](HANDLE handle, POBJECT_TYPE, PVOID* object) -> NTSTATUS {
        {
            std::lock_guard<std::mutex> guard(lock);
            for (auto& event : made) {
                if (!dropped.count(event.get()) && kernel::ObjectReferences(event.get()) == 0)
                    dropped.insert(event.get());
            }
            made.push_back(std::make_unique<KEVENT>());
            KeInitializeEvent(made.back().get(), NotificationEvent, FALSE);
            *object = made.back().get();
        }
        if (handle == first) {
            {
                std::lock_guard<std::mutex> guard(lock);
                secondMayGo = true;
                changed.notify_all();
            }
            // Until the second thread waits its turn (or, unmended, has
            // resolved already).
            watch.AwaitBlocked();
        }
        return STATUS_SUCCESS;
    });
    PVOID secondObject = nullptr;
    std::thread other([&] {
        {
            std::unique_lock<std::mutex> guard(lock);
            changed.wait_for(guard, std::chrono::minutes(1), [&] { return secondMayGo; });
        }
        EXPECT_EQ(ObReferenceObjectByHandle(second, 0, *ExEventObjectType, UserMode, &secondObject, nullptr),
                  STATUS_SUCCESS);
        watch.Ended();
    });
    PVOID firstObject = nullptr;
    EXPECT_EQ(ObReferenceObjectByHandle(first, 0, *ExEventObjectType, UserMode, &firstObject, nullptr), STATUS_SUCCESS);
    other.join();
    ASSERT_NE(firstObject, nullptr);
    ASSERT_NE(secondObject, nullptr);
    EXPECT_EQ(dropped.count(static_cast<PKEVENT>(firstObject)), 0u) << "the first thread's event was dropped "
                                                                       "before its reference was taken";
    ObDereferenceObject(firstObject);
    ObDereferenceObject(secondObject);
    kernel::SetObjectHandleResolver(nullptr);
}

}  // namespace
