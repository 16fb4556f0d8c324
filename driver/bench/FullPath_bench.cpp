// The whole audio path in the deterministic mode: a driver loaded on the
// simulated machine, a Selkie plugged into a simulated bus and started, and a
// client stream whose host answers every half at once; capture and render run
// through the client stream buffer, the audio engine, the isochronous streams
// and the bus. The figure is simulated seconds per wall-clock second.
#include <kernel/Machine.h>
#include <ks/PnpDriver.h>
#include <selkie/SelkieDevice.h>
#include <usbsim/Bus.h>

#include "bench/BenchClient.h"
#include "bench/BenchReport.h"
#include "core/DriverSettings.h"
#include "device/DriverEntry.h"
#include "device/StreamingDevice.h"

namespace {

void FullPath(benchmark::State& state, usbsim::Speed speed, bool recordLockOrder) {
    kernel::Reset();
    ks::Reset();
    kernel::RecordLockOrder(recordLockOrder);
    RequestedSampleRate = 48000;
    DefaultBufferSize = 512;
    PDRIVER_OBJECT driver = kernel::CreateDriverObject(u"\\Driver\\Selkie");
    UNICODE_STRING path = RTL_CONSTANT_STRING(u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\Selkie");
    if (!NT_SUCCESS(DriverEntry(driver, &path))) {
        state.SkipWithError("the driver did not load");
        return;
    }
    {
        selkie::SelkieDevice selkie;
        selkie.isoch().SetDriftPpm(100);
        usbsim::Bus bus(speed);
        bus.Plug(selkie);
        kernel::SetHardwareIds(bus.pdo(), {u"USB\\VID_2E9B&PID_0A47&MI_00"});
        PKSDEVICE device = nullptr;
        if (!NT_SUCCESS(ks::AddDevice(driver, bus.pdo(), &device)) || !NT_SUCCESS(ks::StartDevice(device))) {
            state.SkipWithError("the device did not start");
            return;
        }
        {
            bench::Client client(StreamingDevice::FromKsDevice(device)->GetStreamManager(), 256, 4, 0x100000);
            kernel::RunWorkItems();
            for (auto _ : state) {
                kernel::Run(1000 * kernel::kMillisecond);
            }
            if (!client.Started || (client.Statuses & ~kStreamStatusRestart) != 0) {
                state.SkipWithError("the client stream did not stream cleanly");
            }
            state.counters["simulated_s_per_s"] =
                benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
        }
        kernel::RunUntilIdle();
        ks::RemoveDevice(device);
        kernel::RunUntilIdle();
    }
    ks::UnloadDriver(driver);
    ks::Teardown();
    kernel::Reset();
}

BENCHMARK_CAPTURE(FullPath, full_speed, usbsim::Speed::Full, false)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(FullPath, high_speed, usbsim::Speed::High, false)->Unit(benchmark::kMillisecond)->UseRealTime();
// As the tests run it: with the kernel layer recording the lock order.
BENCHMARK_CAPTURE(FullPath, full_speed_lock_order_recorded, usbsim::Speed::Full, true)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

SELKIE_BENCHMARK_MAIN();
