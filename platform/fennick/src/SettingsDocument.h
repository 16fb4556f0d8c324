#pragma once
// The contents of one settings file: values and arrays of texts under keys, in the
// order they were first written, and the file's text form.
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace fennick {

// The library's results (the FENNICK_ERROR codes of Fennick.h).
enum Result : int32_t {
    Ok = 0,
    ErrorArgument = -1,
    ErrorBufferTooSmall = -2,
    ErrorNotFound = -3,
    ErrorHandle = -4,
    ErrorIndex = -5,
    ErrorNotANumber = -6,
    ErrorFile = -7,
    ErrorFormat = -8,
    ErrorInternal = -9,
};

class SettingsDocument {
public:
    // Keys are non-empty; a key holds a value or an array, and setting one kind
    // replaces the other.
    Result GetValue(const std::string& key, std::string& value) const;
    Result GetInt(const std::string& key, int32_t& value) const;
    void SetValue(const std::string& key, const std::string& value);

    Result GetArrayCount(const std::string& key, int32_t& count) const;
    Result SetArrayCount(const std::string& key, int32_t count);
    Result GetArrayItem(const std::string& key, int32_t index, std::string& item) const;
    // index == count appends.
    Result SetArrayItem(const std::string& key, int32_t index, const std::string& item);
    Result RemoveArrayItem(const std::string& key, int32_t index);

    // Node paths join names with "/"; "" is the root, which always exists.
    bool NodeExists(const std::string& node) const;
    Result GetChildCount(const std::string& node, int32_t& count) const;
    Result GetChildName(const std::string& node, int32_t index, std::string& name) const;

    // Text form: a comment line with the header, then one line per value
    // ("key=value") and per array item ("key[]=item"; "key[]" alone for an empty
    // array). Backslash escapes keep every byte on its line.
    std::string Serialise(const std::string& header) const;
    // Blank lines and lines starting with "#" or ";" are skipped; a UTF-8 byte-order
    // mark is allowed; a NUL byte is not (texts cross the library as C strings). false
    // with the 1-based number of the first bad line.
    static bool Parse(const std::string& text, SettingsDocument& document, int& badLine);

private:
    struct Entry {
        std::string key;
        bool isArray = false;
        std::string value;
        std::vector<std::string> items;
    };
    const Entry* Find(const std::string& key) const;
    Entry& Slot(const std::string& key, bool isArray);
    std::vector<std::string> Children(const std::string& node) const;

    std::vector<Entry> m_Entries;
    // Where each key's entry is in m_Entries, so that finding one does not walk them.
    std::unordered_map<std::string, size_t> m_Index;
};

}  // namespace fennick
