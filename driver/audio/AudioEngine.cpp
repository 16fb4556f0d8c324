/*
 * ApplyEngineConfiguration sizes a new output ring and swaps it in, together with the values
 * derived from the configuration. WriteRender mixes render streams into the ring at positions
 * checked against the read index. GetRenderBuffer places each OUT transfer in the ring by transfer
 * id and queues a copy whenever the caller's own buffer is filled. ProcessCapturePeriod consumes
 * the output already sent, computes the next output position and runs the manager's tick.
 * ResetForStreaming must run before each streaming start, so that the totals and transfer
 * placement begin at the read index.
 */
#include "audio/AudioEngine.h"

#include "audio/StreamHeader.h"
#include "core/LockGuards.h"

namespace {

constexpr ULONG kSilenceWord = 0x00000040;       // an audio channel's silent -4 word, little-endian
constexpr ULONG kExtraSilenceWord = 0x00000080;  // an extra channel's
constexpr ULONGLONG kMaxRingBytes = 0x7FFFFFFF;  // ring offsets stay positive in an HRESULT

// Sample formats may be negative, so frame sizes use the magnitude: -4 and 4 both give 4 bytes.
ULONG AbsoluteWidth(LONG width) {
    return static_cast<ULONG>(width < 0 ? -width : width);
}

// Transfer ids are USB frame numbers, which wrap.
bool IsNewer(ULONG id, ULONG than) {
    // The difference is read as signed: 2 counts as newer than 0xFFFFFFFE (difference 4), but
    // 0xFFFFFFFE is not newer than 2, and equal ids are never newer.
    return static_cast<LONG>(id - than) > 0;
}

// Tests whether the half-open ranges [a, a+aLength) and [b, b+bLength) intersect; an empty range
// never overlaps anything.
bool Overlaps(const UCHAR* a, ULONG aLength, const UCHAR* b, ULONG bLength) {
    return aLength != 0 && bLength != 0 && a < b + bLength && b < a + aLength;
}

}  // namespace

// ---- construction ------------------------------------------------------------------

AudioEngine::AudioEngine(IAudioEngineHost* host) : m_Host(host) {
    KeInitializeSpinLock(&m_ConfigurationLock);
    KeInitializeSpinLock(&m_PeriodLock);
    // Until a configuration is applied, WriteRender answers E_PENDING and SelectRateIndex refuses
    // any generation other than all ones.
    m_Configuration.Generation = 0xFFFFFFFF;
}

AudioEngine::~AudioEngine() {
    m_StreamManager = nullptr;
    // Allocating zero bytes releases the ring's memory; like the free at the end of
    // ApplyEngineConfiguration, this runs with no lock held.
    m_Ring.Allocate(0, 0, 0, false);
}

// ---- configuration and rate ----------------------------------------------------------

