/*
 * Simulates the bulk MIDI endpoints. A mutex-guarded byte queue feeds IN transfers, OUT transfers
 * are split into 4-byte events and logged, and counters armed by the fault methods override the
 * next transfers. Methods that make IN or OUT work possible call Ready only after releasing
 * m_Lock, so whatever Ready triggers can take the lock again. WaitForOut pairs with Out through
 * the m_OutArrived condition variable.
 */
#include "selkie/MidiEndpoints.h"

#include <algorithm>

namespace selkie {

using usbsim::Handshake;
using usbsim::Reply;

void MidiEndpoints::Inject(const std::vector<uint8_t>& bytes) {
    {
        std::lock_guard<std::mutex> guard(m_Lock);
        m_InBytes.insert(m_InBytes.end(), bytes.begin(), bytes.end());
    }
    Ready(kInEndpoint);
}

void MidiEndpoints::InjectEvent(uint8_t cable, uint8_t code, uint8_t b1, uint8_t b2, uint8_t b3) {
    // Builds a USB-MIDI event header with the cable number in the high nibble and the code index
    // in the low nibble; cable 1 with code 0x9 gives 0x19. Only the low four bits of cable survive
    // the shift into a byte.
    Inject({uint8_t(cable << 4 | (code & 0x0F)), b1, b2, b3});
}

size_t MidiEndpoints::pending_in_bytes() const {
    std::lock_guard<std::mutex> guard(m_Lock);
    return m_InBytes.size();
}

// Sets the counter that fault points at, replacing any count left over rather than adding to it.
void MidiEndpoints::Arm(uint32_t MidiEndpoints::*fault, uint32_t count, uint8_t endpoint) {
    {
        std::lock_guard<std::mutex> guard(m_Lock);
        this->*fault = count;
    }
    // A waiting IN transfer meets the fault now.
    if (endpoint == kInEndpoint)
        Ready(endpoint);
}

void MidiEndpoints::StallIn(uint32_t count) {
    Arm(&MidiEndpoints::m_StallIn, count, kInEndpoint);
}

void MidiEndpoints::GarbleIn(uint32_t count) {
    Arm(&MidiEndpoints::m_GarbleIn, count, kInEndpoint);
}

void MidiEndpoints::SendZeroLengthIn(uint32_t count) {
    Arm(&MidiEndpoints::m_ZeroLengthIn, count, kInEndpoint);
}

void MidiEndpoints::StallOut(uint32_t count) {
    Arm(&MidiEndpoints::m_StallOut, count, kOutEndpoint);
}

void MidiEndpoints::GarbleOut(uint32_t count) {
    Arm(&MidiEndpoints::m_GarbleOut, count, kOutEndpoint);
}

// While this is on, every Out NAKs before any stall or garble counter is consumed, so those
// counters wait for it to be switched off.
void MidiEndpoints::NeverCompleteOut(bool on) {
    {
        std::lock_guard<std::mutex> guard(m_Lock);
        m_NeverCompleteOut = on;
    }
    if (!on)
        Ready(kOutEndpoint);
}

Reply MidiEndpoints::In(uint32_t, uint8_t* data, uint32_t room) {
    std::lock_guard<std::mutex> guard(m_Lock);
    // Stall takes precedence over garble, garble over zero-length, and zero-length over data. Each
    // of these counts as a transfer, while a NAK on an empty queue does not.
    if (m_StallIn) {
        --m_StallIn;
        ++m_InTransfers;
        return Reply::Stall();
    }
    if (m_GarbleIn) {
        --m_GarbleIn;
        ++m_InTransfers;
        return {Handshake::TransactionError, 0};
    }
    if (m_ZeroLengthIn) {
        --m_ZeroLengthIn;
        ++m_InTransfers;
        return Reply::Ack(0);
    }
    if (m_InBytes.empty())
        return {Handshake::NoResponse, 0};  // NAK: nothing to send
    // Up to room bytes leave the queue, so a room that is not a multiple of 4 splits an event:
    // with 10 bytes queued and room 8, 8 bytes go and 2 stay.
    const uint32_t n = uint32_t(std::min<size_t>(room, m_InBytes.size()));
    std::copy_n(m_InBytes.begin(), n, data);
    m_InBytes.erase(m_InBytes.begin(), m_InBytes.begin() + n);
    ++m_InTransfers;
    return Reply::Ack(n);
}

Reply MidiEndpoints::Out(uint32_t frame, const uint8_t* data, uint32_t length) {
    std::lock_guard<std::mutex> guard(m_Lock);
    // NAKed or faulted OUT transfers leave no record.
    if (m_NeverCompleteOut)
        return {Handshake::NoResponse, 0};
    if (m_StallOut) {
        --m_StallOut;
        return Reply::Stall();
    }
    if (m_GarbleOut) {
        --m_GarbleOut;
        return {Handshake::TransactionError, 0};
    }
    m_OutTransfers.push_back(length);
    // Only whole 4-byte events are logged, while leftover bytes count only in the transfer length:
    // a length of 10 logs two events and records 10.
    for (uint32_t at = 0; at + 4 <= length; at += 4)
        m_OutLog.push_back({frame, {data[at], data[at + 1], data[at + 2], data[at + 3]}});
    m_OutArrived.notify_all();
    return Reply::Ack(length);
}

bool MidiEndpoints::WaitForOut(std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> guard(m_Lock);
    // Returns true at once if events are already logged, so call ClearRecords first to wait for
    // new ones. Returns false on timeout.
    return m_OutArrived.wait_for(guard, timeout, [this] { return !m_OutLog.empty(); });
}

std::vector<MidiOutRecord> MidiEndpoints::out_log() const {
    std::lock_guard<std::mutex> guard(m_Lock);
    return m_OutLog;
}

std::vector<uint32_t> MidiEndpoints::out_transfer_lengths() const {
    std::lock_guard<std::mutex> guard(m_Lock);
    return m_OutTransfers;
}

uint64_t MidiEndpoints::in_transfers() const {
    std::lock_guard<std::mutex> guard(m_Lock);
    return m_InTransfers;
}

// Queued IN bytes and armed fault counters are kept.
void MidiEndpoints::ClearRecords() {
    std::lock_guard<std::mutex> guard(m_Lock);
    m_OutLog.clear();
    m_OutTransfers.clear();
    m_InTransfers = 0;
}

}  // namespace selkie
