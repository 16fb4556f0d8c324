// Test support for the audio engine, the stream manager and the client stream
// buffers: a USB engine stand-in that records what the audio engine asks of
// it, a device sink, and stream owners that behave as the control filter's
// client stream and a render pin do. Every test records spin-lock order, so
// the kernel fixture fails it on an inversion.
#pragma once

#include <gtest/gtest.h>

#include <kernel/KernelFixture.h>

#include <cstring>
#include <mutex>
#include <vector>

#include "audio/AudioEngine.h"
#include "audio/ClientStreamBuffer.h"
#include "audio/StreamManager.h"
#include "testing/TestConfiguration.h"

namespace streamtest {

class FakeUsbEngine : public IAudioEngineHost {
public:
    bool IsStreaming() override { return Streaming; }
    void SetAudioConfiguration(const DeviceConfiguration& configuration) override {
        Configurations.push_back(configuration.Generation);
    }
    NTSTATUS SetSampleRate(ULONG, ULONG rateIndex) override {
        RateRequests.push_back(rateIndex);
        return RateStatus;
    }
    // Also from a tick on another thread.
    void RequestStreaming(ULONG value) override {
        std::lock_guard<std::mutex> guard(RequestsLock);
        Requests.push_back(value);
    }
    ULONG GetGuardFrames() override { return 400; }
    ULONG GetCaptureCallbackDelay() override { return CallbackDelay; }

    bool Streaming = false;
    NTSTATUS RateStatus = STATUS_SUCCESS;
    ULONG CallbackDelay = 3;
    std::vector<ULONG> Configurations;
    std::vector<ULONG> RateRequests;
    std::vector<ULONG> Requests;
    std::mutex RequestsLock;
};

class FakeDevice : public IRateChangeSink {
public:
    void OnRunningChanged(bool running) override { RunningChanges.push_back(running); }
    void OnRateApplied(ULONG generation, ULONG rate) override { RatesApplied.push_back({generation, rate}); }

    std::vector<bool> RunningChanges;
    std::vector<std::pair<ULONG, ULONG>> RatesApplied;
};

// An owner that records every call; the base of the owners below.
class RecordingOwner : public IStreamCallback {
public:
    void OnPeriodComplete(StreamHeader*) override { ++Completions; }
    void OnConfigurationChange(StreamHeader*, ULONG generation) override { ConfigurationChanges.push_back(generation); }
    void OnStatus(StreamHeader*, ULONG flags) override { Statuses.push_back(flags); }

    int Completions = 0;
    std::vector<ULONG> ConfigurationChanges;
    std::vector<ULONG> Statuses;
};

// Behaves as the control filter's client stream with a subdivision factor
// of 1: two halves of per-channel 32-bit buffers on each side. The host side
// (HostProcess) reads the input half just completed, writes the next output
// block into the other half and reports it ready.
class ClientOwner : public RecordingOwner {
public:
    ClientOwner(StreamManager* manager, ULONG framesPerHalf, ULONG channels)
        : Manager(manager), FramesPerHalf(framesPerHalf), ChannelCount(channels) {
        for (int h = 0; h < 2; ++h) {
            for (ULONG c = 0; c < channels; ++c) {
                Input[h].emplace_back(framesPerHalf, 0);
                Output[h].emplace_back(framesPerHalf, 0);
            }
            for (ULONG c = 0; c < 20; ++c) {
                InputPointers[h][c] = c < channels ? Input[h][c].data() : nullptr;
                OutputPointers[h][c] = c < channels ? Output[h][c].data() : nullptr;
            }
        }
        Stream = manager->RegisterClientStream(this);
    }
    ~ClientOwner() {
        if (Stream != nullptr) {
            Manager->UnregisterClientStream(Stream);
        }
    }

    void OnPeriodComplete(StreamHeader* stream) override {
        RecordingOwner::OnPeriodComplete(stream);
        Half = 1 - Half;
        if (OutputReadyFlags[Half]) {
            Stream->OutputBuffers = OutputPointers[Half];
            Stream->OutputState = kOutputReady;
            OutputReadyFlags[Half] = 0;
        } else {
            Stream->OutputState = kOutputNone;
        }
        Stream->SetBuffer(InputPointers[Half], 0);
        ++HalvesToProcess;
    }
    void OnConfigurationChange(StreamHeader* stream, ULONG generation) override {
        RecordingOwner::OnConfigurationChange(stream, generation);
        if (generation == Generation) {
            return;
        }
        if (Stream->Running) {
            Manager->SetClientStreamRunning(Stream, false);
        }
        Configure();
    }
    void OnStatus(StreamHeader* stream, ULONG flags) override {
        RecordingOwner::OnStatus(stream, flags);
        if (flags & kStreamStatusRestart) {
            RestartPending = true;
        }
        StatusWord |= flags & ~kStreamStatusRestart;
    }