HRESULT AudioEngine::ApplyEngineConfiguration(const DeviceConfiguration& configuration) {
    // Refused while streaming, because the ring and its indices are replaced below.
    if (m_Host->IsStreaming()) {
        return E_FAIL;
    }
    const ULONG guardFrames = m_Host->GetGuardFrames();
    const ULONG callbackDelay = m_Host->GetCaptureCallbackDelay();
    const DeviceConfiguration& c = configuration;
    // Each plane is one output buffer. For example, 8 output channels at 2 per buffer give 4
    // planes, plus 1 for passthrough. Extra-channel planes count only when there are no output
    // channels.
    ULONG planes = 0;
    if (c.OutputChannelsPerBuffer != 0) {
        planes = c.OutputChannels / c.OutputChannelsPerBuffer;
    }
    if (c.PassthroughPlane) {
        planes += 1;
    }
    if (c.OutputChannels == 0 && c.OutputExtraChannelsPerBuffer != 0) {
        planes += c.OutputExtraChannels / c.OutputExtraChannelsPerBuffer;
    }
    // Bytes per ring frame: for example, format -4 with 2 output channels and 1 extra channel per
    // buffer gives 4 × 3 = 12.
    const ULONG frameBytes =
        AbsoluteWidth(c.OutputSampleFormat) * (c.OutputChannelsPerBuffer + c.OutputExtraChannelsPerBuffer);
    // The delay comes from the registry unbounded: a length no ring can
    // have goes to the mixer as one it refuses, which leaves the ring empty.
    ULONGLONG lengthFrames = 3ull * c.MarginFrames;
    // The ring is three margins plus the callback delay at the last listed rate: for example,
    // margin 48, delay 10 ms and rate 48000 give 144 + 480 = 624 frames.
    if (c.RateCount != 0) {
        lengthFrames += static_cast<ULONGLONG>(callbackDelay) * c.Rates[c.RateCount - 1] / 1000;
    }
    const ULONGLONG wideRingBytes = lengthFrames * frameBytes;
    // The 64-bit product keeps a huge delay from wrapping, and anything past kMaxRingBytes becomes
    // all ones rather than a truncated length that looks usable.
    ULONG ringBytes = wideRingBytes <= kMaxRingBytes ? static_cast<ULONG>(wideRingBytes) : 0xFFFFFFFF;
    ULONG guardBytes = guardFrames * frameBytes;
    // With no channels in either direction, no ring is kept and HasRing is false afterwards.
    if (c.InputChannels == 0 && c.OutputChannels == 0) {
        ringBytes = 0;
        guardBytes = 0;
    }
    // Contiguous memory is freed at passive level only: the new ring is made
    // here, swapped in under the locks, and the old one freed after them.
    PacketMixer ring;
    HRESULT result = S_OK;
    // A failed ring is still swapped in below, so the configuration is applied anyway, the engine
    // runs without a ring, and the failure is returned at the end.
    if (FAILED(ring.Allocate(ringBytes, planes, guardBytes, true))) {
        result = kRingAllocationFailed;
    }
    bool rateChanged = false;
    ULONG rate = 0;
    DeviceConfiguration applied;
    {
        // The period lock keeps ticks out while the manager takes the new
        // configuration; the configuration lock is released before the
        // manager takes its list lock.
        QueuedSpinLockGuard period(&m_PeriodLock);
        {
            QueuedSpinLockGuard lock(&m_ConfigurationLock);
            m_Configuration = configuration;
            // An index past the new rate list is clamped to the last entry; for example, index 5
            // with 3 rates becomes 2. With no rates the index is kept and the rate becomes 0.
            if (c.RateCount != 0 && m_RateIndex >= c.RateCount) {
                m_RateIndex = c.RateCount - 1;
            }
            m_FrameBytes = frameBytes;
            // The channels that WriteConverted interleaves in one ring frame: outputs, extras, and
            // two more for the passthrough plane.
            m_RingFrameChannels = c.OutputChannels + c.OutputExtraChannels + (c.PassthroughPlane ? 2 : 0);
            // Swap leaves the previous ring in the local, so it is freed only after both locks are
            // released.
            m_Ring.Swap(ring);
            m_RingLength = m_Ring.Length();
            rate = c.RateCount != 0 ? c.Rates[m_RateIndex] : 0;
            // Compared with the old rate, so the manager hears of a rate only when it really
            // changed.
            rateChanged = rate != m_Rate;
            m_Rate = rate;
            BuildSilencePattern();
            // The new ring starts silent, with the output position at its start.
            m_Ring.Clear();
            m_OutputPosition = 0;
            applied = m_Configuration;
        }
        if (m_StreamManager != nullptr) {
            m_StreamManager->ApplyConfiguration(applied);
        }
    }
    ring.Allocate(0, 0, 0, false);  // the old ring, with no lock held
    // The USB engine learns the applied configuration only after the swap and with no engine lock
    // held; a rate change is reported last.
    m_Host->SetAudioConfiguration(applied);
    if (rateChanged && m_StreamManager != nullptr) {
        m_StreamManager->NotifyRateChange(applied.Generation, rate);
    }
    return result;
}

// Plane 0's silence for a -4 output: the label of an audio word, then of an
// extra channel's word; zeros for every other width.
void AudioEngine::BuildSilencePattern() {
    const DeviceConfiguration& c = m_Configuration;
    const ULONG words = c.OutputChannelsPerBuffer + c.OutputExtraChannelsPerBuffer;
    if (c.OutputSampleFormat != -4 || words == 0 || words > kMaxPatternWords) {
        m_Ring.SetSilencePattern(0, nullptr, 0);
        return;
    }
    // Each word is built byte by byte, with the label in its first byte and zeros after it. For
    // example, 2 audio channels and 1 extra channel give 3 words, or 12 pattern bytes.
    for (ULONG i = 0; i < words; ++i) {
        const ULONG word = i < c.OutputChannelsPerBuffer ? kSilenceWord : kExtraSilenceWord;
        UCHAR* bytes = reinterpret_cast<UCHAR*>(&m_SilencePattern[i]);
        bytes[0] = static_cast<UCHAR>(word);
        bytes[1] = bytes[2] = bytes[3] = 0;
    }
    m_Ring.SetSilencePattern(0, m_SilencePattern, 4 * words);
}

