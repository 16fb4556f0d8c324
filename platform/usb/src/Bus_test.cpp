/*
 * Tests a simulated USB bus that sits below a function driver, driving it with real IRPs and URBs
 * against a simulated device and a virtual kernel clock. Submission wraps one IRP sent to the
 * bus's PDO and records whether, at what IRQL and with what status it completed; the URB builders
 * fill the request blocks it carries. BusTest plugs the device into a bus, clears the enumeration
 * traffic, and offers Run, Configure and SelectInterface, which later tests chain: configure
 * first, then select an alternate setting, then use the pipe handles they return. Time moves only
 * through kernel::Advance, so each test decides exactly when queued work reaches the device; at
 * full speed one millisecond is one frame.
 */
#include "usbsim/Bus.h"

#include <gtest/gtest.h>
#include <kernel/KernelFixture.h>

#include <array>
#include <functional>
#include <map>
#include <thread>
#include <vector>

#include "selkie/SelkieDevice.h"
#include "usbdi.h"

namespace {

using selkie::SelkieDevice;
using usbsim::Bus;
using usbsim::Speed;

// One request sent to the bus the way a function driver sends it, with a
// completion routine that records how and where it completed.
class Submission {
public:
    // The IRP belongs to the Submission for its whole life: it is allocated here and freed only in
    // the destructor, which relies on the completion routine handing it back rather than letting
    // the I/O manager finish it.
    explicit Submission(PDEVICE_OBJECT target) : m_Target(target) {
        m_Irp = IoAllocateIrp(CCHAR(target->StackSize + 1), FALSE);
        KeInitializeEvent(&m_Done, NotificationEvent, FALSE);
    }
    ~Submission() { IoFreeIrp(m_Irp); }

    // Fills the location the target will see, since IoCallDriver moves the IRP down one location.
    // The completion routine is set for success, error and cancel so every outcome is recorded.
    // Returns what IoCallDriver returns: STATUS_PENDING means the result must be read later
    // through status().
    NTSTATUS Send(ULONG ioControlCode, PVOID argument) {
        PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(m_Irp);
        next->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
        next->Parameters.DeviceIoControl.IoControlCode = ioControlCode;
        next->Parameters.Others.Argument1 = argument;
        IoSetCompletionRoutine(m_Irp, &Submission::Completed, this, TRUE, TRUE, TRUE);
        return IoCallDriver(m_Target, m_Irp);
    }
    NTSTATUS Submit(PURB urb) { return Send(IOCTL_INTERNAL_USB_SUBMIT_URB, urb); }

    bool completed() const { return m_Completed; }
    KIRQL completion_irql() const { return m_Irql; }
    NTSTATUS status() const { return m_Irp->IoStatus.Status; }
    PIRP irp() const { return m_Irp; }

private:
    // Returning STATUS_MORE_PROCESSING_REQUIRED stops the I/O manager from finishing the IRP, so
    // it stays allocated and its IoStatus stays readable until the destructor frees it. The
    // recorded IRQL lets tests check where the bus completes.
    static NTSTATUS Completed(PDEVICE_OBJECT, PIRP, PVOID context) {
        auto* self = static_cast<Submission*>(context);
        self->m_Completed = true;
        self->m_Irql = KeGetCurrentIrql();
        KeSetEvent(&self->m_Done, IO_NO_INCREMENT, FALSE);
        return STATUS_MORE_PROCESSING_REQUIRED;
    }

    PDEVICE_OBJECT m_Target;
    PIRP m_Irp;
    KEVENT m_Done;
    bool m_Completed = false;
    KIRQL m_Irql = PASSIVE_LEVEL;
};

// Builds a GET_DESCRIPTOR URB by value; the bus writes the number of bytes it returned back into
// TransferBufferLength. Only string descriptors get a language id; every other type sends zero.
URB DescriptorUrb(UCHAR type, UCHAR index, PVOID buffer, ULONG length) {
    URB urb = {};
    auto& d = urb.UrbControlDescriptorRequest;
    d.Hdr.Length = sizeof(d);
    d.Hdr.Function = URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE;
    d.TransferBuffer = buffer;
    d.TransferBufferLength = length;
    d.DescriptorType = type;
    d.Index = index;
    d.LanguageId = type == USB_STRING_DESCRIPTOR_TYPE ? 0x0409 : 0;
    return urb;
}

// Builds a class or vendor control URB: function picks the recipient, for example
// URB_FUNCTION_CLASS_ENDPOINT, flags carry the direction, and request, value and index go into the
// setup packet as given.
URB ClassUrb(USHORT function, ULONG flags, UCHAR request, USHORT value, USHORT index, PVOID data, ULONG length) {
    URB urb = {};
    auto& c = urb.UrbControlVendorClassRequest;
    c.Hdr.Length = sizeof(c);
    c.Hdr.Function = function;
    c.TransferFlags = flags;
    c.TransferBuffer = data;
    c.TransferBufferLength = length;
    c.Request = request;
    c.Value = value;
    c.Index = index;
    return urb;
}

class BusTest : public kernel::KernelFixture {
protected:
    // Speed decides which descriptors the device offers and how the bus reports itself;
    // HighSpeedBusTest passes Speed::High.
    explicit BusTest(Speed speed = Speed::Full) : m_Bus(speed) {
        m_Bus.Plug(m_Device);
        m_Device.ClearLog();  // the hub's enumeration
    }

    // Sends the URB and lets frames pass until it completes.
    NTSTATUS Run(PURB urb) {
        // Up to ten one-millisecond frames are allowed; a request still open after that fails the
        // expectation below instead of hanging the test.
        Submission s(m_Bus.pdo());
        NTSTATUS status = s.Submit(urb);
        for (int frame = 0; frame < 10 && !s.completed(); ++frame)
            kernel::Advance(kernel::kMillisecond);
        EXPECT_TRUE(s.completed());
        // IoCallDriver returns the final status when the bus finished inside the call, otherwise
        // STATUS_PENDING, in which case the IRP's status after completion is the result.
        return status == STATUS_PENDING ? s.status() : status;
    }

