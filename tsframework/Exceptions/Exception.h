#pragma once
// The framework's exception family. Every text has one form:
//   kind : [detail : [detail : ]] function : source path : Line n
// Fixed texts are built at compile time with TS_EXCEPTION_TEXT; texts with a
// run-time part (a result code, a type name) with ExceptionText.
#include <new>
#include <stdexcept>
#include <string>
#include <initializer_list>

#include "Exceptions/ResultCodes.h"

namespace TS {

// Lets a handler that catches ExceptionBase read the text of any member of the family.
class ExceptionBase {
public:
    virtual ~ExceptionBase();
    virtual const char* What() const;
};

// Not a runtime_error on purpose: handlers for runtime_error must not swallow failed results.
class FailedResultException : public std::exception {
public:
    explicit FailedResultException(const char* message) : m_Message(message ? message : "") {}
    explicit FailedResultException(const std::string& message) : m_Message(message) {}
    const char* what() const noexcept override { return m_Message.c_str(); }

private:
    std::string m_Message;
};

template <class E>
class Exception : public E, public ExceptionBase {
public:
    explicit Exception(const char* text) : E(text) {}
    explicit Exception(const std::string& text) : E(text) {}
};

template <class E>
class ExceptionNoMsg : public E, public ExceptionBase {
public:
    ExceptionNoMsg() : E() {}
};

// The platform's standard text for an exhausted heap; libstdc++ would say "std::bad_alloc".
template <>
class ExceptionNoMsg<std::bad_alloc> : public std::bad_alloc, public ExceptionBase {
public:
    ExceptionNoMsg() = default;
    const char* what() const noexcept override { return "bad allocation"; }
};

// "TSRESULT = " and the code in upper-case hexadecimal (two's complement for negative codes).
std::string ResultCodeToString(TSRESULT code);

// Joins kind, the details, function, path and "Line n" with " : ".
std::string ExceptionText(const char* kind, std::initializer_list<std::string> details,
                          const char* function, const char* path, int line);

} // namespace TS

#define TS_STRINGIZE_(x) #x
#define TS_STRINGIZE(x) TS_STRINGIZE_(x)
// A text that is fixed at build time; line is a literal number.
#define TS_EXCEPTION_TEXT(kind, function, path, line) \
    kind " : " function " : " path " : Line " TS_STRINGIZE(line)