ULONG AudioEngine::GetRateState(ULONG* generation, ULONG* rateIndex) {
    QueuedSpinLockGuard lock(&m_ConfigurationLock);
    *generation = m_Configuration.Generation;
    *rateIndex = m_RateIndex;
    return m_Rate;
}

ULONG AudioEngine::SelectRateIndex(ULONG* generation, ULONG rateIndex) {
    bool selected = false;
    ULONG rate = 0;
    {
        QueuedSpinLockGuard lock(&m_ConfigurationLock);
        // The host's SetSampleRate runs under the configuration lock, so it must not take that
        // lock. It is reached only after the generation and index checks pass.
        if (*generation == m_Configuration.Generation && rateIndex < m_Configuration.RateCount &&
            NT_SUCCESS(m_Host->SetSampleRate(*generation, rateIndex))) {
            m_RateIndex = rateIndex;
            m_Rate = m_Configuration.Rates[rateIndex];
            selected = true;
        } else {
            *generation = m_Configuration.Generation;
        }
        rate = m_Rate;
    }
    // The notice goes out after the lock is released and only for a successful selection; a
    // refused one returns the unchanged rate.
    if (selected && m_StreamManager != nullptr) {
        m_StreamManager->NotifyRateChange(*generation, rate);
    }
    return rate;
}

void AudioEngine::CopyConfiguration(DeviceConfiguration* configuration) {
    QueuedSpinLockGuard lock(&m_ConfigurationLock);
    *configuration = m_Configuration;
}

// ---- positions ---------------------------------------------------------------------

LONG AudioEngine::AdvanceLocked(LONG position, LONG frames) const {
    // The sum is computed in 64 bits and wrapped into [0, length). For example, with length 1200
    // and 12-byte frames, position 1176 plus 3 frames gives 1212 % 1200 = 12, and 0 minus 1 frame
    // gives -12 + 1200 = 1188. Without a ring the plain sum is returned.
    LONGLONG next = static_cast<LONGLONG>(position) + static_cast<LONGLONG>(frames) * m_FrameBytes;
    if (m_RingLength != 0) {
        next %= static_cast<LONGLONG>(m_RingLength);
        if (next < 0) {
            next += m_RingLength;
        }
    }
    return static_cast<LONG>(next);
}

ULONG AudioEngine::PacketFramesLocked() const {
    // An index outside the rate list, as after a configuration with no rates, gives no packet
    // lead.
    return m_RateIndex < m_Configuration.RateCount ? m_Configuration.FramesPerPacket[m_RateIndex] : 0;
}

LONG AudioEngine::AdvancePosition(LONG position, LONG frames) {
    QueuedSpinLockGuard lock(&m_ConfigurationLock);
    return AdvanceLocked(position, frames);
}

// ---- render streams ------------------------------------------------------------------

HRESULT AudioEngine::WriteRender(ULONG generation, LONG* position, PVOID* buffers, ULONG frames, ULONG sampleBytes,
                                 ULONG channels, ULONG firstChannel) {
    QueuedSpinLockGuard lock(&m_ConfigurationLock);
    // A write for another generation changes nothing, not even the position.
    if (generation != m_Configuration.Generation) {
        return E_PENDING;
    }
    if (!HasRing()) {
        return S_OK;
    }
    // The caller's position is reduced into the ring, and the free space from there is counted in
    // whole frames.
    const ULONG start = static_cast<ULONG>(*position) % m_RingLength;
    const LONG free = static_cast<LONG>(m_Ring.FreeSpace(start) / m_FrameBytes);
    const LONG margin = static_cast<LONG>(m_Configuration.MarginFrames);
    m_Ring.SetWrite(start, 0);
    // The packet at the read index may be on the bus now: the read index
    // moves on only with the period that follows its completion. Data
    // written there would tear the packet, or not be sent at all.
    const ULONG ahead = (start + m_RingLength - m_Ring.ReadIndex()) % m_RingLength;
    // Too late means fewer free frames than the margin, or a start less than one packet past the
    // read index; for example, 48-frame packets of 12-byte frames need at least 576 bytes.
    if (free < margin || ahead < PacketFramesLocked() * m_FrameBytes) {
        // Its frames have been sent or are about to be.
        *position = AdvanceLocked(static_cast<LONG>(start), static_cast<LONG>(frames));
        return kRenderTooLate;
    }
    // Too early means the write would leave less than the margin free; the position is then left
    // as it was.
    if (free - static_cast<LONG>(frames) < margin) {
        return kRenderTooEarly;
    }
    const ULONG sourceChannels = channels != 0 ? channels : m_Configuration.OutputChannels;
    const ULONG sourceBuffers = channels != 0 ? 1 : m_Configuration.OutputChannels;
    const SampleBuffers source = {buffers, sourceBuffers, 0, {sourceChannels, 0, static_cast<LONG>(sampleBytes)}};
    // Samples are converted into the ring's output format, starting at channel firstChannel of
    // each frame of m_RingFrameChannels channels.
    m_Ring.WriteConverted(source, {m_RingFrameChannels, firstChannel, m_Configuration.OutputSampleFormat}, 0, frames,
                          true);
    // Transfer buffers that already copied these ring bytes are copied again, so they carry the
    // new samples.
    RefreshRenderCopies(start, frames, m_FrameBytes);
    *position = AdvanceLocked(static_cast<LONG>(start), static_cast<LONG>(frames));
    return S_OK;
}

