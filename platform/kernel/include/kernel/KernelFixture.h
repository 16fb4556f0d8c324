// GoogleTest fixture that owns the simulated machine: a fresh machine for
// every test and a failure for anything left behind. The check runs in the
// destructor, after the members of derived fixtures are gone.
#pragma once

#include <gtest/gtest.h>

#include <kernel/Machine.h>

namespace kernel {

class KernelFixture : public ::testing::Test {
protected:
    KernelFixture() { Reset(); }
    ~KernelFixture() override {
        SetThreaded(false);
        std::string left = Problems();
        EXPECT_EQ(left, "") << "the machine was not left clean";
        Reset();
    }
};

// The same check for the tests that do without the fixture: appended to a
// test program's listeners, it fails the run for anything a test left on the
// machine, names the test and hands the next test a fresh machine.
class MachineLeakCheck : public ::testing::EmptyTestEventListener {
public:
    void OnTestEnd(const ::testing::TestInfo& test) override {
        std::string left = Problems();
        if (left.empty())
            return;
        SetThreaded(false);
        left = Problems();
        Reset();
        ADD_FAILURE() << test.test_suite_name() << "." << test.name() << " did not leave the machine clean:\n" << left;
    }
};

}  // namespace kernel
