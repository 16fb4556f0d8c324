// The driver's single owner of the USB hardware, embedded by value in the
// product model. Holds the audio engine and the USB-MIDI interface.
//
// This is the stand-in that the device spine runs on until the transport and
// the streaming state machine exist: it starts and stops without touching a
// device, and its rate and configuration calls only keep the state the model
// and the audio engine read back.
#pragma once

#include <wdm.h>

#include "AudioEngine.h"
#include "DeviceConfiguration.h"
#include "UsbMidiInterface.h"

class DeviceModel;

class UsbEngine {
public:
    // Passive level, from the product model's construction.
    UsbEngine(DeviceModel* model, ULONG kind, ULONG captureCallbackDelay);
    ~UsbEngine();
    UsbEngine(const UsbEngine&) = delete;
    UsbEngine& operator=(const UsbEngine&) = delete;

    virtual bool IsStreaming();                                                          // 0
    virtual bool IsMidiRunning();                                                        // 1
    virtual void SetAudioConfiguration(const DeviceConfiguration& configuration);        // 2
    virtual void SetMidiPortConfiguration(const MidiConfiguration& configuration);       // 3
    virtual NTSTATUS SetSampleRate(ULONG generation, ULONG rateIndex);                   // 4
    virtual void RequestStreaming(ULONG value);                                          // 5
    virtual void EnsureMidiRunning(ULONG value);                                         // 6
    virtual ULONGLONG GetFramePosition();                                                // 7
    virtual ULONG GetGuardFrames();                                                      // 8
    virtual ULONG GetCaptureCallbackDelay();                                             // 9
    virtual USHORT GetUsbVendorId();                                                     // 10
    virtual USHORT GetUsbProductId();                                                    // 11
    virtual NTSTATUS GetClassParameter(PVOID request, PVOID data);                       // 12
    virtual NTSTATUS SetClassParameter(PVOID request, PVOID data);                       // 13
    virtual void GetFirmwareVersion(BOOLEAN decimal, ULONG* major, ULONG* minor, ULONG* sub,
                                    ULONG* fourth);                                      // 14
    virtual NTSTATUS SendInterfaceCommand(BOOLEAN cycle, ULONG value, ULONG index);      // 15

    // The model's StartEngine (passive level).
    NTSTATUS Start();
    // The model's StopEngine, when the engine is started (passive level).
    void Stop(ULONG reason);
    bool IsStarted() const { return m_Started != 0; }
    ULONG GetCurrentRate();
    HRESULT GetClockStatus(BOOLEAN* locked, ULONG* rate);
    ULONG GetMeasuredRate() const { return m_MeasuredRate; }
    void SetCaptureCallbackDelay(ULONG milliseconds) { m_CaptureCallbackDelay = milliseconds; }
    bool GetEngineFlag() const { return m_EngineFlag != 0; }
    // The engine's copy of the current configuration.
    void GetConfiguration(DeviceConfiguration* configuration) const { *configuration = m_Configuration; }
    AudioEngine* GetAudioEngine() { return &m_AudioEngine; }
    UsbMidiInterface* GetMidiInterface() { return &m_MidiInterface; }
    DeviceModel* GetModel() const { return m_Model; }

    // Stands in for the transport's initialisation result at Start.
    NTSTATUS TransportStatus = STATUS_SUCCESS;

private:
    UCHAR m_Started = 0;
    AudioEngine m_AudioEngine;
    DeviceConfiguration m_Configuration{};
    UsbMidiInterface m_MidiInterface;
    MidiConfiguration m_MidiConfiguration{};
    DeviceModel* m_Model;
    UCHAR m_EngineFlag = 0;
    ULONG m_NominalRate = 1;
    ULONG m_MeasuredRate = 0;
    ULONG m_CaptureCallbackDelay;
};