// Under the configuration lock. Re-copies every queued transfer buffer whose
// ring bytes lie in [position, position + frames × frameBytes), wrapped.
void AudioEngine::RefreshRenderCopies(ULONG position, ULONG frames, ULONG frameBytes) {
    // Returns when nothing is queued or there is no ring.
    if (m_CopyHead == m_CopyTail || !HasRing()) {
        return;
    }
    ULONG bytes = frames * frameBytes;
    // More than one ring's worth is capped at the ring length.
    if (bytes > m_RingLength) {
        bytes = m_RingLength;
    }
    // The changed bytes split at the ring's end. For example, with length 1200, position 1100 and
    // 300 bytes, 100 bytes change at 1100 and 200 wrapped bytes change from 0.
    const ULONG firstChanged = bytes < m_RingLength - position ? bytes : m_RingLength - position;
    const ULONG wrappedChanged = bytes - firstChanged;
    // Each plane is checked only against the copies taken from it.
    for (ULONG plane = m_Ring.PlaneCount(); plane-- > 0;) {
        const PUCHAR base = m_Ring.Plane(plane);
        for (ULONG i = m_CopyHead; i != m_CopyTail; i = (i + 1) % kCopyQueueSize) {
            const RenderCopy& copy = m_CopyQueue[i];
            if (copy.Plane != plane || copy.Destination == nullptr) {
                continue;
            }
            const PUCHAR first = copy.Source;
            const PUCHAR second = copy.PlaneBase;
            // A copy read one run at Source and, if it wrapped, a second run at the plane base. If
            // either run meets either changed range, the copy is refreshed.
            const bool overlaps = Overlaps(first, copy.FirstLength, base + position, firstChanged) ||
                                  Overlaps(first, copy.FirstLength, base, wrappedChanged) ||
                                  Overlaps(second, copy.SecondLength, base + position, firstChanged) ||
                                  Overlaps(second, copy.SecondLength, base, wrappedChanged);
            if (overlaps) {
                // The whole copy is read again from Source as one contiguous block that runs into
                // the guard past the ring's end.
                RtlCopyMemory(copy.Destination, copy.Source, copy.FirstLength + copy.SecondLength);
            }
        }
    }
}

// ---- the capture period ----------------------------------------------------------------

