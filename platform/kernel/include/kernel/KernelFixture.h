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

}  // namespace kernel
