// GoogleTest fixture for code on the kernel-streaming layer: a fresh machine
// per test, and a failure for any device not removed or filter not closed,
// besides what the kernel fixture finds (pool blocks, queued work, ...).
#pragma once

#include <kernel/KernelFixture.h>

#include "ks/PnpDriver.h"

namespace ks {

class KsFixture : public kernel::KernelFixture {
protected:
    KsFixture() { Reset(); }
    ~KsFixture() override {
        EXPECT_EQ(Problems(), "") << "the kernel-streaming layer was not left clean";
        Teardown();
    }
};

}  // namespace ks
