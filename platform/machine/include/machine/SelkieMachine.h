/* The simulated machine as user-mode code reaches it: the kernel, kernel
 * streaming, the USB stack, simulated Selkies and the driver, behind a small C
 * interface. In win64 it is the DLL SelkieMachine.dll (exports __cdecl,
 * undecorated); natively a library that tests call directly.
 *
 * Every function answers an NTSTATUS (0 is success, negative values are
 * failures). A device path is what the installation records as "LastPath"
 * for the device: the user-mode path ("\\?\...") of its control filter. */
#ifndef SELKIE_MACHINE_H
#define SELKIE_MACHINE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(_WIN32)
#define SELKIE_MACHINE_CALL __cdecl
#else
#define SELKIE_MACHINE_CALL
#endif

/* An open device handle; the machine checks every value it is given. */
typedef struct SelkieMachineHandle_* SelkieMachineHandle;

/* Start: time follows real time and the machine's own threads run timers,
 * completions and work items (what a user-mode program needs). Without it
 * the machine is deterministic and its host moves time. */
#define SELKIE_MACHINE_REAL_TIME 0x1u

/* Loads the driver. A second start before a stop fails. */
int32_t SELKIE_MACHINE_CALL SelkieMachine_Start(uint32_t flags);
/* Closes the handles left open, removes every device and unloads the driver. */
int32_t SELKIE_MACHINE_CALL SelkieMachine_Stop(void);

/* Plugs a new Selkie in and starts it; *device is its number (1, 2, ...).
 * Its control filter's path is written as "LastPath" under
 * HKLM\Software\Halvard\Audio\Drivers\{5C1A7E20-93B4-4D6F-A2E8-0B7D4C9F1E36}
 * \<device id bytes 0-15>\Instances\<bytes 16-31> in the 32-bit registry view
 * (32 upper-case hexadecimal digits each). */
int32_t SELKIE_MACHINE_CALL SelkieMachine_PlugSelkie(uint32_t* device);
/* Pulls a Selkie out without warning (surprise removal); the device goes once
 * the handles open on it are closed. */
int32_t SELKIE_MACHINE_CALL SelkieMachine_UnplugSelkie(uint32_t device);
/* The 32-byte device identifier of a plugged Selkie (as the device-parameter
 * library lists it) and its control filter's path (NUL-terminated; at most
 * `pathBytes` bytes with the NUL). */
int32_t SELKIE_MACHINE_CALL SelkieMachine_GetDeviceId(uint32_t device, uint8_t id[32]);
int32_t SELKIE_MACHINE_CALL SelkieMachine_GetDevicePath(uint32_t device, char* path, uint32_t pathBytes);

/* CreateFileA on a device path. */
int32_t SELKIE_MACHINE_CALL SelkieMachine_OpenDevice(const char* path, SelkieMachineHandle* handle);
/* DeviceIoControl from a thread of a process of `callerBits` (32 or 64) bits:
 * IOCTL_KS_PROPERTY (request in `input`, data in `output`), IOCTL_KS_ENABLE_EVENT
 * (the KSEVENT in `input`, the caller's KSEVENTDATA with an event handle in
 * `output`), IOCTL_KS_DISABLE_EVENT (that KSEVENTDATA as `input`; none: all). In real time a
 * request the driver leaves pending is waited for; otherwise it answers
 * STATUS_PENDING (0x103) and completes later, `output` staying valid. */
int32_t SELKIE_MACHINE_CALL SelkieMachine_DeviceIoControl(SelkieMachineHandle handle, uint32_t code, const void* input,
                                                          uint32_t inputLength, void* output, uint32_t outputLength,
                                                          uint32_t* returned, uint32_t callerBits);
/* CloseHandle: requests still pending on the handle are cancelled. */
int32_t SELKIE_MACHINE_CALL SelkieMachine_CloseHandle(SelkieMachineHandle handle);

/* Deterministic mode only: moves the machine's time on by `hundredNs`
 * (100-ns units), running the timers, transfers and work that fall due on
 * the way. Device I/O from other threads waits meanwhile and runs between
 * two such steps, as it runs between two events of a real system. */
int32_t SELKIE_MACHINE_CALL SelkieMachine_AdvanceTime(uint64_t hundredNs);
/* Connects a Selkie's line out to its line in (on != 0) or cuts the
 * connection: capture then carries what playback sent. Meant for a device
 * that is not streaming. */
int32_t SELKIE_MACHINE_CALL SelkieMachine_SetLoopback(uint32_t device, uint32_t on);

/* What went wrong inside the machine (a fault of the driver or a misuse it
 * caught) and, once stopped, what it was left with (memory, handles, queued
 * work), one line each, NUL-terminated; returns the bytes needed with the
 * NUL. Empty when all is well. */
uint32_t SELKIE_MACHINE_CALL SelkieMachine_Problems(char* text, uint32_t textBytes);

#ifdef __cplusplus
}
#endif

#endif
