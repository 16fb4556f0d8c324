// Every driver test, with or without the kernel fixture, leaves the machine
// clean.
#include <kernel/KernelFixture.h>

namespace {

const bool kRegistered = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new kernel::MachineLeakCheck);
    return true;
}();

}  // namespace
