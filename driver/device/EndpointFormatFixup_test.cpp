// The endpoint-store fix-up: after a rate change on Windows Vista and 7 the
// stored default formats of this device's endpoints follow the rate; other
// devices' endpoints and formats without a rate stay as they are.
#include "device/EndpointFormatFixup.h"

#include <gtest/gtest.h>

#include <cstring>

#include "testing/DeviceFixture.h"

namespace {

// Roots for the render and capture endpoint keys; Properties() appends an endpoint's key and its
// Properties subkey to one of them.
constexpr char16_t kRender[] =
    u"\\Registry\\Machine\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\MMDevices\\Audio\\Render";
constexpr char16_t kCapture[] =
    u"\\Registry\\Machine\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\MMDevices\\Audio\\Capture";
// Value names used under each Properties key: the first holds the device string as REG_SZ, and the
// other two hold stored formats as REG_BINARY.
constexpr char16_t kDeviceValue[] = u"{b3f8fa53-0004-438e-9003-51a46e139bfc},2";
constexpr char16_t kFormat1[] = u"{e4870e26-3cc5-4cd2-ba46-ca0a9a70ed04},0";
constexpr char16_t kFormat2[] = u"{f19f064d-082c-4e27-bc73-6882a1bb8e4c},0";

// A stored format as the test writes it: 8 opaque header bytes followed by a WAVEFORMATEXTENSIBLE.
// Only the wave part may be rewritten.
struct StoredFormat {
    UCHAR Header[8];
    WAVEFORMATEXTENSIBLE Wave;
};

// Builds a consistent PCM format. For Format(44100, 16, 16), nBlockAlign is 2 * 16 / 8 = 4 and
// nAvgBytesPerSec is 4 * 44100 = 176400.
StoredFormat Format(ULONG rate, USHORT bits, USHORT validBits, USHORT channels = 2) {
    StoredFormat format{};
    // A fixed byte pattern in the header lets the first test check that the rewrite leaves those
    // bytes alone.
    std::memset(format.Header, 0x5A, sizeof(format.Header));
    format.Wave.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
    format.Wave.Format.nChannels = channels;
    format.Wave.Format.nSamplesPerSec = rate;
    format.Wave.Format.wBitsPerSample = bits;
    format.Wave.Format.nBlockAlign = static_cast<USHORT>(channels * bits / 8);
    format.Wave.Format.nAvgBytesPerSec = format.Wave.Format.nBlockAlign * rate;
    format.Wave.Format.cbSize = 22;
    format.Wave.Samples.wValidBitsPerSample = validBits;
    format.Wave.dwChannelMask = 3;
    format.Wave.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
    return format;
}

class EndpointFormatFixupTest : public DeviceFixture {
protected:
    // Each test starts on Windows 7, where the fix-up runs; the version test sets its own version
    // for each case.
    EndpointFormatFixupTest() { kernel::SetOsVersion(NTDDI_WIN7); }

