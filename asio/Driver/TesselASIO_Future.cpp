// The optional requests of future: the standard capability and input-monitor
// selectors, and the private ones for diagnostics, positions from the driver, a
// device summary, channel names, monitoring and driver-specific messages.
#include <cstring>

#include "Binding/DeviceParams.h"
#include "Driver/TesselASIO.h"
#include "Extensions/SelectorRecords.h"

namespace sorrel {

namespace {

// The value future returns for every selector it handles; the test expects the same number, and
// getChannelInfo's own ASE_OK is checked separately in ChannelName.
constexpr ASIOError kAsioSuccess = 0x3F4847A0;
// Sent for both sides whenever an input monitor's state is not 1.
constexpr double kSilentDb = -200.0;

// One process-wide copy that every summary request overwrites; the summary's
// pointers point into it.
CTLDEVICE_DESCRIPTION& SharedDescription() {
    static CTLDEVICE_DESCRIPTION description;
    return description;
}

}  // namespace

ASIOError TesselASIO::future(long selector, void* opt) {
    // Any extension selector, even one refused below, sets extended mode; nothing in this file
    // clears it.
    if (IsExtendedSelector(selector)) {
        m_ExtendedMode = true;
    }
    switch (selector) {
        // These capability and time-code selectors answer success without reading the option or
        // changing any state.
        case kAsioEnableTimeCodeRead:
        case kAsioDisableTimeCodeRead:
        case kAsioCanInputMonitor:
        case kAsioCanTimeInfo:
        case kAsioCanTimeCode:
        case kSelectorPT02:
            return kAsioSuccess;
        case kAsioSetInputMonitor:
            return SetInputMonitor(static_cast<const ASIOInputMonitor*>(opt));
        case kSelectorStatusReads:
            if (opt == nullptr) {
                return ASE_InvalidParameter;
            }
            *static_cast<uint32_t*>(opt) = m_StatusReads.exchange(0);
            return kAsioSuccess;
        case kSelectorRateAndClock:
            return ReadRateAndClock(opt);
        case kSelectorDriverPosition:
            // Switches to positions from the driver for good; the option is not read.
            m_PositionFromDriver = 1;
            return kAsioSuccess;
        case kSelectorMonitorGain: {
            if (opt == nullptr) {
                return ASE_InvalidParameter;
            }
            const MonitorGainRecord& record = *static_cast<const MonitorGainRecord*>(opt);
            // The record's fixed-point gains become dB here: in the test, {3, 8192, 8192} sends 0
            // dB on both sides for input position 3.
            return SetMonitorGainAt(record.m_Input, FixedGainDb(record.m_LeftGain), FixedGainDb(record.m_RightGain));
        }
        case kSelectorMonitorEnable:
            if (opt == nullptr) {
                return ASE_InvalidParameter;
            }
            // Goes through the deferred-call worker when one runs; in the tests, with no worker
            // (nothing opened) it is sent at once, and a repeated value is not sent again.
            SetMonitorEnableDeferred(*static_cast<const int32_t*>(opt) != 0);
            return kAsioSuccess;
        case kSelectorMonitorControl:
            if (opt == nullptr) {
                return ASE_InvalidParameter;
            }
            // Takes effect at once; in the test, the same value a second time sends nothing.
            m_Monitor.Set(MonitorSwitch::kControl, *static_cast<const int32_t*>(opt) != 0);
            return kAsioSuccess;
        case kSelectorSummary:
            return DeviceSummary(opt);
        case kSelectorPT03:
        // Refused whatever the option holds.
        case kSelectorPT04:
        case kSelectorPT07:
            return ASE_InvalidParameter;
        case kSelectorSetExtendedStatus:
            if (opt == nullptr) {
                return ASE_InvalidParameter;
            }
            // Only stored here, for the get selector below to return.
            m_ExtendedStatus = *static_cast<const uint32_t*>(opt);
            return kAsioSuccess;
        case kSelectorGetExtendedStatus:
            if (opt == nullptr) {
                return ASE_InvalidParameter;
            }
            *static_cast<uint32_t*>(opt) = m_ExtendedStatus;
            return kAsioSuccess;
        case kSelectorChannelName:
            return ChannelName(opt);
        default:
            return ASE_NotPresent;
    }
}

ASIOError TesselASIO::SetInputMonitor(const ASIOInputMonitor* monitor) {
    if (monitor == nullptr) {
        return ASE_InvalidParameter;
    }
    // Both switches go on before the gain, so the first call sends control, enable, then gain;
    // later calls send only the gain, as the test shows.
    m_Monitor.Set(MonitorSwitch::kControl, true);
    m_Monitor.Set(MonitorSwitch::kEnable, true);
    double left = kSilentDb;
    double right = kSilentDb;
    // Any state other than 1 keeps both sides silent; state 1 with pan 0 gives 0 dB left and minus
    // infinity right in the test.
    if (monitor->state == 1) {
        InputMonitorGains(monitor->gain, monitor->pan, &left, &right);
    }
    return SetMonitorGainAt(monitor->input, left, right) == ASE_InvalidParameter ? ASE_InvalidParameter : kAsioSuccess;
}

// The input position indexes the created input channels (channel n at position
// n before any buffers): one outside them, or naming no channel of a device, is
// refused rather than read past the table.
ASIOError TesselASIO::SetMonitorGainAt(long inputPosition, double leftDb, double rightDb) {
    if (inputPosition < 0 || inputPosition >= static_cast<long>(kMaxChannels)) {
        return ASE_InvalidParameter;
    }
    const int32_t channel = m_CreatedInputChannels[inputPosition];
    if (channel < 0 || channel >= m_TotalInputs) {
        return ASE_InvalidParameter;
    }
    const ChannelMapEntry& entry = m_InputMap[channel];
    // The gain carries the channel's index within its own device, not the ASIO channel number.
    MonitorGain gain = {leftDb, rightDb, static_cast<int32_t>(entry.m_Index)};
    Variant value;
    value.SetExternal(&gain, sizeof(gain));
    // A slot without a library sends nothing, yet the call still reports success.
    if (m_Records[entry.m_Slot].m_Library != nullptr) {
        m_Records[entry.m_Slot].m_Library->SetParamValue(PARAM_ID_MONITOR_GAIN, value);
    }
    return kAsioSuccess;
}

ASIOError TesselASIO::ReadRateAndClock(void* option) {
    if (option == nullptr) {
        return ASE_InvalidParameter;
    }
    RateAndClockRecord& record = *static_cast<RateAndClockRecord*>(option);
    record.m_Rate = static_cast<int32_t>(m_CurrentRate);
    // The use keeps the master's handle held across both requests below, so a close from the
    // notification thread finishes only after they end.
    const DeviceHandle::Use master(Master());
    int32_t masterRate = 0;
    record.m_MasterRate =
        m_Client.GetSampleRate(master.Get(), &masterRate) ? masterRate : static_cast<int32_t>(m_CurrentRate);
    record.m_ClockSource = static_cast<int32_t>(m_CurrentClockSource);
    uint32_t clock = 1;
    // Locked is 0 only when the read succeeds with state 0 or 2; a failed read or any other state
    // gives 1.
    record.m_Locked = m_Client.GetClockState(master.Get(), &clock) && (clock == 0 || clock == 2) ? 0 : 1;
    return kAsioSuccess;
}

ASIOError TesselASIO::DeviceSummary(void* option) {
    if (option == nullptr) {
        return ASE_InvalidParameter;
    }
    SummaryRequest& request = *static_cast<SummaryRequest*>(option);
    CTLDEVICE_DESCRIPTION& description = SharedDescription();
    const DeviceHandle::Use master(Master());
    if (!m_Client.GetDescription(master.Get(), &description)) {
        return ASE_NotPresent;
    }
    // Written before the buffer and size checks, so a caller probing with no buffer still learns
    // it.
    request.m_One = description.One;
    if (request.m_Buffer == nullptr) {
        return ASE_InvalidParameter;
    }
    if (request.m_Capacity < sizeof(sorrel::DeviceSummary)) {
        return ASE_NoMemory;
    }
    sorrel::DeviceSummary summary;
    // Zeroing first means the bytes that are not set below are copied as zero, never as stack
    // contents.
    std::memset(&summary, 0, sizeof(summary));
    summary.m_One = description.One;
    summary.m_DescriptionValue = description.DescriptionValue;
    summary.m_Name = description.Name;
    summary.m_InputGroupTags = description.InputGroupTags;
    summary.m_OutputGroupTags = description.OutputGroupTags;
    summary.m_Trailer = description.Trailer;
    std::memcpy(request.m_Buffer, &summary, sizeof(summary));
    return kAsioSuccess;
}

ASIOError TesselASIO::ChannelName(void* option) {
    if (option == nullptr) {
        return ASE_InvalidParameter;
    }
    ChannelNameRequest& request = *static_cast<ChannelNameRequest*>(option);
    ASIOChannelInfo info = {};
    info.channel = request.m_Channel;
    info.isInput = request.m_IsInput != 0 ? 1 : 0;
    // getChannelInfo both checks the channel and supplies its name; any failure becomes an invalid
    // parameter.
    if (getChannelInfo(&info) != ASE_OK) {
        return ASE_InvalidParameter;
    }
    // The name's length, capped inside its field, plus its terminator: "In 1" needs 5.
    const uint32_t needed = static_cast<uint32_t>(strnlen(info.name, sizeof(info.name) - 1)) + 1;
    if (request.m_Capacity >= needed) {
        if (request.m_Buffer == nullptr) {
            return ASE_InvalidParameter;
        }
        std::memcpy(request.m_Buffer, info.name, needed - 1);
        request.m_Buffer[needed - 1] = '\0';
        return kAsioSuccess;
    }
    // A buffer offered with capacity 0 is refused; a null buffer, or a nonzero capacity that is
    // too small, gets the needed size back with ASE_NoMemory (3 becomes 5 in the test).
    if (request.m_Buffer != nullptr && request.m_Capacity == 0) {
        return ASE_InvalidParameter;
    }
    request.m_Capacity = needed;
    return ASE_NoMemory;
}

}  // namespace sorrel
