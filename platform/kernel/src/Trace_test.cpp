/*
 * Checks that a host thread that keeps calling TraceMark while SetThreaded(false) stops the
 * machine's threads and writes the trace leaves only whole, time-ordered entries that the thread
 * really made. TraceFile is made first, so SELKIE_TRACE already names a temporary file when the
 * threads start. Its destructor clears the variable and removes the file. The test then reads
 * every line that is not a '#' header as four numbers, and checks the kHostRequest entries against
 * the writer's own count.
 */
#include <kernel/KernelFixture.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace {

class Trace : public kernel::KernelFixture {};

void SetTraceEnvironment(const std::string& value) {
#ifdef _WIN32
    _putenv_s("SELKIE_TRACE", value.c_str());
#else
    // On Windows, _putenv_s with an empty value removes the variable. Elsewhere an empty value
    // must be unset explicitly, or the variable would still be present.
    if (value.empty())
        unsetenv("SELKIE_TRACE");
    else
        setenv("SELKIE_TRACE", value.c_str(), 1);
#endif
}

// The trace's file for the length of a test.
class TraceFile {
public:
    TraceFile()
        : m_Path((std::filesystem::temp_directory_path() /
                  ("selkie-trace-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()) +
                   ".txt"))
                     .string()) {
        SetTraceEnvironment(m_Path);
    }
    ~TraceFile() {
        SetTraceEnvironment("");
        std::error_code ignored;
        // The error_code overload keeps the destructor from throwing when no trace file was
        // written.
        std::filesystem::remove(m_Path, ignored);
    }
    const std::string& Path() const { return m_Path; }

private:
    std::string m_Path;
};

// A host thread (a program's request) still marks the trace while the
// machine's threads stop and the trace is written out: every entry written is
// whole, in time order, and one the thread made.
TEST_F(Trace, AHostThreadStillMarkingAsTheTraceStopsLeavesNoGarbage) {
    TraceFile file;
    kernel::SetThreaded(true);
    std::atomic<bool> stop{false};
    std::atomic<long long> marks{0};
    std::thread writer([&] {
        for (long long i = 0; !stop.load(std::memory_order_relaxed); ++i) {
            kernel::TraceMark(kernel::TracePoint::kHostRequest, i);
            marks.store(i + 1, std::memory_order_relaxed);
        }
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    // Waits for 1000 marks, or at most a minute, so the ring holds many entries before the stop.
    while (marks.load(std::memory_order_relaxed) < 1000 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    kernel::SetThreaded(false);  // the trace is written while the writer goes on
    stop = true;
    writer.join();

    std::ifstream in(file.Path());
    ASSERT_TRUE(in) << "no trace written to " << file.Path();
    std::string line;
    long long previous = -1, entries = 0, requests = 0;
    unsigned writerThread = 0;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream fields(line);
        long long nanoseconds = 0, value = 0;
        unsigned point = 0, thread = 0;
        std::string rest;
        ASSERT_TRUE(fields >> nanoseconds >> point >> thread >> value) << "a torn line: " << line;
        // A fifth token means two entries ran together on one line.
        ASSERT_FALSE(fields >> rest) << "a torn line: " << line;
        ASSERT_GE(point, 1u) << line;
        ASSERT_LE(point, 8u) << line;
        ASSERT_GE(thread, 1u) << line;
        // The stop sorts entries by time before writing them, so the time stamps never go down.
        ASSERT_GE(nanoseconds, previous) << "out of time order: " << line;
        previous = nanoseconds;
        ++entries;
        if (point == unsigned(kernel::TracePoint::kHostRequest)) {
            // The first request entry fixes the writer's thread number, and every later one must
            // match it.
            if (writerThread == 0)
                writerThread = thread;
            ASSERT_EQ(thread, writerThread) << line;
            ASSERT_GE(value, 0) << line;
            // marks holds i + 1 after mark i, so every value the writer made is below its final
            // count.
            ASSERT_LT(value, marks.load()) << "an entry the writer never made: " << line;
            ++requests;
        }
    }
    EXPECT_GT(requests, 0);
    EXPECT_GT(entries, 0);
}

}  // namespace
