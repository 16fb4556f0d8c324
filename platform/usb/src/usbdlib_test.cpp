/*
 * Tests the descriptor walk and URB building against the Selkie's full-speed configuration
 * descriptor and against hand-built configurations. A table of interface searches checks each
 * field filter. Malformed bodies check that the walk stops instead of reading past a bad length.
 * The URB tests check the record sizes and offsets, and that a request too large for the URB's
 * 16-bit length is refused.
 */
#include "usbdlib.h"

#include <gtest/gtest.h>
#include <kernel/KernelFixture.h>

#include <vector>

#include "selkie/SelkieDevice.h"

namespace {

using selkie::SelkieDevice;

class UsbdLibTest : public kernel::KernelFixture {
protected:
    // Views the vector's bytes in place, so the vector must outlive the pointer.
    PUSB_CONFIGURATION_DESCRIPTOR Config(std::vector<UCHAR>& bytes) {
        return reinterpret_cast<PUSB_CONFIGURATION_DESCRIPTOR>(bytes.data());
    }
    // Puts a 9-byte configuration header before `body` and patches wTotalLength, low byte first. A
    // 9-byte body gives 18 bytes, with c[2] = 18 and c[3] = 0.
    static std::vector<UCHAR> Header(std::vector<UCHAR> body, UCHAR interfaces) {
        std::vector<UCHAR> c = {9, 2, 0, 0, interfaces, 1, 0, 0x80, 0};
        c.insert(c.end(), body.begin(), body.end());
        c[2] = UCHAR(c.size());
        c[3] = UCHAR(c.size() >> 8);
        return c;
    }
};

TEST_F(UsbdLibTest, FindsInterfacesByEveryGivenField) {
    std::vector<UCHAR> bytes = SelkieDevice::ConfigurationDescriptor(usbsim::Speed::Full);
    PUSB_CONFIGURATION_DESCRIPTOR c = Config(bytes);
    struct Case {
        LONG number, alternate, cls, subclass;
        // The interface number and alternate setting expected back; a negative found_number means
        // the search must return null.
        int found_number, found_alternate;  // -1: none
    } cases[] = {
        {0, 0, -1, -1, 0, 0}, {1, 1, -1, -1, 1, 1},   {2, -1, -1, -1, 2, 0},  {-1, -1, 1, 3, 3, 0},
        {-1, 1, -1, 2, 1, 1}, {5, 0, -1, -1, -1, -1}, {1, 2, -1, -1, -1, -1}, {0, 0, 0xFF, -1, -1, -1},
    };
    for (const Case& k : cases) {
        PUSB_INTERFACE_DESCRIPTOR d =
            USBD_ParseConfigurationDescriptorEx(c, c, k.number, k.alternate, k.cls, k.subclass, -1);
        if (k.found_number < 0) {
            EXPECT_EQ(d, nullptr) << k.number << "/" << k.alternate;
            continue;
        }
        ASSERT_NE(d, nullptr) << k.number << "/" << k.alternate;
        EXPECT_EQ(d->bInterfaceNumber, k.found_number);
        EXPECT_EQ(d->bAlternateSetting, k.found_alternate);
    }
}

TEST_F(UsbdLibTest, WalksEndAtShortOrOverrunningDescriptors) {
    const std::vector<UCHAR> interface1 = {9, 4, 1, 0, 0, 1, 2, 0, 0};
    struct Case {
        const char* name;
        std::vector<UCHAR> body;
    } cases[] = {
        {"zero length before it", {0, 0x24, 9, 4, 1, 0, 0, 1, 2, 0, 0}},
        {"length 1 before it", {1, 0x24, 9, 4, 1, 0, 0, 1, 2, 0, 0}},
        {"it runs past the end", {9, 4, 1, 0, 0, 1, 2}},
        {"too short for an interface", {5, 4, 1, 0, 0}},
    };
    for (const Case& k : cases) {
        std::vector<UCHAR> bytes = Header(k.body, 1);
        EXPECT_EQ(USBD_ParseConfigurationDescriptorEx(Config(bytes), Config(bytes), 1, -1, -1, -1, -1), nullptr)
            << k.name;
    }
    std::vector<UCHAR> good = Header(interface1, 1);
    EXPECT_NE(USBD_ParseConfigurationDescriptorEx(Config(good), Config(good), 1, -1, -1, -1, -1), nullptr);
    // A start outside the descriptor finds nothing.
    EXPECT_EQ(USBD_ParseDescriptors(good.data(), ULONG(good.size()), good.data() + good.size(), 4), nullptr);
}

TEST_F(UsbdLibTest, ConfigurationRequestHasOneRecordPerInterfaceSizedForItsEndpoints) {
    std::vector<UCHAR> bytes = SelkieDevice::ConfigurationDescriptor(usbsim::Speed::Full);
    PUSB_CONFIGURATION_DESCRIPTOR c = Config(bytes);
    // The fifth entry stays zeroed and ends the list.
    USBD_INTERFACE_LIST_ENTRY list[5] = {};
    for (LONG n = 0; n < 4; ++n)
        list[n].InterfaceDescriptor = USBD_ParseConfigurationDescriptorEx(c, c, n, 0, -1, -1, -1);
    PURB urb = USBD_CreateConfigurationRequestEx(c, list);
    ASSERT_NE(urb, nullptr);
    EXPECT_EQ(urb->UrbHeader.Function, URB_FUNCTION_SELECT_CONFIGURATION);
    // A 40-byte head and three 24-byte records for interfaces 0 to 2, with a 72-byte record for
    // interface 3.
    EXPECT_EQ(urb->UrbHeader.Length, 40 + 24 + 24 + 24 + 72);
    EXPECT_EQ(urb->UrbSelectConfiguration.ConfigurationDescriptor, c);
    EXPECT_EQ(reinterpret_cast<PUCHAR>(list[0].Interface), reinterpret_cast<PUCHAR>(urb) + 40);
    for (int n = 0; n < 4; ++n) {
        ASSERT_NE(list[n].Interface, nullptr);
        EXPECT_EQ(list[n].Interface->InterfaceNumber, n);
        EXPECT_EQ(list[n].Interface->Length, n == 3 ? 72 : 24);
    }
    // The default transfer size is written into each of an interface's pipes, not just the first.
    EXPECT_EQ(list[3].Interface->Pipes[1].MaximumTransferSize, ULONG(USBD_DEFAULT_MAXIMUM_TRANSFER_SIZE));
    ExFreePool(urb);
}

TEST_F(UsbdLibTest, RequestThatWouldNotFitTheUrbLengthIsRefused) {
    // Eleven interfaces of 255 endpoints each: more than a URB's 16-bit length.
    std::vector<UCHAR> interface = {9, 4, 0, 0, 255, 1, 2, 0, 0};
    // Eleven filled entries and a twelfth zeroed one that ends the list.
    std::vector<USBD_INTERFACE_LIST_ENTRY> list(12);
    for (int i = 0; i < 11; ++i)
        list[i].InterfaceDescriptor = reinterpret_cast<PUSB_INTERFACE_DESCRIPTOR>(interface.data());
    std::vector<UCHAR> bytes = Header(interface, 11);
    // The size check comes before any allocation, so nothing needs freeing here.
    EXPECT_EQ(USBD_CreateConfigurationRequestEx(Config(bytes), list.data()), nullptr);
}

}  // namespace
