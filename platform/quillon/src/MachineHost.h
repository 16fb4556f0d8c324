#pragma once
// Brings the simulated machine into the library's process for the programs that
// stay as shipped (the control panel run by the tests and the README command):
// when SELKIE_QUILLON_MACHINE names the machine's DLL, the library loads it on first
// use, starts it in real time and plugs in one Selkie, so that its parameters come
// from the driver's control filter. When SELKIE_QUILLON_RECORD names a file as well,
// the library appends a line to it once the Selkie is plugged in and after every set
// it is asked for: the set's parameter and result, and the driver's own buffer size,
// sample rate and clock source, read through a filter handle of its own
//   set=3 result=0 buffer_size=512 sample_rate=48000 clock_source=0
// ("set=none" for the first line), so that tests check what reached the driver, not
// what the library or a program believes. Both
// variables are set only by tests and the README command; without them nothing here
// happens.
namespace quillon {

class MachineHost {
public:
    // Loads, starts and plugs once, and writes the first record; later calls do
    // nothing. False when the variable is set and the machine cannot be brought in.
    static bool Ensure();
    // Appends a line to the record file, when there is a machine and a record file;
    // paramId and result are the set's (a null paramId: no set).
    static void WriteRecord(const int* paramId, int result);
    // Stops the machine the library started (every handle on it must be closed).
    static void Stop();
};

}  // namespace quillon
