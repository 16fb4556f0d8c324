/*
 * Checks that RtlCreateRegistryKey, given a path relative to the Control root, creates only the
 * final key and succeeds again once that key exists.
 */
#include <gtest/gtest.h>

#include <kernel/KernelFixture.h>

namespace {

class RtlCreateRegistryKeyTest : public kernel::KernelFixture {};

TEST_F(RtlCreateRegistryKeyTest, CreatesTheLastComponentUnderAnExistingParent) {
    WCHAR path[] = u"MediaCategories\\{0}";
    // MediaCategories is missing, and only the last component is created, so the call fails.
    EXPECT_EQ(RtlCreateRegistryKey(RTL_REGISTRY_CONTROL, path), STATUS_OBJECT_NAME_NOT_FOUND);
    kernel::CreateRegistryKey(u"\\Registry\\Machine\\System\\CurrentControlSet\\Control\\MediaCategories");
    EXPECT_EQ(RtlCreateRegistryKey(RTL_REGISTRY_CONTROL, path), STATUS_SUCCESS);
    EXPECT_TRUE(
        kernel::RegistryKeyExists(u"\\Registry\\Machine\\System\\CurrentControlSet\\Control\\MediaCategories\\{0}"));
    // An existing key is opened.
    EXPECT_EQ(RtlCreateRegistryKey(RTL_REGISTRY_CONTROL, path), STATUS_SUCCESS);
    EXPECT_EQ(RtlCheckRegistryKey(RTL_REGISTRY_CONTROL, path), STATUS_SUCCESS);
}

}  // namespace
