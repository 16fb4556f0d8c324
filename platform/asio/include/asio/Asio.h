#pragma once
// The ASIO driver interface between an audio workstation (the host) and a driver
// DLL: the driver's COM interface IASIO with its operations in their fixed slot
// order, the host's callbacks, and the records, codes and selectors they pass.
// Hosts are built with Microsoft's compiler, so these layouts and the slot order
// are a binary interface: `long` is 32 bits on both Windows targets, the
// operations use the compiler's default member calling convention, and IASIO has
// no virtual destructor (it would add slots).
#include <windows.h>
#include <unknwn.h>

#include <cstddef>

static_assert(sizeof(long) == 4, "ASIO's long is 32 bits on Windows");

typedef long ASIOBool;  // 0 false, 1 true
typedef long ASIOError;
typedef double ASIOSampleRate;
typedef long ASIOSampleType;

// 64-bit counts split into words, high first.
struct ASIOSamples {
    unsigned long hi;
    unsigned long lo;
};
struct ASIOTimeStamp {
    unsigned long hi;
    unsigned long lo;
};

enum : ASIOError {
    ASE_OK = 0,
    ASE_SUCCESS = 0x3F4847A0,  // answer of future() for a selector it carried out
    ASE_NotPresent = -1000,
    ASE_HWMalfunction = -999,
    ASE_InvalidParameter = -998,
    ASE_InvalidMode = -997,
    ASE_SPNotAdvancing = -996,
    ASE_NoClock = -995,
    ASE_NoMemory = -994,
};

enum : ASIOSampleType {
    ASIOSTInt32LSB = 18,
};

struct ASIOClockSource {
    long index;
    long associatedChannel;
    long associatedGroup;
    ASIOBool isCurrentSource;
    char name[32];
};
static_assert(sizeof(ASIOClockSource) == 48, "layout");

struct ASIOChannelInfo {
    long channel;      // in
    ASIOBool isInput;  // in
    ASIOBool isActive;
    long channelGroup;
    ASIOSampleType type;
    char name[32];
};
static_assert(sizeof(ASIOChannelInfo) == 52 && offsetof(ASIOChannelInfo, name) == 20, "layout");

struct ASIOBufferInfo {
    ASIOBool isInput;  // in
    long channelNum;   // in
    void* buffers[2];  // out: the two halves
};
static_assert(offsetof(ASIOBufferInfo, buffers) == 8, "layout");
static_assert(sizeof(ASIOBufferInfo) == 8 + 2 * sizeof(void*), "layout");

// Flags of AsioTimeInfo.
enum : unsigned long {
    kSystemTimeValid = 1,
    kSamplePositionValid = 2,
    kSampleRateValid = 4,
    kSpeedValid = 8,
    kSampleRateChanged = 0x10,
    kClockSourceChanged = 0x20,
};
// Flags of ASIOTimeCode.
enum : unsigned long {
    kTcValid = 1,
    kTcRunning = 2,
};

struct AsioTimeInfo {
    double speed;
    ASIOTimeStamp systemTime;
    ASIOSamples samplePosition;
    ASIOSampleRate sampleRate;
    unsigned long flags;
    char reserved[12];
};
static_assert(sizeof(AsioTimeInfo) == 48 && offsetof(AsioTimeInfo, flags) == 32, "layout");

struct ASIOTimeCode {
    double speed;
    ASIOSamples timeCodeSamples;
    unsigned long flags;
    char future[64];
};
static_assert(sizeof(ASIOTimeCode) == 88 && offsetof(ASIOTimeCode, future) == 20, "layout");

struct ASIOTime {
    long reserved[4];
    AsioTimeInfo timeInfo;
    ASIOTimeCode timeCode;
};
static_assert(sizeof(ASIOTime) == 152 && offsetof(ASIOTime, timeCode) == 64, "layout");

// The host's callbacks, handed over with createBuffers.
struct ASIOCallbacks {
    void (*bufferSwitch)(long doubleBufferIndex, ASIOBool directProcess);
    void (*sampleRateDidChange)(ASIOSampleRate rate);
    long (*asioMessage)(long selector, long value, void* message, double* opt);
    ASIOTime* (*bufferSwitchTimeInfo)(ASIOTime* params, long doubleBufferIndex, ASIOBool directProcess);
};

// Selectors of the host's asioMessage.
enum : long {
    kAsioSelectorSupported = 1,
    kAsioEngineVersion = 2,
    kAsioResetRequest = 3,
    kAsioBufferSizeChange = 4,
    kAsioResyncRequest = 5,
    kAsioLatenciesChanged = 6,
    kAsioSupportsTimeInfo = 7,
    kAsioSupportsTimeCode = 8,
};

// Selectors of the driver's future().
enum : long {
    kAsioEnableTimeCodeRead = 1,
    kAsioDisableTimeCodeRead = 2,
    kAsioSetInputMonitor = 3,
    kAsioTransport = 4,
    kAsioSetInputGain = 5,
    kAsioGetInputMeter = 6,
    kAsioSetOutputGain = 7,
    kAsioGetOutputMeter = 8,
    kAsioCanInputMonitor = 9,
    kAsioCanTimeInfo = 10,
    kAsioCanTimeCode = 11,
};

// The option record of kAsioSetInputMonitor.
struct ASIOInputMonitor {
    long input;  // -1: all inputs
    long output;
    long gain;  // 0x20000000 is unity (0 dB)
    ASIOBool state;
    long pan;  // 0 left, 0x7FFFFFFF right
};
static_assert(sizeof(ASIOInputMonitor) == 20, "layout");

// The driver object's interface; a host asks for it with the driver's class
// identifier as interface identifier.
struct IASIO : public IUnknown {
    virtual ASIOBool init(void* sysHandle) = 0;
    virtual void getDriverName(char* name) = 0;
    virtual long getDriverVersion() = 0;
    virtual void getErrorMessage(char* string) = 0;
    virtual ASIOError start() = 0;
    virtual ASIOError stop() = 0;
    virtual ASIOError getChannels(long* numInputChannels, long* numOutputChannels) = 0;
    virtual ASIOError getLatencies(long* inputLatency, long* outputLatency) = 0;
    virtual ASIOError getBufferSize(long* minSize, long* maxSize, long* preferredSize, long* granularity) = 0;
    virtual ASIOError canSampleRate(ASIOSampleRate sampleRate) = 0;
    virtual ASIOError getSampleRate(ASIOSampleRate* sampleRate) = 0;
    virtual ASIOError setSampleRate(ASIOSampleRate sampleRate) = 0;
    virtual ASIOError getClockSources(ASIOClockSource* clocks, long* numSources) = 0;
    virtual ASIOError setClockSource(long reference) = 0;
    virtual ASIOError getSamplePosition(ASIOSamples* sPos, ASIOTimeStamp* tStamp) = 0;
    virtual ASIOError getChannelInfo(ASIOChannelInfo* info) = 0;
    virtual ASIOError createBuffers(ASIOBufferInfo* bufferInfos, long numChannels, long bufferSize,
                                    ASIOCallbacks* callbacks) = 0;
    virtual ASIOError disposeBuffers() = 0;
    virtual ASIOError controlPanel() = 0;
    virtual ASIOError future(long selector, void* opt) = 0;
    virtual ASIOError outputReady() = 0;

protected:
    ~IASIO() = default;
};
