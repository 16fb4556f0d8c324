#pragma once
// Brings the simulated machine into the library's process for the programs that
// stay as shipped (the control panel run by the tests and the README command):
// when SELKIE_QUILLON_MACHINE names the machine's DLL, the library loads it on first
// use, starts it in real time and plugs in one Selkie, so that its parameters come
// from the driver's control filter. When SELKIE_QUILLON_RECORD names a file as well,
// the library writes the driver's own buffer size, sample rate and clock source there,
// read through a filter handle of its own, after every set it is asked for: tests
// check what reached the driver, not what the library or a program believes. Both
// variables are set only by tests and the README command; without them nothing here
// happens.
namespace quillon {

class MachineHost {
public:
    // Loads, starts and plugs once, and writes the first record; later calls do
    // nothing. False when the variable is set and the machine cannot be brought in.
    static bool Ensure();
    // Writes the record file, when there is a machine and a record file.
    static void WriteRecord();
    // Stops the machine the library started (every handle on it must be closed).
    static void Stop();
};

}  // namespace quillon
