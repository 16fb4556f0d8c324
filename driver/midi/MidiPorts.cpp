/*
 * Implements both port kinds. An out port passes each send to the router and, when destroyed,
 * frees its reference records. An in port takes four-byte packets from the router. Those holding
 * raw bytes go through a parser that keeps running status and an open SysEx across calls; the
 * others pass straight on. Each whole message or SysEx piece goes to the owner directly when the
 * ring is empty, and into the ring otherwise. The owner hears of it when the ring turns from empty
 * to readable.
 */
#include "midi/MidiPorts.h"

#include <initializer_list>

#include "core/PoolTags.h"
#include "midi/MidiRouter.h"
#include "midi/UsbMidiCodec.h"

namespace {

// Parser states: between messages, collecting a short message, and inside a SysEx.
enum : ULONG { kParserIdle = 0, kParserMessage = 1, kParserSysEx = 2 };

// Internal codes of raw-byte input packets: 0x88 plus the byte count.
constexpr UCHAR kRawBytes1 = 0x89;
// Codes 0x89 to 0x8B carry one to three raw bytes.
constexpr UCHAR kRawBytes3 = 0x8B;

}  // namespace

MidiOutPort::MidiOutPort(MidiRouter* router, IMidiOutPortOwner* owner, ULONG index) : MidiPort(router, owner, index) {
    KeInitializeSpinLock(&m_ReferenceLock);
}

MidiOutPort::~MidiOutPort() {
    // Records on both the free and the active lists are freed here; no OnBufferReleased is raised
    // for the active ones.
    for (MidiBufferReference* list : {m_FreeReferences, m_ActiveReferences}) {
        while (list != nullptr) {
            MidiBufferReference* next = list->Next;
            ExFreePoolWithTag(list, kObjectPoolTag);
            list = next;
        }
    }
}

HRESULT MidiOutPort::Send(LONGLONG time, const UCHAR* bytes, ULONG length) {
    // The router handles generation checks, activation and queueing, and its result is returned
    // unchanged.
    return m_Router->Send(this, time, bytes, length);
}

MidiInPort::MidiInPort(MidiRouter* router, IMidiInPortOwner* owner, ULONG index) : MidiPort(router, owner, index) {
    m_Parser.Port = this;
}

LONG MidiInPort::ReadEvent(LONGLONG* time, UCHAR* destination, ULONG maximum, ULONG* complete) {
    if (m_Ring.IsEmpty()) {
        *time = 0;
        *complete = 0;
        return 0;
    }
    return m_Ring.RingRead(time, destination, maximum, complete);
}

void MidiInPort::Receive(LONGLONG time, const UCHAR packet[4]) {
    const UCHAR code = packet[0];
    const ULONG count = GetCodeIndexByteCount(code);
    // Checked before the counters change, so a dropped packet is never counted as received.
    if (count == 0) {
        return;  // reserved and unknown codes carry nothing
    }
    InterlockedIncrement(&m_Received);
    // Stays raised for the whole reception, so GetBusyCount shows a reception in progress.
    InterlockedIncrement(&m_Busy);
    // Sampled before delivery so the owner is told only on the empty-to-readable change; data the
    // owner takes directly leaves the ring empty and raises no callback.
    const bool wasReadable = m_Ring.HasData();
    if (code >= kRawBytes1 && code <= kRawBytes3) {
        ParseRawBytes(time, packet + 1, count);
    } else {
        // These are SysEx pieces, delivered as incomplete. The one-byte end code also carries
        // single-byte messages, so it counts as SysEx only when its byte is F7.
        const bool sysEx = code == kCinSysExContinue || code == kCinSysExEnd2 || code == kCinSysExEnd3 ||
                           (code == kCinSysExEnd1 && packet[1] == kSysExEnd);
        DeliverOrStore(time, packet + 1, count, !sysEx);
    }
    if (!wasReadable && m_Ring.HasData() && m_Owner != nullptr) {
        m_Owner->OnDataAvailable(this);
    }
    InterlockedDecrement(&m_Busy);
}

