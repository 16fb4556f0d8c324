/*
 * Out-of-line parts of the exception family: What reaches the standard text of the same object,
 * and two helpers format result codes and joined texts.
 */
#include "Exceptions/Exception.h"

#include <cstdio>
#include <exception>

namespace TS {

ExceptionBase::~ExceptionBase() = default;

const char* ExceptionBase::What() const
{
    // The cross-cast works through Exception<E>, which derives from both bases; a lone
    // ExceptionBase gets an empty text.
    const auto* standard = dynamic_cast<const std::exception*>(this);
    return standard ? standard->what() : "";
}

std::string ResultCodeToString(TSRESULT code)
{
    char text[65];
    std::snprintf(text, sizeof text, "TSRESULT = %X", static_cast<unsigned>(code));
    return text;
}

std::string ExceptionText(const char* kind, std::initializer_list<std::string> details,
                          const char* function, const char* path, int line)
{
    std::string text = kind;
    for (const std::string& detail : details)
        text += " : " + detail;
    text += " : ";
    text += function;
    text += " : ";
    text += path;
    text += " : Line " + std::to_string(line);
    return text;
}

} // namespace TS
