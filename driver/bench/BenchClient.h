// An ASIO client stream for the benchmarks: per-channel buffers of both
// halves, and a host that answers every half at once (its output half
// reported ready as soon as the input half completes).
#pragma once

#include <vector>

#include "audio/ClientStreamBuffer.h"
#include "audio/StreamManager.h"

namespace bench {

class Client : public IStreamCallback {
public:
    static constexpr ULONG kChannels = 4;

    Client(StreamManager* manager, ULONG framesPerHalf, ULONG sampleBytes, ULONG level) : m_Manager(manager) {
        for (int h = 0; h < 2; ++h) {
            for (ULONG c = 0; c < kChannels; ++c) {
                m_In[h][c].assign(framesPerHalf, 0);
                m_Out[h][c].assign(framesPerHalf, level * (c + 1));
                m_InPointers[h][c] = m_In[h][c].data();
                m_OutPointers[h][c] = m_Out[h][c].data();
            }
        }
        Stream = manager->RegisterClientStream(this);
        DeviceConfiguration configuration;
        manager->GetConfiguration(&configuration);
        if (Stream != nullptr &&
            SUCCEEDED(Stream->ConfigureClientStream(configuration, framesPerHalf, sampleBytes, 0, 0))) {
            OnPeriodComplete(Stream);
            Started = manager->SetClientStreamRunning(Stream, true) == S_OK;
        }
    }
    ~Client() {
        if (Stream != nullptr) {
            m_Manager->UnregisterClientStream(Stream);
        }
    }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    void OnPeriodComplete(StreamHeader*) override {
        m_Half = 1 - m_Half;
        Stream->OutputBuffers = m_OutPointers[m_Half];
        Stream->OutputState = kOutputReady;
        Stream->SetBuffer(m_InPointers[m_Half], 0);
    }
    void OnConfigurationChange(StreamHeader*, ULONG) override { Statuses |= 0x80000000; }
    void OnStatus(StreamHeader*, ULONG flags) override { Statuses |= flags; }

    ClientStreamBuffer* Stream = nullptr;
    bool Started = false;
    ULONG Statuses = 0;

private:
    StreamManager* m_Manager;
    int m_Half = 0;
    std::vector<ULONG> m_In[2][kChannels];  // 4 bytes a sample, room for every width
    std::vector<ULONG> m_Out[2][kChannels];
    PVOID m_InPointers[2][20] = {};
    PVOID m_OutPointers[2][20] = {};
};

}  // namespace bench