LONG AudioEngine::ProcessCapturePeriod(ULONG /*startFrame*/, PUCHAR* captureBuffers, ULONG frames, ULONG flags,
                                       ULONG sentFrames, ULONG usbLeadFrames) {
    // The period lock covers the whole period, tick included, so a configuration change waits for
    // it to end.
    QueuedSpinLockGuard period(&m_PeriodLock);
    ULONG generation;
    ULONG outputPosition;
    PVOID buffers[kMaxCaptureBuffers] = {};
    {
        QueuedSpinLockGuard lock(&m_ConfigurationLock);
        const ULONG perBuffer = m_Configuration.InputChannelsPerBuffer + m_Configuration.InputExtraChannelsPerBuffer;
        // Capture buffer count: for example, 8 input channels and 0 extra channels at 2 per buffer
        // give 4 pointers, capped at kMaxCaptureBuffers; the remaining slots stay null.
        ULONG count =
            perBuffer != 0 ? (m_Configuration.InputChannels + m_Configuration.InputExtraChannels) / perBuffer : 0;
        if (count > kMaxCaptureBuffers) {
            count = kMaxCaptureBuffers;
        }
        for (ULONG i = 0; captureBuffers != nullptr && i < count; ++i) {
            buffers[i] = captureBuffers[i];
        }
        if (HasRing()) {
            ULONG read = m_Ring.ReadIndex();
            ULONG bytes = sentFrames * m_FrameBytes;
            // Sent output is consumed from the read index, never a whole ring: with a 1200-byte
            // ring and 12-byte frames the cap is 1188 bytes.
            if (bytes >= m_RingLength) {
                bytes = m_RingLength - m_FrameBytes;
            }
            m_Ring.Consume(read, bytes);
            // Copies that overlap the consumed bytes are taken again from the ring as Consume left
            // it.
            RefreshRenderCopies(read, bytes / m_FrameBytes, m_FrameBytes);
            m_SentTotal += sentFrames;
            read = m_Ring.ReadIndex();
            m_CapturedTotal += frames;
            const ULONG packetFrames = PacketFramesLocked();
            // The output position leads the read index by the captured frames minus the sent
            // frames, plus the USB lead and one packet. For example, 480 captured, 432 sent, a
            // lead of 16 and 48-frame packets put it 112 frames ahead.
            const LONG ahead = static_cast<LONG>(m_CapturedTotal - m_SentTotal) + static_cast<LONG>(usbLeadFrames) +
                               static_cast<LONG>(packetFrames);
            m_OutputPosition = static_cast<ULONG>(AdvanceLocked(static_cast<LONG>(read), ahead));
        } else {
            // Without output the start-up threshold still counts capture.
            m_CapturedTotal += frames;
        }
        generation = m_Configuration.Generation;
        outputPosition = m_OutputPosition;
        // The engine starts once the captured time reaches the startup delay. For example, 20 ms
        // at 48000 Hz needs 960 frames, since 960 × 1000 ≥ 20 × 48000. With a delay of 0, the
        // first period starts it.
        if (!m_Started &&
            static_cast<ULONGLONG>(m_CapturedTotal) * 1000 >= static_cast<ULONGLONG>(m_StartupDelay) * m_Rate) {
            m_Started = 1;
            // A pending restart is reported once, in the flags of the first started period.
            if (m_RestartPending) {
                m_RestartPending = 0;
                flags |= kStreamStatusRestart;
            }
        }
    }
    // Until the engine has started no tick runs, and 1 asks to be called again after one frame.
    if (!m_Started) {
        return 1;
    }
    if (m_StreamManager == nullptr) {
        return kNoStreamRunning;
    }
    return m_StreamManager->Tick(generation, buffers, frames, outputPosition, flags);
}

// ---- the OUT transfers ---------------------------------------------------------------------