    static std::u16string Properties(const char16_t* root, const char16_t* endpoint) {
        return std::u16string(root) + u"\\" + endpoint + u"\\Properties";
    }
    static void AddEndpoint(const char16_t* root, const char16_t* endpoint, const std::u16string& device,
                            const StoredFormat& first, const StoredFormat& second) {
        const std::u16string key = Properties(root, endpoint);
        // The byte count includes the NUL: (size + 1) * 2 for UTF-16.
        kernel::SetRegistryValue(key, kDeviceValue, REG_SZ, device.c_str(), (device.size() + 1) * 2);
        kernel::SetRegistryValue(key, kFormat1, REG_BINARY, &first, sizeof(first));
        kernel::SetRegistryValue(key, kFormat2, REG_BINARY, &second, sizeof(second));
    }
    // Expects REG_BINARY of exactly sizeof(StoredFormat). The copy is capped at that size, so a
    // wrong-sized value fails the expectation without overrunning the struct.
    static StoredFormat Read(const char16_t* root, const char16_t* endpoint, const char16_t* value) {
        ULONG type = 0;
        std::vector<UCHAR> data;
        StoredFormat format{};
        EXPECT_TRUE(kernel::GetRegistryValue(Properties(root, endpoint), value, &type, &data));
        EXPECT_EQ(type, ULONG(REG_BINARY));
        EXPECT_EQ(data.size(), sizeof(format));
        std::memcpy(&format, data.data(), std::min(data.size(), sizeof(format)));
        return format;
    }
    static bool Same(const StoredFormat& a, const StoredFormat& b) { return std::memcmp(&a, &b, sizeof(a)) == 0; }
};

// {aaaa} is this device with a lower-case device string, {bbbb} is its capture endpoint, {cccc}
// differs in vendor ID, and {dddd} has a device string that stops inside the prefix.
TEST_F(EndpointFormatFixupTest, TheDevicesEndpointsFollowTheRateWith32BitSamples) {
    const StoredFormat stale = Format(44100, 16, 16);
    const StoredFormat atRate = Format(48000, 32, 20);  // already right: not rewritten
    const StoredFormat noRate = Format(0, 16, 16);
    AddEndpoint(kRender, u"{0.0.0.00000000}.{aaaa}", u"{1}.usb\\vid_2e9b&pid_0a47&mi_00\\6&1", stale, atRate);
    AddEndpoint(kCapture, u"{0.0.1.00000000}.{bbbb}", u"{1}.USB\\VID_2E9B&PID_0A47&MI_00\\6&1", noRate, stale);
    AddEndpoint(kRender, u"{0.0.0.00000000}.{cccc}", u"{1}.USB\\VID_1234&PID_0A47&MI_00\\6&1", stale, stale);
    AddEndpoint(kRender, u"{0.0.0.00000000}.{dddd}", u"{1}.USB\\VID_2E9B", stale, stale);
    PlugAndStart();
    // A finished pass over the store is expected to return STATUS_NO_MORE_ENTRIES.
    ASSERT_EQ(FixEndpointFormats(Device(), Device()->GetHardwareIdPrefix(), 48000), STATUS_NO_MORE_ENTRIES);

    const StoredFormat fixed = Read(kRender, u"{0.0.0.00000000}.{aaaa}", kFormat1);
    EXPECT_EQ(std::memcmp(fixed.Header, stale.Header, sizeof(fixed.Header)), 0);
    EXPECT_EQ(fixed.Wave.Format.nChannels, 2);
    EXPECT_EQ(fixed.Wave.Format.nSamplesPerSec, 48000u);
    // The 16-bit stale format becomes 32-bit: nBlockAlign is 2 * 32 / 8 = 8 and nAvgBytesPerSec is
    // 8 * 48000 = 384000, with 32 valid bits on render.
    EXPECT_EQ(fixed.Wave.Format.wBitsPerSample, 32);
    EXPECT_EQ(fixed.Wave.Format.nBlockAlign, 8);
    EXPECT_EQ(fixed.Wave.Format.nAvgBytesPerSec, 8u * 48000);
    EXPECT_EQ(fixed.Wave.Samples.wValidBitsPerSample, 32);
    EXPECT_EQ(fixed.Wave.dwChannelMask, 3u);
    // A format already at 48000 is left byte for byte, even with its 20 valid bits.
    EXPECT_TRUE(Same(Read(kRender, u"{0.0.0.00000000}.{aaaa}", kFormat2), atRate));

    // A format with rate 0 is not touched.
    EXPECT_TRUE(Same(Read(kCapture, u"{0.0.1.00000000}.{bbbb}", kFormat1), noRate));
    const StoredFormat second = Read(kCapture, u"{0.0.1.00000000}.{bbbb}", kFormat2);
    EXPECT_EQ(second.Wave.Format.nSamplesPerSec, 48000u);
    // On capture the rewritten format carries 24 valid bits rather than the 32 used on render.
    EXPECT_EQ(second.Wave.Samples.wValidBitsPerSample, 24);

    // Another device, and a device string that ends inside the prefix.
    for (const char16_t* other : {u"{0.0.0.00000000}.{cccc}", u"{0.0.0.00000000}.{dddd}"}) {
        EXPECT_TRUE(Same(Read(kRender, other, kFormat1), stale));
        EXPECT_TRUE(Same(Read(kRender, other, kFormat2), stale));
    }
}

TEST_F(EndpointFormatFixupTest, ValuesOfTheWrongShapeAreLeftAlone) {
    const StoredFormat stale = Format(44100, 16, 16);
    // Each endpoint is written whole first, then one of its values is overwritten with the wrong
    // type or size.
    AddEndpoint(kRender, u"{a}", u"{1}.USB\\VID_2E9B&PID_0A47&MI_00\\6&1", stale, stale);
    // The device string as binary, a format as a string, a format too short.
    const std::u16string binaryDevice = Properties(kRender, u"{a}");
    const UCHAR bytes[200] = {1, 2, 3};
    kernel::SetRegistryValue(binaryDevice, kDeviceValue, REG_BINARY, bytes, sizeof(bytes));
    AddEndpoint(kRender, u"{b}", u"{1}.USB\\VID_2E9B&PID_0A47&MI_00\\6&1", stale, stale);
    // 10 bytes: four UTF-16 characters plus the NUL.
    kernel::SetRegistryValue(Properties(kRender, u"{b}"), kFormat1, REG_SZ, u"text", 10);
    AddEndpoint(kRender, u"{c}", u"{1}.USB\\VID_2E9B&PID_0A47&MI_00\\6&1", stale, stale);
    kernel::SetRegistryValue(Properties(kRender, u"{c}"), kFormat2, REG_BINARY, bytes, 3);
    PlugAndStart();
    // The status is not checked here; only the stored values matter.
    FixEndpointFormats(Device(), Device()->GetHardwareIdPrefix(), 48000);
    EXPECT_TRUE(Same(Read(kRender, u"{a}", kFormat1), stale));
    // In {b} the test also expects the well-formed second format to stay stale.
    EXPECT_TRUE(Same(Read(kRender, u"{b}", kFormat2), stale));
    // The valid format beside the short one is fixed; the short one stays.
    EXPECT_EQ(Read(kRender, u"{c}", kFormat1).Wave.Format.nSamplesPerSec, 48000u);
    std::vector<UCHAR> data;
    ULONG type = 0;
    ASSERT_TRUE(kernel::GetRegistryValue(Properties(kRender, u"{c}"), kFormat2, &type, &data));
    EXPECT_EQ(data.size(), 3u);
}

TEST_F(EndpointFormatFixupTest, ARateAppliedRunsTheFixupOnlyOnVistaAndSeven) {
    const StoredFormat stale = Format(44100, 16, 16);
    // Each case rewrites {e} with the stale format, then plugs, applies 48000 at dispatch level
    // and unplugs, so every case starts from the same store.
    for (ULONG version : {NTDDI_WIN7, NTDDI_VISTA, NTDDI_WIN8, NTDDI_WINXP}) {
        SCOPED_TRACE(version);
        kernel::SetOsVersion(version);
        AddEndpoint(kRender, u"{e}", u"{1}.USB\\VID_2E9B&PID_0A47&MI_00\\6&1", stale, stale);
        PlugAndStart();
        // From the stream manager at dispatch level: the fix-up defers itself.
        KIRQL old;
        KeRaiseIrql(DISPATCH_LEVEL, &old);
        Device()->OnRateApplied(1, 48000);
        KeLowerIrql(old);
        // Runs the deferred work item before the store is read.
        kernel::RunUntilIdle();
        const bool fixes = version == NTDDI_WIN7 || version == NTDDI_VISTA;
        EXPECT_EQ(Read(kRender, u"{e}", kFormat1).Wave.Format.nSamplesPerSec, fixes ? 48000u : 44100u);
        Unplug();
    }
}

TEST_F(EndpointFormatFixupTest, ADeviceWithoutAPrefixIsRefused) {
    // A null device with a null prefix returns STATUS_UNSUCCESSFUL.
    EXPECT_EQ(FixEndpointFormats(nullptr, nullptr, 48000), STATUS_UNSUCCESSFUL);
}

}  // namespace
