#pragma once
// Output streams whose flushed text goes to the system debugger, or as UDP datagrams
// when the tracer names a port. Pending text leaves in pieces of at most 1023
// characters.
#include <algorithm>
#include <cstdint>
#include <ostream>
#include <sstream>
#include <string>

namespace TS {

// Where flushed text goes: the seam between the debug buffers and the system.
class IDebugOutput {
public:
    virtual void ToDebugger(const char* text) = 0;
    virtual void ToDebugger(const wchar_t* text) = 0;
    // UTF-8 text; host null for none.
    virtual void ToDatagram(const char* host, int32_t port, const char* text) = 0;

protected:
    ~IDebugOutput() = default;
};

// OutputDebugStringA/W and the process-wide datagram sender.
IDebugOutput& SystemDebugOutput();

// The destination the debug buffers read at every flush.
class IDebugTarget {
public:
    virtual const std::string& GetHost() const = 0;
    virtual int32_t GetPort() const = 0;

protected:
    ~IDebugTarget() = default;
};

template <class C>
class basic_debugbuf : public std::basic_stringbuf<C> {
public:
    static constexpr std::streamsize kMaxPending = 1023;

    basic_debugbuf(const IDebugTarget& target, IDebugOutput& output)
        : std::basic_stringbuf<C>(std::ios_base::out), m_Target(target), m_Output(output) {}

    // Pending text still leaves.
    ~basic_debugbuf() override {
        if (Pending() > 0)
            sync();
    }

protected:
    std::streamsize xsputn(const C* text, std::streamsize count) override {
        if (count <= 0)
            return 0;
        std::streamsize written = 0;
        while (written < count) {
            std::streamsize pending = Pending();
            if (pending >= kMaxPending) {
                sync();
                pending = 0;
            }
            const std::streamsize piece = std::min(count - written, kMaxPending - pending);
            const std::streamsize put = std::basic_stringbuf<C>::xsputn(text + written, piece);
            if (put <= 0)
                break;
            written += put;
        }
        return written;
    }

    int sync() override {
        std::basic_string<C> text = this->str();
        Deliver(text.c_str());
        this->str(std::basic_string<C>());
        return 0;
    }

private:
    std::streamsize Pending() const { return this->pptr() - this->pbase(); }
    void Deliver(const C* text);

    const IDebugTarget& m_Target;
    IDebugOutput& m_Output;
};

template <>
void basic_debugbuf<char>::Deliver(const char* text);
template <>
void basic_debugbuf<wchar_t>::Deliver(const wchar_t* text);

template <class C>
class basic_dostream : public std::basic_ostream<C> {
public:
    basic_dostream(const IDebugTarget& target, IDebugOutput& output)
        : std::basic_ostream<C>(nullptr), m_Buffer(new basic_debugbuf<C>(target, output)) {
        this->init(m_Buffer);
    }
    ~basic_dostream() override { delete m_Buffer; }
    basic_dostream(const basic_dostream&) = delete;
    basic_dostream& operator=(const basic_dostream&) = delete;

    basic_debugbuf<C>* Buffer() const { return m_Buffer; }

private:
    basic_debugbuf<C>* m_Buffer;
};

}  // namespace TS
