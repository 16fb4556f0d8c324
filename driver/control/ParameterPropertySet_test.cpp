// The parameter property set: class requests to the Selkie's feature unit
// passed through, and requests refused before anything reaches the device.
#include <gtest/gtest.h>

#include "control/ControlFilter.h"
#include "testing/DeviceFixture.h"

namespace {

// Request codes that the helper below puts in Request.Request and that the driver passes on
// without reading them.
constexpr UCHAR kSetCur = 0x01;
constexpr UCHAR kGetCur = 0x81;
// (2 << 8) | 1 is 0x0201: the control selector sits in the high byte and the channel in the low
// byte of Request.Value.
constexpr USHORT kVolumeChannel1 = (2 << 8) | 1;  // selector, channel
// 5 << 8 is 0x0500, the value that later comes back as the setup packet's wIndex.
constexpr USHORT kFeatureUnit = 5 << 8;           // unit, interface 0

class ParameterPropertySetTest : public DeviceFixture {
protected:
    // Builds a request whose Index is always kFeatureUnit; length is the transfer's own length,
    // which ParameterRequest checks against dataLength, and dataLength defaults to the minimum
    // data buffer.
    NTSTATUS Parameter(PKSFILTER control, ULONG flags, ULONG selector, UCHAR request, USHORT value, ULONG length,
                       UCHAR* data, ULONG dataLength = kParameterDataBytesMinimum) {
        KSP_CTLPARAMETER parameter{};
        parameter.Property = {KSPROPSETID_CtlParameter, KSPROPERTY_CTLPARAMETER_REQUEST, flags};
        parameter.Selector = selector;
        parameter.Request.Request = request;
        parameter.Request.Value = value;
        parameter.Request.Index = kFeatureUnit;
        parameter.Request.Length = length;
        ULONG returned = 0;
        return ks::Property(control, &parameter, sizeof(parameter), data, dataLength, &returned);
    }
};

TEST_F(ParameterPropertySetTest, ClassRequestsReachTheFeatureUnit) {
    PlugAndStart();
    PKSFILTER control = OpenControl();
    // Clearing the log leaves only the requests made by the calls below for the checks at the end.
    m_Selkie.ClearLog();
    UCHAR data[kParameterDataBytesMinimum] = {0x00, 0xF6};  // -10 dB
    ASSERT_EQ(Parameter(control, KSPROPERTY_TYPE_SET, 0x1000, kSetCur, kVolumeChannel1, 2, data), STATUS_SUCCESS);
    UCHAR read[kParameterDataBytesMinimum] = {};
    ASSERT_EQ(Parameter(control, KSPROPERTY_TYPE_GET, 0x1000, kGetCur, kVolumeChannel1, 2, read), STATUS_SUCCESS);
    EXPECT_EQ(read[0], 0x00);
    EXPECT_EQ(read[1], 0xF6);
    const auto requests = m_Selkie.class_requests();
    ASSERT_EQ(requests.size(), 2u);
    // 0x21 and 0xA1 differ only in the USB direction bit, so the set goes to the device and the
    // get comes back from it; both are class requests to an interface.
    EXPECT_EQ(requests[0].setup.bmRequestType, 0x21);
    EXPECT_EQ(requests[1].setup.bmRequestType, 0xA1);
    EXPECT_EQ(requests[1].setup.wIndex, kFeatureUnit);
}

TEST_F(ParameterPropertySetTest, RequestsThatNeverReachTheDevice) {
    PlugAndStart();
    PKSFILTER control = OpenControl();
    m_Selkie.ClearLog();
    UCHAR data[kParameterDataBytesMinimum + 8] = {};
    struct Case {
        const char* name;
        ULONG selector;
        ULONG length;
        ULONG dataLength;
        NTSTATUS status;
    };
    // The data buffer holds 136 bytes, so the third case's 130-byte transfer fits it and is still
    // refused, while the fourth case's 127 bytes falls under the minimum.
    const Case cases[] = {
        {"another selector", 0x1001, 2, 128, STATUS_UNSUCCESSFUL},
        {"a transfer past the data buffer", 0x1000, 129, 128, STATUS_INVALID_PARAMETER},
        {"a transfer past what a request carries", 0x1000, 130, 136, STATUS_INVALID_PARAMETER},
        {"a data buffer below the minimum", 0x1000, 2, 127, STATUS_BUFFER_TOO_SMALL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(
            Parameter(control, KSPROPERTY_TYPE_GET, c.selector, kGetCur, kVolumeChannel1, c.length, data, c.dataLength),
            c.status);
    }
    // No case reached the device, the other selector included.
    EXPECT_TRUE(m_Selkie.class_requests().empty());
    // A bare KSPROPERTY is shorter than the KSP_CTLPARAMETER that the set needs, so the request
    // fails on its size before any handler runs.
    KSPROPERTY shortRequest{KSPROPSETID_CtlParameter, KSPROPERTY_CTLPARAMETER_REQUEST, KSPROPERTY_TYPE_GET};
    ULONG returned = 0;
    EXPECT_EQ(ks::Property(control, &shortRequest, sizeof(shortRequest), data, 128, &returned),
              STATUS_INVALID_BUFFER_SIZE);
}

TEST_F(ParameterPropertySetTest, AGetWithoutDataHasNoDataStage) {
    PlugAndStart();
    PKSFILTER control = OpenControl();
    m_Selkie.ClearLog();
    UCHAR data[kParameterDataBytesMinimum] = {};
    // The status is not checked here; only the setup packet's wLength is.
    Parameter(control, KSPROPERTY_TYPE_GET, 0x1000, kGetCur, kVolumeChannel1, 0, data);
    const auto requests = m_Selkie.class_requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].setup.wLength, 0u);
}

TEST_F(ParameterPropertySetTest, AnUnconfiguredDeviceFailsInTheTransport) {
    ASSERT_EQ(Plug(), STATUS_SUCCESS);
    PKSFILTER control = nullptr;
    // The filter is opened while the device is started, and the device is then stopped, so that
    // the request meets a device that is not configured.
    ASSERT_EQ(ks::StartDevice(m_KsDevice), STATUS_SUCCESS);
    control = OpenControl();
    ks::StopDevice(m_KsDevice);
    UCHAR data[kParameterDataBytesMinimum] = {};
    EXPECT_FALSE(NT_SUCCESS(Parameter(control, KSPROPERTY_TYPE_GET, 0x1000, kGetCur, kVolumeChannel1, 2, data)));
}

}  // namespace