    HRESULT Configure() {
        DeviceConfiguration configuration;
        Manager->GetConfiguration(&configuration);
        Generation = configuration.Generation;
        return Stream->ConfigureClientStream(configuration, FramesPerHalf, 4, 0, 0);
    }
    // Primes half 1 (whose output the host has filled) and starts.
    HRESULT Start() {
        Half = 0;
        OutputReadyFlags[0] = 0;
        OutputReadyFlags[1] = 1;
        OnPeriodComplete(Stream);
        HalvesToProcess = 0;
        return Manager->SetClientStreamRunning(Stream, true);
    }
    void OutputReady(int half) {
        if (half == Half && Stream->OutputState != kOutputReady) {
            Stream->OutputBuffers = OutputPointers[Half];
            Stream->OutputState = kOutputReady;
        } else {
            OutputReadyFlags[half] = 1;
        }
    }
    // The host's side after ticks: for every half completed, appends its input
    // to `received` frame after frame, has `fill(half)` write that half's next
    // output block and reports it ready.
    template <typename Fill>
    void HostProcess(std::vector<LONG>* received, Fill fill) {
        while (HalvesToProcess > 0) {
            --HalvesToProcess;
            const int done = 1 - Half;
            for (ULONG n = 0; n < FramesPerHalf; ++n) {
                for (ULONG c = 0; c < ChannelCount; ++c) {
                    received->push_back(Input[done][c][n]);
                }
            }
            fill(done);
            OutputReady(done);
        }
    }

    StreamManager* Manager;
    ClientStreamBuffer* Stream = nullptr;
    ULONG FramesPerHalf;
    ULONG ChannelCount;
    ULONG Generation = kGenerationUnset;
    int Half = 0;
    int OutputReadyFlags[2] = {0, 1};
    int HalvesToProcess = 0;
    bool RestartPending = false;
    ULONG StatusWord = 0;
    std::vector<std::vector<LONG>> Input[2];
    std::vector<std::vector<LONG>> Output[2];
    PVOID InputPointers[2][20];
    PVOID OutputPointers[2][20];
};

// Behaves as a render pin: submits blocks of at most the margin of 16-bit
// interleaved frames from its signal, one in flight at a time.
class RenderOwner : public RecordingOwner {
public:
    RenderOwner(StreamManager* manager, ULONG channels, ULONG firstChannel)
        : Manager(manager), ChannelCount(channels), FirstChannel(firstChannel) {
        Stream = manager->RegisterPinStream(this);
    }
    ~RenderOwner() {
        if (Stream != nullptr) {
            Manager->UnregisterPinStream(Stream);
        }
    }
    void OnPeriodComplete(StreamHeader* stream) override {
        RecordingOwner::OnPeriodComplete(stream);
        InFlight = false;
    }

    void Configure(ULONG generation) {
        Stream->Generation = generation;
        Stream->SampleBytes = 2;
        Stream->Channels = ChannelCount;
        Stream->Interleaved = 1;
        Stream->FirstChannel = FirstChannel;
    }
    // Pin processing: hands blocks until one waits for the tick.
    void Process(ULONG blockFrames) {
        while (!InFlight && Offset + blockFrames <= Signal.size() / ChannelCount) {
            Pointer = &Signal[Offset * ChannelCount];
            Stream->Buffers = reinterpret_cast<PVOID*>(&Pointer);
            Stream->Frames = blockFrames;
            HRESULT result = Manager->SubmitPinStream(Stream);
            Offset += blockFrames;
            Results.push_back(result);
            if (result == E_PENDING) {
                InFlight = true;
            }
        }
    }

    StreamManager* Manager;
    PinStream* Stream = nullptr;
    ULONG ChannelCount;
    ULONG FirstChannel;
    std::vector<SHORT> Signal;
    ULONG Offset = 0;
    SHORT* Pointer = nullptr;
    bool InFlight = false;
    std::vector<HRESULT> Results;
};

class StreamFixture : public kernel::KernelFixture {
protected:
    StreamFixture() { kernel::RecordLockOrder(true); }

    FakeUsbEngine m_Usb;
    FakeDevice m_Device;
};

}  // namespace streamtest
