/*
 * Turns run-time type information into the framework's spelling. TypeName demangles the compiler's
 * name through the C++ ABI and hands it to RespellTypeName, which scans the text word by word. A
 * word that starts a type and is neither a number nor a built-in word gets "class " in front.
 * Blanks after commas are dropped, pointer and reference signs get a blank before them, and
 * closing brackets that meet are split.
 */
#include "ObjectBase/TypeName.h"

#include <cctype>
#include <cstdlib>
#include <cxxabi.h>
#include <memory>

namespace TS {

namespace {

bool IsNameChar(char c)
{
    // Counting ':' keeps "TS::LControl" one word, so it gets one prefix.
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == ':';
}

// Words that start a type but never name a class.
bool IsBuiltInWord(const std::string& word)
{
    // A type that begins with one of these, such as "unsigned int" or "const char", takes no
    // prefix.
    static const char* const words[] = {
        "bool", "char", "wchar_t", "char16_t", "char32_t", "short", "int", "long",
        "signed", "unsigned", "float", "double", "void", "const", "volatile", "__int64",
    };
    for (const char* w : words) {
        if (word == w)
            return true;
    }
    return false;
}

} // namespace

std::string RespellTypeName(const std::string& demangled)
{
    std::string out;
    bool typeStart = true; // at the beginning of a type: start, after '<' or ','
    size_t i = 0;
    while (i < demangled.size()) {
        char c = demangled[i];
        if (IsNameChar(c)) {
            size_t end = i;
            while (end < demangled.size() && IsNameChar(demangled[end]))
                ++end;
            std::string word = demangled.substr(i, end - i);
            // Numeric template arguments, like the 1 and 0 in "<X, 1, 0>", are not prefixed.
            bool isNumber = std::isdigit(static_cast<unsigned char>(word[0])) != 0;
            if (typeStart && !isNumber && !IsBuiltInWord(word))
                out += "class ";
            out += word;
            typeStart = false;
            i = end;
            continue;
        }
        if (c == ' ') {
            // A blank after a comma is dropped; other blanks stay ("unsigned int", "> >").
            if (!out.empty() && out.back() == ',') {
                ++i;
                continue;
            }
            out += c;
        } else if (c == '*' || c == '&') {
            // "T *" for a pointer; an address argument ("<...,&F>") takes no blank.
            if (!out.empty() && out.back() != ' ' && out.back() != '*' && out.back() != '&' && out.back() != ',' &&
                out.back() != '<')
                out += ' ';
            out += c;
        } else if (c == '>') {
            // ">>" becomes "> >"; an already spaced "> >" keeps its single blank.
            if (!out.empty() && out.back() == '>')
                out += ' ';
            out += c;
        } else {
            out += c;
        }
        typeStart = (c == '<' || c == ',');
        ++i;
    }
    return out;
}

std::string TypeName(const std::type_info& type)
{
    int status = 0;
    // The demangler allocates with malloc, so std::free releases it.
    std::unique_ptr<char, void (*)(void*)> demangled(
        abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), std::free);
    // When demangling fails, the raw name comes back unspelled.
    if (status != 0 || !demangled)
        return type.name();
    return RespellTypeName(demangled.get());
}

} // namespace TS
