#pragma once
// Run-time type names in the spelling that the framework's texts use (the
// Microsoft RTTI form: "class TS::LControl", "class TS::LRefCountedObject const *",
// "class TS::LHolder<double>"), whatever compiler built the program.
#include <string>
#include <typeinfo>

namespace TS {

// Turns a demangled C++ type name into that spelling: every class name is
// preceded by "class ", template arguments are separated by "," alone, a
// pointer is written " *" and nested closing brackets are "> >".
std::string RespellTypeName(const std::string& demangled);

// The spelled name of a type as the run-time type information gives it.
std::string TypeName(const std::type_info& type);

template <class T>
std::string TypeName()
{
    return TypeName(typeid(T));
}

} // namespace TS
