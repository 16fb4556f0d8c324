/*
 * Routes MIDI output from the router into per-port queues, and passes the queues' callbacks back
 * to the router and the engine. The constructor sizes the queue table from the model's output port
 * count, and every queue shares one record pool; the destructor frees the queues, then the table,
 * then the pool. A spin lock guards the configuration record. ApplyMidiConfiguration replaces the
 * record only while the engine's MIDI side is stopped. WriteMidi accepts a write only when its
 * generation matches the record and its index is within the record's port count.
 */
#include "usb/UsbMidiInterface.h"

#include "core/LockGuards.h"
#include "core/PoolObject.h"
#include "usb/UsbEngine.h"

UsbMidiInterface::UsbMidiInterface(IUsbMidiEngine* engine, IUsbEngineModel* model) : m_Engine(engine), m_Model(model) {
    KeInitializeSpinLock(&m_ConfigurationLock);
    // The generation stays ~0u until ApplyMidiConfiguration replaces the record, and WriteMidi
    // compares the generation of every write with it.
    m_Configuration.Generation = ~0u;
    ULONG inputs = 0;
    ULONG outputs = 0;
    m_Model->GetMidiPortCounts(&inputs, &outputs);
    if (outputs == 0) {
        return;
    }
    m_Pool = NewPoolObject<MidiNodePool>(kObjectPoolTag);
    m_Queues = static_cast<MidiOutQueue**>(
        ExAllocatePoolWithTag(NonPagedPoolNx, outputs * sizeof(MidiOutQueue*), kMidiQueueArrayPoolTag));
    if (m_Pool == nullptr || m_Queues == nullptr) {
        return;  // no queue: every write is refused
    }
    RtlZeroMemory(m_Queues, outputs * sizeof(MidiOutQueue*));
    // The count is set only after the table is zeroed, so GetOutputQueue never reads an unset
    // slot. A queue that fails to allocate stays null, and writes to its index get E_PENDING.
    m_QueueCount = outputs;
    for (ULONG i = 0; i < outputs; ++i) {
        m_Queues[i] = NewPoolObject<MidiOutQueue>(kObjectPoolTag, this, m_Pool);
    }
}

UsbMidiInterface::~UsbMidiInterface() {
    for (ULONG i = 0; i < m_QueueCount; ++i) {
        if (m_Queues[i] != nullptr) {
            m_Queues[i]->ClearOwner();
            DeletePoolObject(m_Queues[i], kObjectPoolTag);
        }
    }
    if (m_Queues != nullptr) {
        ExFreePoolWithTag(m_Queues, kMidiQueueArrayPoolTag);
    }
    DeletePoolObject(m_Pool, kObjectPoolTag);
    m_Queues = nullptr;
    m_QueueCount = 0;
    m_Router = nullptr;
    m_Engine = nullptr;
    m_Model = nullptr;
}

void UsbMidiInterface::Wake() {
    m_Engine->EnsureMidiRunning(0);
}

void UsbMidiInterface::ReleaseBuffer(MidiOutPort* source, const UCHAR* buffer) {
    // m_Router is volatile and SetRouter can change it, so it is read once into a local; the null
    // check and the call then use the same pointer.
    if (IMidiRouter* router = m_Router) {
        router->ReleaseBuffer(source, buffer);
    }
}

MidiSourceState* UsbMidiInterface::GetSourceState(MidiOutPort* source, const UCHAR*, ULONG) {
    IMidiRouter* router = m_Router;
    return router != nullptr ? router->GetSourceState(source) : nullptr;
}

HRESULT UsbMidiInterface::AddBufferReferences(MidiOutPort* source, ULONG count, const UCHAR* buffer) {
    IMidiRouter* router = m_Router;
    // Without a router no reference can be added, and the caller gets E_INVALIDARG.
    return router != nullptr ? router->AddBufferReferences(source, count, buffer) : E_INVALIDARG;
}

HRESULT UsbMidiInterface::CopyMidiConfiguration(MidiConfiguration* configuration) {
    QueuedSpinLockGuard guard(&m_ConfigurationLock);
    *configuration = m_Configuration;
    return S_OK;
}

// The configuration is looked at under its lock, which is then released:
// the queue's locks and the router's it reaches are taken on their own.
HRESULT UsbMidiInterface::WriteMidi(ULONG generation, ULONG index, LONGLONG time, const UCHAR* bytes, ULONG length,
                                    MidiOutPort* source) {
    {
        QueuedSpinLockGuard guard(&m_ConfigurationLock);
        if (generation != m_Configuration.Generation || index >= m_Configuration.OutputPortCount) {
            return E_PENDING;
        }
    }
    MidiOutQueue* queue = GetOutputQueue(index);
    if (queue == nullptr) {
        return E_PENDING;
    }
    return queue->QueueOutBytes(time, bytes, length, source);
}

HRESULT UsbMidiInterface::ApplyMidiConfiguration(const MidiConfiguration& configuration) {
    if (m_Engine->IsMidiRunning()) {
        return E_FAIL;
    }
    QueuedSpinLockGuard guard(&m_ConfigurationLock);
    m_Configuration = configuration;
    if (IMidiRouter* router = m_Router) {
        router->OnConfiguration(m_Configuration);
    }
    m_Engine->SetMidiPortConfiguration(m_Configuration);
    return S_OK;
}

void UsbMidiInterface::OnDeviceGone() {
    for (ULONG i = 0; i < m_QueueCount; ++i) {
        if (m_Queues[i] != nullptr) {
            m_Queues[i]->DropSysExMessages();
        }
    }
}