void MidiInPort::DeliverOrStore(LONGLONG time, const UCHAR* bytes, ULONG count, bool complete) {
    // An owner waiting with an empty ring gets the data without a copy.
    if (m_Ring.IsEmpty() && m_Owner != nullptr && m_Owner->TryDeliver(this, time, bytes, count, complete) == 0) {
        return;
    }
    m_Ring.RingWrite(time, bytes, count, complete);
}

// Running status and SysEx spanning calls are kept in the parser. A status
// byte ends an unfinished message or an open SysEx and begins the next
// message; the undefined F4 and F5 and data bytes without a status are
// dropped, so no message grows past its three bytes.
void MidiInPort::ParseRawBytes(LONGLONG time, const UCHAR* bytes, ULONG count) {
    MidiByteParser& parser = m_Parser;
    ULONG run = 0;  // SysEx bytes of this call not yet handed on, ending at the current byte
    for (ULONG i = 0; i < count; ++i) {
        const UCHAR c = bytes[i];
        // A real-time byte can arrive anywhere. The SysEx run collected so far is flushed first to
        // keep byte order, and the parser state is left alone so an interrupted message continues.
        if (c >= kFirstRealTime) {
            if (run > 0) {
                DeliverOrStore(time, bytes + i - run, run, false);
                run = 0;
            }
            DeliverOrStore(time, &c, 1, true);
            continue;
        }
        bool again = true;
        // The same byte is processed again after a state change, as when a status byte ends one
        // message and then starts the next.
        while (again) {
            again = false;
            switch (parser.State) {
                case kParserMessage:
                    // A status byte cuts off the partial message, which is discarded, and the byte
                    // is then handled as if idle.
                    if (c >= 0x80) {
                        parser.Count = 0;
                        parser.State = kParserIdle;
                        again = true;
                        break;
                    }
                    parser.Bytes[parser.Count++] = c;
                    // Delivered once enough bytes are collected: for C0 the length is 2, so C0 05
                    // goes out on the 05.
                    if (GetStatusLength(parser.Bytes[0]) <= parser.Count) {
                        DeliverOrStore(time, parser.Bytes, parser.Count, true);
                        parser.Count = 0;
                        parser.State = kParserIdle;
                    }
                    break;
                case kParserSysEx:
                    if (c == kSysExEnd) {
                        ++run;
                        // The run includes this F7. For F0 01 F7 in one call, i is 2 and run is 3,
                        // so the start is bytes + 0.
                        DeliverOrStore(time, bytes + i + 1 - run, run, false);
                        run = 0;
                        parser.State = kParserIdle;
                    } else if (c >= 0x80) {
                        if (run > 0) {
                            DeliverOrStore(time, bytes + i - run, run, false);
                            run = 0;
                        }
                        parser.State = kParserIdle;
                        again = true;
                    } else {
                        ++run;
                    }
                    break;
                default:
                    if (c >= 0x80) {
                        // Only channel statuses below F0 set running status; F0 and system common
                        // bytes clear it.
                        parser.RunningStatus = c < kSysExStart ? c : 0;
                        const ULONG length = GetStatusLength(c);
                        if (c == kSysExStart) {
                            parser.State = kParserSysEx;
                            // The run starts at 1 so that F0 itself is part of the first piece.
                            run = 1;
                        } else if (length == 1) {
                            DeliverOrStore(time, &c, 1, true);
                        } else if (length > 1) {
                            parser.Bytes[0] = c;
                            parser.Count = 1;
                            parser.State = kParserMessage;
                        }
                    } else if (parser.RunningStatus >= 0x80) {
                        parser.Bytes[0] = parser.RunningStatus;
                        parser.Count = 1;
                        parser.State = kParserMessage;
                        again = true;
                    }
                    break;
            }
        }
    }
    if (run > 0) {
        // The run points into this call's bytes and is passed on as incomplete; the parser stays
        // in its SysEx state for the next call.
        DeliverOrStore(time, bytes + count - run, run, false);  // the SysEx goes on in the next packet
    }
}