    // Selects the device's own configuration through the USBD helpers, as a
    // function driver does; the URB stays valid for inspection.
    NTSTATUS Configure() {
        // Kept in a member because the interface descriptors parsed below point into this buffer.
        m_Config = SelkieDevice::ConfigurationDescriptor(m_Bus.speed());
        auto* c = reinterpret_cast<PUSB_CONFIGURATION_DESCRIPTOR>(m_Config.data());
        std::vector<USBD_INTERFACE_LIST_ENTRY> list;
        // One entry per interface at alternate setting 0, with class, subclass and protocol left
        // open by -1.
        for (LONG number = 0; number < c->bNumInterfaces; ++number)
            list.push_back({USBD_ParseConfigurationDescriptorEx(c, c, number, 0, -1, -1, -1), nullptr});
        // The list must end with a null entry; USBD_CreateConfigurationRequestEx stops there and
        // points each entry's Interface into the URB it allocates.
        list.push_back({nullptr, nullptr});
        PURB urb = USBD_CreateConfigurationRequestEx(c, list.data());
        NTSTATUS status = Run(urb);
        // The configuration handle is needed later by SelectInterface and any other request on
        // this configuration.
        m_Handle = urb->UrbSelectConfiguration.ConfigurationHandle;
        // The interface records live inside the URB, so they are copied out, and their pipe
        // handles indexed by endpoint address, before the pool is freed.
        for (auto& entry : list)
            if (entry.Interface) {
                m_Interfaces.push_back(*entry.Interface);
                for (ULONG p = 0; p < entry.Interface->NumberOfPipes; ++p)
                    m_PipeHandles[entry.Interface->Pipes[p].EndpointAddress] = entry.Interface->Pipes[p].PipeHandle;
            }
        ExFreePool(urb);
        return status;
    }

    // Selects an alternate setting; returns the URB's interface record.
    NTSTATUS SelectInterface(UCHAR number, UCHAR alternate, std::vector<UCHAR>* storage) {
        // Sized for an interface record with two pipes and zeroed, so unset fields reach the bus
        // as zero; the storage belongs to the caller so the record the bus fills in can be read
        // after Run returns.
        storage->assign(GET_SELECT_INTERFACE_REQUEST_SIZE(2), 0);
        auto* urb = reinterpret_cast<PURB>(storage->data());
        urb->UrbHeader.Length = USHORT(storage->size());
        urb->UrbHeader.Function = URB_FUNCTION_SELECT_INTERFACE;
        urb->UrbSelectInterface.ConfigurationHandle = m_Handle;
        urb->UrbSelectInterface.Interface.Length = USHORT(GET_USBD_INTERFACE_SIZE(2));
        urb->UrbSelectInterface.Interface.InterfaceNumber = number;
        urb->UrbSelectInterface.Interface.AlternateSetting = alternate;
        return Run(urb);
    }