void AudioEngine::GetRenderBuffer(ULONG transferId, ULONG frames, ULONG plane, PUCHAR* buffer, ULONG predecessorId,
                                  ULONG predecessorFrames) {
    QueuedSpinLockGuard lock(&m_ConfigurationLock);
    if (!HasRing()) {
        *buffer = nullptr;
        return;
    }
    // A request for zero frames is served as one frame.
    if (frames == 0) {
        frames = 1;
    }
    // An unknown plane falls back to plane 0.
    if (plane >= m_Ring.PlaneCount()) {
        plane = 0;
    }
    ULONG start;
    // The same transfer asked again, for example for another plane, gets the same start, and its
    // remembered length grows to the largest request.
    if (transferId == m_LastTransferId && m_LastTransferFrames != 0) {
        if (frames > m_LastTransferFrames) {
            m_LastTransferFrames = frames;
        }
        start = m_LastTransferStart;
    } else if (m_LastTransferFrames == 0 || IsNewer(transferId, m_LastTransferId)) {
        if (m_LastTransferFrames == 0 || predecessorId == m_LastTransferId) {
            // For example, a last start of 0 with 48 frames of 12 bytes puts this transfer at byte
            // 576.
            start = static_cast<ULONG>(
                AdvanceLocked(static_cast<LONG>(m_LastTransferStart), static_cast<LONG>(m_LastTransferFrames)));
        } else {
            // The predecessor has not been served yet: it follows the last
            // transfer, and this one follows it.
            m_PredecessorId = predecessorId;
            m_PredecessorFrames = predecessorFrames;
            m_PredecessorStart = static_cast<ULONG>(
                AdvanceLocked(static_cast<LONG>(m_LastTransferStart), static_cast<LONG>(m_LastTransferFrames)));
            start = static_cast<ULONG>(
                AdvanceLocked(static_cast<LONG>(m_PredecessorStart), static_cast<LONG>(predecessorFrames)));
        }
        // Only the newest transfer is remembered; an older one is served only when it is the
        // remembered predecessor.
        m_LastTransferId = transferId;
        m_LastTransferFrames = frames;
        m_LastTransferStart = start;
    } else if (transferId == m_PredecessorId) {
        start = m_PredecessorStart;
    } else {
        *buffer = nullptr;
        return;
    }

    PUCHAR base = m_Ring.Plane(plane);
    PUCHAR data = base + start;
    const ULONG bytes = frames * m_FrameBytes;
    // For example, start 4000 with 192 bytes crosses a page, since 4192 > 4096.
    const bool crossesPage = (start % kPageBytes) + bytes > kPageBytes;
    const ULONG used = (m_CopyTail + kCopyQueueSize - m_CopyHead) % kCopyQueueSize;
    // The ring pointer is handed out when no buffer was given, the data stays within one page, or
    // the queue is full. One slot is always left free, so head == tail means empty.
    if (*buffer == nullptr || !crossesPage || used >= kCopyQueueSize - 1) {
        *buffer = data;
        return;
    }
    // The guard mirrors the ring's beginning, so the read stays contiguous.
    RtlCopyMemory(*buffer, data, bytes);
    RenderCopy& copy = m_CopyQueue[m_CopyTail];
    copy.Plane = plane;
    copy.Source = data;
    // The first run ends at the ring's end, and the rest wraps to the plane base. For example,
    // length 1200, start 1100 and 192 bytes give runs of 100 and 92 bytes.
    copy.FirstLength = bytes < m_RingLength - start ? bytes : m_RingLength - start;
    copy.PlaneBase = base;
    copy.SecondLength = bytes - copy.FirstLength;
    copy.Destination = *buffer;
    m_CopyTail = (m_CopyTail + 1) % kCopyQueueSize;
}

void AudioEngine::RetireRenderCopy(ULONG plane, PUCHAR destination) {
    QueuedSpinLockGuard lock(&m_ConfigurationLock);
    // A destination not found in the queue is ignored.
    for (ULONG i = m_CopyHead; i != m_CopyTail; i = (i + 1) % kCopyQueueSize) {
        RenderCopy& copy = m_CopyQueue[i];
        if (copy.Plane != plane || copy.Destination != destination) {
            continue;
        }
        copy.Destination = nullptr;
        copy.FirstLength = 0;
        copy.SecondLength = 0;
        // Retiring the head only advances it.
        if (i == m_CopyHead) {
            m_CopyHead = (m_CopyHead + 1) % kCopyQueueSize;
            return;
        }
        // Close the gap from the tail side.
        for (ULONG j = i; (j + 1) % kCopyQueueSize != m_CopyTail; j = (j + 1) % kCopyQueueSize) {
            m_CopyQueue[j] = m_CopyQueue[(j + 1) % kCopyQueueSize];
        }
        m_CopyTail = (m_CopyTail + kCopyQueueSize - 1) % kCopyQueueSize;
        return;
    }
}

// ---- streaming transitions -------------------------------------------------------------------

void AudioEngine::ResetForStreaming(bool restart) {
    QueuedSpinLockGuard lock(&m_ConfigurationLock);
    m_LastTransferId = 0xFFFFFFFF;
    m_LastTransferFrames = 0;
    // The first OUT transfer after a reset starts at the ring's read index.
    m_LastTransferStart = m_Ring.ReadIndex();
    // An all-ones id with zero frames means that no transfer is remembered.
    m_PredecessorId = 0xFFFFFFFF;
    m_PredecessorFrames = 0;
    m_PredecessorStart = 0;
    m_CapturedTotal = 0;
    m_SentTotal = 0;
    // Queued copies are dropped, not refreshed.
    m_CopyHead = 0;
    m_CopyTail = 0;
    // A restart is marked only if the engine had started. It is then reported when
    // ProcessCapturePeriod starts the engine again.
    if (restart && m_Started) {
        m_RestartPending = 1;
    }
    m_Started = 0;
}

void AudioEngine::ResetOutput() {
    QueuedSpinLockGuard lock(&m_ConfigurationLock);
    m_Ring.Clear();
    m_OutputPosition = 0;
    // Transfer placement starts again from byte 0 of the cleared ring.
    m_LastTransferStart = 0;
}

void AudioEngine::ClearStarted() {
    QueuedSpinLockGuard lock(&m_ConfigurationLock);
    m_Started = 0;
}