    // m_Device is declared before m_Bus, so the device is built before the bus it is plugged into
    // and destroyed after it.
    SelkieDevice m_Device;
    Bus m_Bus;
    std::vector<UCHAR> m_Config;
    USBD_CONFIGURATION_HANDLE m_Handle = nullptr;
    std::vector<USBD_INTERFACE_INFORMATION> m_Interfaces;
    std::map<UCHAR, USBD_PIPE_HANDLE> m_PipeHandles;  // by endpoint address
};

class HighSpeedBusTest : public BusTest {
protected:
    HighSpeedBusTest() : BusTest(Speed::High) {}
};

TEST_F(BusTest, ControlTransferCompletesInTheNextFrameAtDispatchLevel) {
    UCHAR buffer[18] = {};
    URB urb = DescriptorUrb(USB_DEVICE_DESCRIPTOR_TYPE, 0, buffer, sizeof buffer);
    Submission s(m_Bus.pdo());
    // Default control latency defers the transfer to the next frame: the call returns
    // STATUS_PENDING and the device sees nothing until one millisecond passes.
    EXPECT_EQ(s.Submit(&urb), STATUS_PENDING);
    EXPECT_FALSE(s.completed());
    EXPECT_TRUE(m_Device.log().empty()) << "the device sees the request in its frame, not at submission";
    kernel::Advance(kernel::kMillisecond);
    ASSERT_TRUE(s.completed());
    EXPECT_EQ(s.completion_irql(), DISPATCH_LEVEL);
    EXPECT_EQ(s.status(), STATUS_SUCCESS);
    EXPECT_EQ(urb.UrbHeader.Status, USBD_STATUS_SUCCESS);
    // The bus writes back the bytes moved; 18 is the whole device descriptor.
    EXPECT_EQ(urb.UrbControlDescriptorRequest.TransferBufferLength, 18u);
    auto* d = reinterpret_cast<PUSB_DEVICE_DESCRIPTOR>(buffer);
    EXPECT_EQ(d->idVendor, 0x2E9B);
    EXPECT_EQ(d->idProduct, 0x0A47);
    EXPECT_EQ(d->bcdDevice, SelkieDevice::kFirmware);
    ASSERT_EQ(m_Device.log().size(), 1u);
    // The setup prints as request type, request, value, index and length: 0x80 is a standard
    // device-to-host request, 06 is GET_DESCRIPTOR, value 0x0100 puts descriptor type 1 in the
    // high byte and index 0 in the low, and 18 is the buffer size.
    EXPECT_EQ(usbsim::Describe(m_Device.log()[0].setup), "80 06 0100 0000 18");
}

TEST_F(BusTest, EnumerationNamesThePortAfterTheDevice) {
    WCHAR ids[128] = {};
    ULONG size = 0;
    ASSERT_EQ(IoGetDeviceProperty(m_Bus.pdo(), DevicePropertyHardwareID, sizeof ids, ids, &size), STATUS_SUCCESS);
    // The hardware ids come back as a list of strings, each ended by a null character.
    EXPECT_EQ(std::u16string(ids), u"USB\\VID_2E9B&PID_0A47&REV_0123");
    // The first id is 30 characters (4 for the prefix, 8 for the vendor part, 9 each for the
    // product and revision parts) plus its null, so the second id starts at index 31.
    EXPECT_EQ(std::u16string(ids + 31), u"USB\\VID_2E9B&PID_0A47");
}

TEST_F(BusTest, WithoutLatencyTheRequestCompletesInsideIoCallDriver) {
    // With zero latency the bus completes the request before IoCallDriver returns, still at
    // DISPATCH_LEVEL, and returns the final status instead of STATUS_PENDING.
    m_Bus.SetControlLatency(0);
    UCHAR buffer[9] = {};
    URB urb = DescriptorUrb(USB_CONFIGURATION_DESCRIPTOR_TYPE, 0, buffer, sizeof buffer);
    Submission s(m_Bus.pdo());
    EXPECT_EQ(s.Submit(&urb), STATUS_SUCCESS);
    EXPECT_TRUE(s.completed());
    EXPECT_EQ(s.completion_irql(), DISPATCH_LEVEL);
    EXPECT_EQ(urb.UrbControlDescriptorRequest.TransferBufferLength, 9u);
}

TEST_F(BusTest, ARequestTheDeviceNeverAnswersStaysPendingUntilCancelled) {
    // The predicate matches every setup packet, so the device answers nothing and the request can
    // only end through cancellation.
    m_Device.IgnoreRequests([](const usbsim::Setup&) { return true; });
    UCHAR buffer[18] = {};
    URB urb = DescriptorUrb(USB_DEVICE_DESCRIPTOR_TYPE, 0, buffer, sizeof buffer);
    Submission s(m_Bus.pdo());
    EXPECT_EQ(s.Submit(&urb), STATUS_PENDING);
    kernel::Advance(100 * kernel::kMillisecond);
    EXPECT_FALSE(s.completed());
    // pending_requests counts control requests still queued; cancelling has to remove the entry as
    // well as complete the IRP.
    EXPECT_EQ(m_Bus.pending_requests(), 1u);
    // IoCancelIrp returns TRUE because the bus had set a cancel routine on the queued IRP; the
    // completion runs before this call returns.
    EXPECT_TRUE(IoCancelIrp(s.irp()));
    ASSERT_TRUE(s.completed());
    EXPECT_EQ(s.status(), STATUS_CANCELLED);
    EXPECT_EQ(urb.UrbHeader.Status, USBD_STATUS_CANCELED);
    EXPECT_EQ(m_Bus.pending_requests(), 0u);
}

TEST_F(BusTest, CancellingBeforeTheFrameKeepsTheRequestFromTheDevice) {
    UCHAR buffer[18] = {};
    URB urb = DescriptorUrb(USB_DEVICE_DESCRIPTOR_TYPE, 0, buffer, sizeof buffer);
    Submission s(m_Bus.pdo());
    EXPECT_EQ(s.Submit(&urb), STATUS_PENDING);
    // Cancelling before the next frame completes the IRP at once, so the five frames that follow
    // find nothing to send to the device.
    IoCancelIrp(s.irp());
    EXPECT_EQ(s.status(), STATUS_CANCELLED);
    kernel::Advance(5 * kernel::kMillisecond);
    EXPECT_TRUE(m_Device.log().empty());
}

TEST_F(BusTest, UnplugCompletesPendingRequestsAndRefusesNewOnesAsDeviceGone) {
    m_Device.IgnoreRequests([](const usbsim::Setup&) { return true; });
    UCHAR buffer[18] = {};
    URB pending = DescriptorUrb(USB_DEVICE_DESCRIPTOR_TYPE, 0, buffer, sizeof buffer);
    Submission first(m_Bus.pdo());
    EXPECT_EQ(first.Submit(&pending), STATUS_PENDING);
    // Two frames pass with the device ignoring the request, so it is still pending when Unplug
    // runs.
    kernel::Advance(2 * kernel::kMillisecond);
    // Unplug completes the pending IRP inside the call, at DISPATCH_LEVEL, with
    // STATUS_NO_SUCH_DEVICE and USBD_STATUS_DEVICE_GONE.
    m_Bus.Unplug();
    ASSERT_TRUE(first.completed());
    EXPECT_EQ(first.completion_irql(), DISPATCH_LEVEL);
    EXPECT_EQ(first.status(), STATUS_NO_SUCH_DEVICE);
    EXPECT_EQ(pending.UrbHeader.Status, USBD_STATUS_DEVICE_GONE);

    URB later = DescriptorUrb(USB_DEVICE_DESCRIPTOR_TYPE, 0, buffer, sizeof buffer);
    Submission second(m_Bus.pdo());
    // After unplug a new submission is refused synchronously with the same pair of statuses and
    // never returns STATUS_PENDING.
    EXPECT_EQ(second.Submit(&later), STATUS_NO_SUCH_DEVICE);
    EXPECT_EQ(later.UrbHeader.Status, USBD_STATUS_DEVICE_GONE);
}

TEST_F(BusTest, DeviceErrorsMapToUrbAndIrpStatus) {
    struct Case {
        const char* name;
        std::function<void(SelkieDevice&)> arm;
        NTSTATUS status;
        USBD_STATUS usbd;
    } cases[] = {
        {"stall", [](SelkieDevice& d) { d.StallRequests([](const usbsim::Setup&) { return true; }); },
         STATUS_UNSUCCESSFUL, USBD_STATUS_STALL_PID},
        {"garbled", [](SelkieDevice& d) { d.FailDescriptorReads(1); }, STATUS_UNSUCCESSFUL, USBD_STATUS_XACT_ERROR},
        {"answered", [](SelkieDevice&) {}, STATUS_SUCCESS, USBD_STATUS_SUCCESS},
    };
    // Cases run in order on the same device; each arms its failure, then reads the device
    // descriptor once through Run, and both the returned NTSTATUS and the URB status are checked.
    for (const Case& c : cases) {
        c.arm(m_Device);
        UCHAR buffer[18] = {};
        URB urb = DescriptorUrb(USB_DEVICE_DESCRIPTOR_TYPE, 0, buffer, sizeof buffer);
        EXPECT_EQ(Run(&urb), c.status) << c.name;
        EXPECT_EQ(urb.UrbHeader.Status, c.usbd) << c.name;
    }
}

TEST_F(BusTest, MalformedUrbsAreRefusedWithoutReachingTheDevice) {
    UCHAR buffer[18] = {};
    URB shortHeader = DescriptorUrb(USB_DEVICE_DESCRIPTOR_TYPE, 0, buffer, sizeof buffer);
    // A header length that does not match the descriptor request structure is refused; the second
    // URB claims a length but has no buffer.
    shortHeader.UrbHeader.Length = 40;
    EXPECT_EQ(Run(&shortHeader), STATUS_INVALID_PARAMETER);
    URB noBuffer = DescriptorUrb(USB_DEVICE_DESCRIPTOR_TYPE, 0, nullptr, sizeof buffer);
    EXPECT_EQ(Run(&noBuffer), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(noBuffer.UrbHeader.Status, USBD_STATUS_INVALID_PARAMETER);
    // Neither refusal reaches the device, so its log stays empty.
    EXPECT_TRUE(m_Device.log().empty());
}

TEST_F(BusTest, SelectConfigurationOpensThePipesOfAlternateSettingZero) {
    ASSERT_EQ(Configure(), STATUS_SUCCESS);
    EXPECT_TRUE(m_Bus.configured());
    EXPECT_EQ(m_Device.configuration(), 1);
    // The device has four interfaces; at alternate setting 0 only interface 3 has pipes, the two
    // bulk pipes that BulkTest later takes from m_PipeHandles.
    ASSERT_EQ(m_Interfaces.size(), 4u);
    const ULONG expectedPipes[] = {0, 0, 0, 2};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(m_Interfaces[i].InterfaceNumber, i);
        EXPECT_EQ(m_Interfaces[i].NumberOfPipes, expectedPipes[i]) << "interface " << i;
    }
    EXPECT_EQ(m_Interfaces[3].SubClass, USB_AUDIO_SUBCLASS_MIDISTREAMING);
}

TEST_F(BusTest, SelectInterfaceOpensTheStreamingPipesAndSetsTheDevice) {
    ASSERT_EQ(Configure(), STATUS_SUCCESS);
    std::vector<UCHAR> storage;
    // Interface 1's alternate setting 1 opens an isochronous OUT pipe with 400-byte packets and a
    // second pipe on the feedback endpoint.
    ASSERT_EQ(SelectInterface(1, 1, &storage), STATUS_SUCCESS);
    auto* urb = reinterpret_cast<PURB>(storage.data());
    const USBD_INTERFACE_INFORMATION& info = urb->UrbSelectInterface.Interface;
    ASSERT_EQ(info.NumberOfPipes, 2u);
    EXPECT_EQ(info.Pipes[0].EndpointAddress, SelkieDevice::kOutEndpoint);
    EXPECT_EQ(info.Pipes[0].PipeType, UsbdPipeTypeIsochronous);
    EXPECT_EQ(info.Pipes[0].MaximumPacketSize, 400);
    EXPECT_EQ(info.Pipes[1].EndpointAddress, SelkieDevice::kFeedbackEndpoint);
    EXPECT_NE(info.Pipes[0].PipeHandle, nullptr);
    EXPECT_EQ(m_Device.alternate_setting(1), 1);

    // A setting the device does not have is refused by the stack.
    EXPECT_EQ(SelectInterface(1, 2, &storage), STATUS_INVALID_PARAMETER);
    // The refused request leaves the device on the setting it had.
    EXPECT_EQ(m_Device.alternate_setting(1), 1);
}

// At high speed the same interface 2 setting reports 64-byte packets for its IN pipe.
TEST_F(HighSpeedBusTest, HighSpeedPipesCarryTheHighSpeedPacketSizes) {
    ASSERT_EQ(Configure(), STATUS_SUCCESS);
    std::vector<UCHAR> storage;
    ASSERT_EQ(SelectInterface(2, 1, &storage), STATUS_SUCCESS);
    auto* urb = reinterpret_cast<PURB>(storage.data());
    ASSERT_EQ(urb->UrbSelectInterface.Interface.NumberOfPipes, 1u);
    EXPECT_EQ(urb->UrbSelectInterface.Interface.Pipes[0].EndpointAddress, SelkieDevice::kInEndpoint);
    EXPECT_EQ(urb->UrbSelectInterface.Interface.Pipes[0].MaximumPacketSize, 64);
}

TEST_F(BusTest, PipeRequestsNeedALivePipeHandle) {
    ASSERT_EQ(Configure(), STATUS_SUCCESS);
    std::vector<UCHAR> storage;
    ASSERT_EQ(SelectInterface(2, 1, &storage), STATUS_SUCCESS);
    // The handle comes from the interface record the bus wrote into storage.
    USBD_PIPE_HANDLE pipe = reinterpret_cast<PURB>(storage.data())->UrbSelectInterface.Interface.Pipes[0].PipeHandle;

    URB reset = {};
    reset.UrbPipeRequest.Hdr.Length = sizeof(reset.UrbPipeRequest);
    reset.UrbPipeRequest.Hdr.Function = URB_FUNCTION_SYNC_RESET_PIPE_AND_CLEAR_STALL;
    reset.UrbPipeRequest.PipeHandle = pipe;
    EXPECT_EQ(Run(&reset), STATUS_SUCCESS);
    // The reset reaches the device as a standard endpoint request: 0x02 is host-to-device to an
    // endpoint, 01 is CLEAR_FEATURE, value 0 is the endpoint halt feature, and the index carries
    // the pipe's endpoint address.
    EXPECT_EQ(usbsim::Describe(m_Device.log().back().setup), "02 01 0000 0082 0");

    // Back to alternate setting 0: the old handle is gone.
    ASSERT_EQ(SelectInterface(2, 0, &storage), STATUS_SUCCESS);
    // The same URB still carries the old handle, which the move back to setting 0 released, so it
    // is now refused.
    EXPECT_EQ(Run(&reset), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(reset.UrbHeader.Status, USBD_STATUS_INVALID_PIPE_HANDLE);
}

TEST_F(BusTest, AbortingAPipeCancelsItsQueuedTransfers) {
    ASSERT_EQ(Configure(), STATUS_SUCCESS);
    std::vector<UCHAR> storage;
    ASSERT_EQ(SelectInterface(2, 1, &storage), STATUS_SUCCESS);
    USBD_PIPE_HANDLE pipe = reinterpret_cast<PURB>(storage.data())->UrbSelectInterface.Interface.Pipes[0].PipeHandle;

    std::vector<UCHAR> data(400);
    // GET_ISO_URB_SIZE(1) sizes the URB for one packet descriptor, matching NumberOfPackets below.
    std::vector<UCHAR> bytes(GET_ISO_URB_SIZE(1));
    auto* iso = reinterpret_cast<PURB>(bytes.data());
    iso->UrbIsochronousTransfer.Hdr.Length = USHORT(bytes.size());
    iso->UrbIsochronousTransfer.Hdr.Function = URB_FUNCTION_ISOCH_TRANSFER;
    iso->UrbIsochronousTransfer.PipeHandle = pipe;
    iso->UrbIsochronousTransfer.TransferFlags = USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK;
    iso->UrbIsochronousTransfer.TransferBuffer = data.data();
    iso->UrbIsochronousTransfer.TransferBufferLength = ULONG(data.size());
    // Starting twenty frames ahead keeps the transfer queued while the abort runs.
    iso->UrbIsochronousTransfer.StartFrame = m_Bus.CurrentFrame() + 20;
    iso->UrbIsochronousTransfer.NumberOfPackets = 1;
    Submission transfer(m_Bus.pdo());
    ASSERT_EQ(transfer.Submit(iso), STATUS_PENDING);
    EXPECT_EQ(m_Bus.pending_isoch(), 1u);

    URB abort = {};
    abort.UrbPipeRequest.Hdr.Length = sizeof(abort.UrbPipeRequest);
    abort.UrbPipeRequest.Hdr.Function = URB_FUNCTION_ABORT_PIPE;
    abort.UrbPipeRequest.PipeHandle = pipe;
    Submission request(m_Bus.pdo());
    // The abort is answered inside IoCallDriver with STATUS_SUCCESS, and by then the queued
    // transfer has already completed cancelled.
    EXPECT_EQ(request.Submit(&abort), STATUS_SUCCESS);
    ASSERT_TRUE(transfer.completed()) << "completed before the abort";
    EXPECT_EQ(transfer.status(), STATUS_CANCELLED);
    EXPECT_EQ(iso->UrbHeader.Status, USBD_STATUS_CANCELED);
    EXPECT_EQ(m_Bus.pending_isoch(), 0u);
    // Lets the clock run past the transfer's requested start frame once the isochronous queue is
    // empty.
    kernel::Advance(30 * kernel::kMillisecond);
}

TEST_F(BusTest, UnconfiguringReleasesEveryPipe) {
    ASSERT_EQ(Configure(), STATUS_SUCCESS);
    URB urb = {};
    // A select-configuration URB cut at the Interface field, with the configuration descriptor
    // left null by zeroing, asks for the unconfigured state.
    urb.UrbSelectConfiguration.Hdr.Length = offsetof(struct _URB_SELECT_CONFIGURATION, Interface);
    urb.UrbSelectConfiguration.Hdr.Function = URB_FUNCTION_SELECT_CONFIGURATION;
    EXPECT_EQ(Run(&urb), STATUS_SUCCESS);
    EXPECT_FALSE(m_Bus.configured());
    EXPECT_EQ(m_Device.configuration(), 0);
}

TEST_F(BusTest, ClassRequestsReachTheDeviceWithTheirSetupPacket) {
    ASSERT_EQ(Configure(), STATUS_SUCCESS);
    UCHAR rate[3] = {0x80, 0xBB, 0x00};
    // An OUT class request to endpoint 0x82 with three data bytes; the logged request type 0x22
    // combines host-to-device, class type and endpoint recipient.
    URB set = ClassUrb(URB_FUNCTION_CLASS_ENDPOINT, USBD_TRANSFER_DIRECTION_OUT, 0x01, 0x0100, 0x82, rate, 3);
    EXPECT_EQ(Run(&set), STATUS_SUCCESS);
    EXPECT_EQ(usbsim::Describe(m_Device.log().back().setup), "22 01 0100 0082 3");
    EXPECT_EQ(m_Device.log().back().data, std::vector<uint8_t>(rate, rate + 3));

    UCHAR volume[8] = {};
    // An IN class request to an interface with short transfers allowed, so an answer shorter than
    // eight bytes still succeeds.
    URB get = ClassUrb(URB_FUNCTION_CLASS_INTERFACE, USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK, 0x82, 0x0201,
                       0x0500, volume, sizeof volume);
    EXPECT_EQ(Run(&get), STATUS_SUCCESS);
    EXPECT_EQ(get.UrbControlVendorClassRequest.TransferBufferLength, 2u) << "a short answer";
    // The two answer bytes are read as a little-endian 16-bit value.
    EXPECT_EQ(volume[0] | volume[1] << 8, 0xC400);
}

TEST_F(BusTest, PortResetRestoresTheConfigurationAndCycleDropsIt) {
    ASSERT_EQ(Configure(), STATUS_SUCCESS);
    std::vector<UCHAR> storage;
    ASSERT_EQ(SelectInterface(1, 1, &storage), STATUS_SUCCESS);
    Submission reset(m_Bus.pdo());
    // The port reset is answered inside the call, and the bus puts back the configuration and
    // alternate setting selected before it.
    EXPECT_EQ(reset.Send(IOCTL_INTERNAL_USB_RESET_PORT, nullptr), STATUS_SUCCESS);
    EXPECT_EQ(m_Bus.port_resets(), 1u);
    EXPECT_EQ(m_Device.configuration(), 1);
    EXPECT_EQ(m_Device.alternate_setting(1), 1);

    Submission cycle(m_Bus.pdo());
    // Unlike a reset, a cycle leaves the device unconfigured and the bus no longer configured.
    EXPECT_EQ(cycle.Send(IOCTL_INTERNAL_USB_CYCLE_PORT, nullptr), STATUS_SUCCESS);
    EXPECT_EQ(m_Bus.port_cycles(), 1u);
    EXPECT_FALSE(m_Bus.configured());
    EXPECT_EQ(m_Device.configuration(), 0);
}

TEST_F(BusTest, FrameNumberFollowsTheVirtualClock) {
    URB urb = {};
    urb.UrbGetCurrentFrameNumber.Hdr.Length = sizeof(urb.UrbGetCurrentFrameNumber);
    urb.UrbGetCurrentFrameNumber.Hdr.Function = URB_FUNCTION_GET_CURRENT_FRAME_NUMBER;
    Submission first(m_Bus.pdo());
    EXPECT_EQ(first.Submit(&urb), STATUS_SUCCESS) << "answered inside IoCallDriver";
    const ULONG before = urb.UrbGetCurrentFrameNumber.FrameNumber;
    kernel::Advance(7 * kernel::kMillisecond);
    Submission second(m_Bus.pdo());
    second.Submit(&urb);
    // The frame counter follows the virtual clock: seven one-millisecond advances give seven more
    // frames. The URB is reused for the second query.
    EXPECT_EQ(urb.UrbGetCurrentFrameNumber.FrameNumber, before + 7);
}

// The bus interface, asked for as a function driver asks for it.
NTSTATUS QueryBusInterface(PDEVICE_OBJECT pdo, USB_BUS_INTERFACE_USBDI_V1* bus) {
    PIRP irp = IoAllocateIrp(CCHAR(pdo->StackSize + 1), FALSE);
    // A PnP IRP must start as STATUS_NOT_SUPPORTED so that, when no driver handles the query, that
    // is what comes back; the refusing case expects exactly this.
    irp->IoStatus.Status = STATUS_NOT_SUPPORTED;
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
    next->MajorFunction = IRP_MJ_PNP;
    next->MinorFunction = IRP_MN_QUERY_INTERFACE;
    next->Parameters.QueryInterface.InterfaceType = &USB_BUS_INTERFACE_USBDI_GUID;
    next->Parameters.QueryInterface.Size = sizeof(*bus);
    next->Parameters.QueryInterface.Version = USB_BUSIF_USBDI_VERSION_1;
    next->Parameters.QueryInterface.Interface = reinterpret_cast<PINTERFACE>(bus);
    // The completion routine keeps the IRP from being finished so its status can be read and then
    // freed here. The status is read right after IoCallDriver, so the query is expected to
    // complete inside the call.
    IoSetCompletionRoutine(
        irp, [](PDEVICE_OBJECT, PIRP, PVOID) -> NTSTATUS { return STATUS_MORE_PROCESSING_REQUIRED; }, nullptr, TRUE,
        TRUE, TRUE);
    IoCallDriver(pdo, irp);
    NTSTATUS status = irp->IoStatus.Status;
    IoFreeIrp(irp);
    return status;
}

TEST(BusInterface, AnswersSpeedAndBusTimeOrIsRefused) {
    struct Case {
        Speed speed;
        bool refuse;
        NTSTATUS status;
        BOOLEAN high;
    } cases[] = {
        {Speed::Full, false, STATUS_SUCCESS, FALSE},
        {Speed::High, false, STATUS_SUCCESS, TRUE},
        {Speed::High, true, STATUS_NOT_SUPPORTED, FALSE},
    };
    for (const Case& c : cases) {
        // Each case starts on a fresh virtual kernel; the inner scope destroys the bus and device
        // before Problems is checked, so their teardown is included in what it reports.
        kernel::Reset();
        {
            SelkieDevice device;
            Bus bus(c.speed);
            bus.Plug(device);
            bus.RefuseBusInterface(c.refuse);
            USB_BUS_INTERFACE_USBDI_V1 interface = {};
            EXPECT_EQ(QueryBusInterface(bus.pdo(), &interface), c.status);
            if (NT_SUCCESS(c.status)) {
                // IsDeviceHighSpeed answers from the speed the bus was built with.
                EXPECT_EQ(interface.IsDeviceHighSpeed(interface.BusContext), c.high);
                ULONG frame = 0;
                EXPECT_EQ(interface.QueryBusTime(interface.BusContext, &frame), STATUS_SUCCESS);
                EXPECT_EQ(frame, bus.CurrentFrame());
                // The query hands back a referenced interface; it is released here before the bus
                // goes away.
                interface.InterfaceDereference(interface.BusContext);
            }
        }
        EXPECT_EQ(kernel::Problems(), "");
    }
    kernel::Reset();
}

// ---- bulk transfers on the MIDI endpoints -------------------------------------

URB BulkUrb(USBD_PIPE_HANDLE pipe, ULONG flags, PVOID buffer, ULONG length) {
    // Builds a bulk or interrupt URB for a pipe handle from Configure; flags carry the direction
    // and whether a short IN is accepted.
    URB urb = {};
    auto& b = urb.UrbBulkOrInterruptTransfer;
    b.Hdr.Length = sizeof(b);
    b.Hdr.Function = URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER;
    b.PipeHandle = pipe;
    b.TransferFlags = flags;
    b.TransferBuffer = buffer;
    b.TransferBufferLength = length;
    return urb;
}

// Direction IN with short transfers accepted. The two-thread test uses these flags on the OUT pipe
// to get an immediate refusal.
constexpr ULONG kIn = USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK;

class BulkTest : public BusTest {
protected:
    // Configures at construction and takes the MIDI IN and OUT pipes from alternate setting 0;
    // at() throws if either endpoint is missing.
    BulkTest() {
        EXPECT_EQ(Configure(), STATUS_SUCCESS);
        m_In = m_PipeHandles.at(SelkieDevice::kMidiInEndpoint);
        m_Out = m_PipeHandles.at(SelkieDevice::kMidiOutEndpoint);
    }
    USBD_PIPE_HANDLE m_In = nullptr;
    USBD_PIPE_HANDLE m_Out = nullptr;
};

TEST_F(BulkTest, AnInTransferWaitsWhileTheDeviceHasNothingToSend) {
    UCHAR buffer[64] = {};
    URB urb = BulkUrb(m_In, kIn, buffer, sizeof buffer);
    Submission s(m_Bus.pdo());
    EXPECT_EQ(s.Submit(&urb), STATUS_PENDING);
    kernel::Advance(20 * kernel::kMillisecond);
    EXPECT_FALSE(s.completed());
    // The transfer stays counted as pending bulk work while the device has no data.
    EXPECT_EQ(m_Bus.pending_bulk(), 1u);
    // NextEventTime of -1 means nothing is scheduled on the clock while the IN waits.
    EXPECT_EQ(kernel::NextEventTime(), -1) << "no polling while it waits";
    // The packet's first byte combines the first argument in the high nibble with the second in
    // the low: 1 << 4 | 0x09 gives the 0x19 checked below, and the other three bytes pass through.
    m_Device.midi().InjectEvent(1, 0x09, 0x90, 0x3C, 0x64);
    EXPECT_FALSE(s.completed()) << "carried out in the next frame";
    kernel::Advance(kernel::kMillisecond);
    ASSERT_TRUE(s.completed());
    EXPECT_EQ(s.completion_irql(), DISPATCH_LEVEL);
    EXPECT_EQ(s.status(), STATUS_SUCCESS);
    // Only the four-byte packet arrived, so the bus writes 4 back into the 64-byte request's
    // length.
    EXPECT_EQ(urb.UrbBulkOrInterruptTransfer.TransferBufferLength, 4u);
    EXPECT_EQ(std::vector<UCHAR>(buffer, buffer + 4), (std::vector<UCHAR>{0x19, 0x90, 0x3C, 0x64}));
}

TEST_F(BulkTest, OutTransfersReachTheDeviceInTheNextFrame) {
    // Eight bytes are two four-byte packets in one transfer, so the device logs two packets but a
    // single transfer length of 8.
    UCHAR data[8] = {0x09, 0x90, 0x3C, 0x64, 0x2F, 0xF8, 0, 0};
    URB urb = BulkUrb(m_Out, 0, data, sizeof data);
    const ULONG frame = m_Bus.CurrentFrame();
    EXPECT_EQ(Run(&urb), STATUS_SUCCESS);
    const std::vector<selkie::MidiOutRecord> log = m_Device.midi().out_log();
    ASSERT_EQ(log.size(), 2u);
    // The first packet is stamped with the frame after the one the URB was submitted in.
    EXPECT_EQ(log[0].frame, frame + 1);
    EXPECT_EQ(log[1].packet, (std::array<uint8_t, 4>{0x2F, 0xF8, 0, 0}));
    EXPECT_EQ(m_Device.midi().out_transfer_lengths(), (std::vector<uint32_t>{8}));
}

TEST_F(BulkTest, TransfersEndAsTheDeviceOrTheInjectedFaultSays) {
    struct Case {
        const char* what;
        std::function<void()> arm;
        bool in;
        ULONG flags;
        NTSTATUS status;
        USBD_STATUS usbd;
        ULONG length;
    } const cases[] = {
        {"stalled IN", [this] { m_Device.midi().StallIn(); }, true, kIn, STATUS_UNSUCCESSFUL, USBD_STATUS_STALL_PID, 0},
        {"garbled IN", [this] { m_Device.midi().GarbleIn(); }, true, kIn, STATUS_UNSUCCESSFUL, USBD_STATUS_XACT_ERROR,
         0},
        {"zero-length IN", [this] { m_Device.midi().SendZeroLengthIn(); }, true, kIn, STATUS_SUCCESS,
         USBD_STATUS_SUCCESS, 0},
        {"short IN not allowed", [this] { m_Device.midi().InjectEvent(0, 0x0F, 0xF8); }, true,
         USBD_TRANSFER_DIRECTION_IN, STATUS_UNSUCCESSFUL, USBD_STATUS_ERROR_SHORT_TRANSFER, 4},
        {"IN failed after its data",
         [this] {
             // FailBulkTransfers overrides the status of one transfer on the endpoint after its
             // data has moved, so the four bytes still show in the length.
             m_Bus.FailBulkTransfers(SelkieDevice::kMidiInEndpoint, 1, STATUS_DEVICE_DATA_ERROR,
                                     USBD_STATUS_DATA_OVERRUN);
             m_Device.midi().InjectEvent(0, 0x0F, 0xF8);
         },
         true, kIn, STATUS_DEVICE_DATA_ERROR, USBD_STATUS_DATA_OVERRUN, 4},
        {"stalled OUT", [this] { m_Device.midi().StallOut(); }, false, 0, STATUS_UNSUCCESSFUL, USBD_STATUS_STALL_PID,
         0},
        {"garbled OUT", [this] { m_Device.midi().GarbleOut(); }, false, 0, STATUS_UNSUCCESSFUL, USBD_STATUS_XACT_ERROR,
         0},
        {"wrong direction", [] {}, false, kIn, STATUS_INVALID_PARAMETER, USBD_STATUS_INVALID_PARAMETER, 4},
    };
    // Cases run in order on the same device and pipes; each arms its failure after the URB is
    // built and before it is sent.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        UCHAR buffer[64] = {0x09, 0x90, 0x3C, 0x64};
        // IN cases offer the whole 64-byte buffer; OUT cases send its first four bytes.
        URB urb = BulkUrb(c.in ? m_In : m_Out, c.flags, buffer, c.in ? sizeof buffer : 4);
        c.arm();
        EXPECT_EQ(Run(&urb), c.status);
        EXPECT_EQ(urb.UrbHeader.Status, c.usbd);
        // Length is what the bus reports moved: 0 for stalls, garbles and the zero-length IN, 4
        // where a packet arrived, and the untouched 4 when the wrong direction is refused.
        EXPECT_EQ(urb.UrbBulkOrInterruptTransfer.TransferBufferLength, c.length);
    }
    // Every OUT case fails (stalled, garbled or wrong direction), so no OUT data reaches the
    // device.
    EXPECT_TRUE(m_Device.midi().out_log().empty());
}

// A transfer the test picks is carried out inside IoCallDriver: completed
// at dispatch level, with its final status, before the call returns
// STATUS_PENDING, as a host controller on another processor may.
TEST_F(BulkTest, ChosenTransfersCompleteInsideTheCall) {
    struct Case {
        const char* what;
        std::function<void()> arm;
        bool in;
        bool inside;  // completed before IoCallDriver returned
        NTSTATUS status;
        USBD_STATUS usbd;
    } const cases[] = {
        {"IN with data", [this] { m_Device.midi().InjectEvent(0, 0x0F, 0xF8); }, true, true, STATUS_SUCCESS,
         USBD_STATUS_SUCCESS},
        {"garbled IN", [this] { m_Device.midi().GarbleIn(); }, true, true, STATUS_UNSUCCESSFUL, USBD_STATUS_XACT_ERROR},
        {"IN failed after its data",
         [this] {
             m_Bus.FailBulkTransfers(SelkieDevice::kMidiInEndpoint, 1, STATUS_DEVICE_DATA_ERROR,
                                     USBD_STATUS_DATA_OVERRUN);
             m_Device.midi().InjectEvent(0, 0x0F, 0xF8);
         },
         true, true, STATUS_DEVICE_DATA_ERROR, USBD_STATUS_DATA_OVERRUN},
        {"IN the device NAKs", [] {}, true, false, STATUS_SUCCESS, USBD_STATUS_SUCCESS},
        {"OUT", [] {}, false, true, STATUS_SUCCESS, USBD_STATUS_SUCCESS},
        {"stalled OUT", [this] { m_Device.midi().StallOut(); }, false, true, STATUS_UNSUCCESSFUL,
         USBD_STATUS_STALL_PID},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        UCHAR buffer[64] = {0x09, 0x90, 0x3C, 0x64};
        URB urb = BulkUrb(c.in ? m_In : m_Out, c.in ? kIn : 0, buffer, c.in ? sizeof buffer : 4);
        c.arm();
        // Allows one submission on that endpoint to be carried out inside IoCallDriver.
        m_Bus.CompleteInsideCall(c.in ? SelkieDevice::kMidiInEndpoint : SelkieDevice::kMidiOutEndpoint, 1);
        Submission s(m_Bus.pdo());
        EXPECT_EQ(s.Submit(&urb), STATUS_PENDING);
        // An IN the device cannot answer yet is not finished inside the call even when chosen; it
        // stays queued.
        EXPECT_EQ(s.completed(), c.inside);
        // The waiting case ends by injecting a packet and letting one frame pass.
        if (!c.inside) {
            EXPECT_EQ(m_Bus.pending_bulk(), 1u) << "waits for the device";
            m_Device.midi().InjectEvent(0, 0x0F, 0xF8);
            kernel::Advance(kernel::kMillisecond);
            ASSERT_TRUE(s.completed());
        }
        EXPECT_EQ(s.completion_irql(), DISPATCH_LEVEL);
        EXPECT_EQ(s.status(), c.status);
        EXPECT_EQ(urb.UrbHeader.Status, c.usbd);
    }
    // Only the plain OUT case delivered data; the stalled OUT did not.
    EXPECT_EQ(m_Device.midi().out_log().size(), 1u);
    // The count is used up: the next submission waits for its frame.
    UCHAR data[4] = {0x09, 0x90, 0x3C, 0x64};
    URB urb = BulkUrb(m_Out, 0, data, 4);
    Submission later(m_Bus.pdo());
    EXPECT_EQ(later.Submit(&urb), STATUS_PENDING);
    EXPECT_FALSE(later.completed());
    kernel::Advance(kernel::kMillisecond);
    EXPECT_TRUE(later.completed());
}

// A chooser picks submissions by endpoint; an IRP cancelled before it was
// sent completes cancelled inside the call without reaching the device.
TEST_F(BulkTest, AChooserPicksSubmissionsAndACancelledOneEndsCancelled) {
    std::vector<uint8_t> asked;
    // The chooser is called with the endpoint of a submission and here picks every one.
    m_Bus.CompleteInsideCallWhen([&](uint8_t endpoint) {
        asked.push_back(endpoint);
        return true;
    });
    UCHAR data[4] = {0x09, 0x90, 0x3C, 0x64};
    URB urb = BulkUrb(m_Out, 0, data, 4);
    Submission cancelled(m_Bus.pdo());
    // Cancelled before sending, so the IRP enters the bus already cancelled.
    IoCancelIrp(cancelled.irp());
    // The call still returns STATUS_PENDING, but the IRP is completed cancelled before it returns.
    EXPECT_EQ(cancelled.Submit(&urb), STATUS_PENDING);
    ASSERT_TRUE(cancelled.completed());
    EXPECT_EQ(cancelled.status(), STATUS_CANCELLED);
    EXPECT_EQ(urb.UrbHeader.Status, USBD_STATUS_CANCELED);
    EXPECT_TRUE(m_Device.midi().out_log().empty());
    // Clearing the chooser restores frame-timed completion for the resubmitted URB.
    m_Bus.CompleteInsideCallWhen(nullptr);
    Submission sent(m_Bus.pdo());
    sent.Submit(&urb);
    EXPECT_FALSE(sent.completed());
    // The chooser was cleared before the second submission, so its one recorded call came from the
    // cancelled one: it is consulted even for an IRP that ends cancelled.
    EXPECT_EQ(asked, (std::vector<uint8_t>{SelkieDevice::kMidiOutEndpoint}));
    kernel::Advance(kernel::kMillisecond);
    EXPECT_EQ(sent.status(), STATUS_SUCCESS);
}

// A function driver submits from its own thread while completions resubmit
// from the machine's: every submission is counted, and (under the thread
// sanitizer) the count is not a race.
TEST_F(BulkTest, SubmissionsFromTwoThreadsAreAllCounted) {
    // Each thread makes 200 submissions, so the counter must rise by 400.
    constexpr int kEach = 200;
    const uint64_t before = m_Bus.bulk_submissions();
    auto submit = [this] {
        for (int i = 0; i < kEach; ++i) {
            UCHAR buffer[4] = {};
            URB urb = BulkUrb(m_Out, kIn, buffer, sizeof buffer);  // wrong direction: refused at once
            Submission s(m_Bus.pdo());
            EXPECT_EQ(s.Submit(&urb), STATUS_INVALID_PARAMETER);
        }
    };
    std::thread other(submit);
    submit();
    other.join();
    // Both threads run the same loop at once; bulk_submissions counts refused submissions too.
    EXPECT_EQ(m_Bus.bulk_submissions(), before + 2 * kEach);
}

TEST_F(BulkTest, AnOutTransferTheDeviceNeverTakesEndsByCancelAbortOrUnplug) {
    UCHAR data[4] = {0x09, 0x90, 0x3C, 0x64};
    // NeverCompleteOut keeps the device from taking OUT data, so each transfer below ends only by
    // the route under test.
    m_Device.midi().NeverCompleteOut(true);
    URB first = BulkUrb(m_Out, 0, data, 4);
    Submission cancelled(m_Bus.pdo());
    cancelled.Submit(&first);
    kernel::Advance(100 * kernel::kMillisecond);
    EXPECT_FALSE(cancelled.completed());
    IoCancelIrp(cancelled.irp());
    // After cancelling, the IRP is already complete with STATUS_CANCELLED.
    EXPECT_EQ(cancelled.status(), STATUS_CANCELLED);

    URB second = BulkUrb(m_Out, 0, data, 4);
    Submission resumed(m_Bus.pdo());
    resumed.Submit(&second);
    kernel::Advance(5 * kernel::kMillisecond);
    // Turning it off lets the waiting transfer go out in the next frame.
    m_Device.midi().NeverCompleteOut(false);
    kernel::Advance(kernel::kMillisecond);
    EXPECT_EQ(resumed.status(), STATUS_SUCCESS);

    m_Device.midi().NeverCompleteOut(true);
    URB third = BulkUrb(m_Out, 0, data, 4);
    Submission aborted(m_Bus.pdo());
    aborted.Submit(&third);
    URB abort = {};
    abort.UrbPipeRequest.Hdr.Length = sizeof(abort.UrbPipeRequest);
    abort.UrbPipeRequest.Hdr.Function = URB_FUNCTION_ABORT_PIPE;
    abort.UrbPipeRequest.PipeHandle = m_Out;
    // The abort runs through Run and completes the stuck transfer cancelled.
    EXPECT_EQ(Run(&abort), STATUS_SUCCESS);
    EXPECT_EQ(aborted.status(), STATUS_CANCELLED);

    URB fourth = BulkUrb(m_Out, 0, data, 4);
    Submission gone(m_Bus.pdo());
    gone.Submit(&fourth);
    // Unplug completes the last stuck transfer with STATUS_NO_SUCH_DEVICE and leaves no bulk work
    // pending.
    m_Bus.Unplug();
    EXPECT_EQ(gone.status(), STATUS_NO_SUCH_DEVICE);
    EXPECT_EQ(m_Bus.pending_bulk(), 0u);
    // Only the resumed transfer reached the device's OUT log.
    EXPECT_EQ(m_Device.midi().out_log().size(), 1u);
}

}  // namespace
