/*
 * Keeps each key's entry in a vector in first-written order, with a hash map from key to vector
 * position so that lookups do not walk the entries. Find and Slot are the only ways in: Slot
 * creates or converts an entry, and the getters and setters build on them. Nodes are not stored;
 * they are read off the '/'-joined keys by IsBelow and Children. Serialise writes the entries as
 * escaped lines, and Parse reads such lines into a fresh document that replaces the caller's only
 * when every line is accepted.
 */
#include "SettingsDocument.h"

#include <cerrno>
#include <cstdlib>
#include <unordered_set>

namespace fennick {
namespace {

const char kHex[] = "0123456789ABCDEF";

bool IsControl(unsigned char c) {
    return c < 0x20 || c == 0x7F;
}

// Keys also escape what marks a key's end, an array or a comment.
std::string Escape(const std::string& text, bool isKey) {
    std::string out;
    out.reserve(text.size());
    // Each byte is taken as unsigned, so UTF-8 bytes of 0x80 and above pass through unchanged and
    // only ASCII controls and markers are rewritten.
    for (unsigned char c : text) {
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (IsControl(c) || (isKey && (c == '=' || c == '[' || c == ']' || c == '#' || c == ';'))) {
            out += "\\x";
            // Two upper-case hex digits, high nibble first, so a tab comes out as "\x09".
            out += kHex[c >> 4];
            out += kHex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// No NUL may come out: the texts cross the library as C strings.
bool Unescape(const std::string& text, std::string& out) {
    out.clear();
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c != '\\') {
            out += c;
            continue;
        }
        // A backslash as the text's last byte has nothing to escape, so the text is refused.
        if (++i == text.size())
            return false;
        switch (text[i]) {
            case '\\':
                out += '\\';
                break;
            case 'n':
                out += '\n';
                break;
            case 'r':
                out += '\r';
                break;
            case 'x': {
                int high = i + 1 < text.size() ? HexDigit(text[i + 1]) : -1;
                int low = i + 2 < text.size() ? HexDigit(text[i + 2]) : -1;
                // Fewer than two hex digits, or the pair "00", refuses the text. Either case of
                // hex digit is accepted, although Escape writes only upper case.
                if (high < 0 || low < 0 || (high == 0 && low == 0))
                    return false;
                out += static_cast<char>(high * 16 + low);
                // Moves i to the second digit; the loop's increment then steps past it.
                i += 2;
                break;
            }
            default:
                return false;
        }
    }
    return true;
}

bool IsBelow(const std::string& key, const std::string& node) {
    // The root "" holds every key. Otherwise the key must start with the node and continue with
    // '/', so "Display/Size" is below "Display", but "Display" itself and "DisplayX" are not.
    return node.empty() ||
           (key.size() > node.size() && key.compare(0, node.size(), node) == 0 && key[node.size()] == '/');
}

}  // namespace

const SettingsDocument::Entry* SettingsDocument::Find(const std::string& key) const {
    auto found = m_Index.find(key);
    // The pointer points into m_Entries, so a later Slot that appends an entry can invalidate it.
    return found == m_Index.end() ? nullptr : &m_Entries[found->second];
}

SettingsDocument::Entry& SettingsDocument::Slot(const std::string& key, bool isArray) {
    Entry* entry = const_cast<Entry*>(Find(key));
    if (entry == nullptr) {
        m_Entries.push_back(Entry{key, isArray, {}, {}});
        try {
            m_Index.emplace(key, m_Entries.size() - 1);
        } catch (...) {
            m_Entries.pop_back();
            throw;
        }
        return m_Entries.back();
    }
    // Changing kind empties both the value and the items, so a key never keeps leftovers of the
    // other kind.
    if (entry->isArray != isArray) {
        entry->isArray = isArray;
        entry->value.clear();
        entry->items.clear();
    }
    return *entry;
}

Result SettingsDocument::GetValue(const std::string& key, std::string& value) const {
    const Entry* entry = Find(key);
    if (entry == nullptr || entry->isArray)
        return ErrorNotFound;
    value = entry->value;
    return Ok;
}

Result SettingsDocument::GetInt(const std::string& key, int32_t& value) const {
    std::string text;
    Result result = GetValue(key, text);
    if (result != Ok)
        return result;
    // Decimal, an optional sign, nothing around it.
    size_t digits = (!text.empty() && (text[0] == '-' || text[0] == '+')) ? 1 : 0;
    // An empty text or a bare sign has no digits. Any other byte, such as a space or the "x" of
    // "0x10", refuses the text.
    if (text.size() == digits || text.find_first_not_of("0123456789", digits) != std::string::npos)
        return ErrorNotANumber;
    errno = 0;
    long long parsed = std::strtoll(text.c_str(), nullptr, 10);
    // strtoll sets ERANGE for a run too long for long long. A run that fits but is outside 32
    // bits, such as "2147483648", fails the range check. On any failure, value is left as it was.
    if (errno == ERANGE || parsed < INT32_MIN || parsed > INT32_MAX)
        return ErrorNotANumber;
    value = static_cast<int32_t>(parsed);
    return Ok;
}

void SettingsDocument::SetValue(const std::string& key, const std::string& value) {
    Slot(key, false).value = value;
}

Result SettingsDocument::GetArrayCount(const std::string& key, int32_t& count) const {
    const Entry* entry = Find(key);
    if (entry == nullptr || !entry->isArray)
        return ErrorNotFound;
    count = static_cast<int32_t>(entry->items.size());
    return Ok;
}

Result SettingsDocument::SetArrayCount(const std::string& key, int32_t count) {
    if (count < 0)
        return ErrorArgument;
    // Resizing pads with empty texts or drops items from the end; a value under the key is first
    // turned into an empty array. A negative count is refused before Slot, so it creates nothing.
    Slot(key, true).items.resize(static_cast<size_t>(count));
    return Ok;
}

Result SettingsDocument::GetArrayItem(const std::string& key, int32_t index, std::string& item) const {
    const Entry* entry = Find(key);
    if (entry == nullptr || !entry->isArray)
        return ErrorNotFound;
    if (index < 0 || static_cast<size_t>(index) >= entry->items.size())
        return ErrorIndex;
    item = entry->items[static_cast<size_t>(index)];
    return Ok;
}

Result SettingsDocument::SetArrayItem(const std::string& key, int32_t index, const std::string& item) {
    const Entry* existing = Find(key);
    // A missing key, or one holding a value, counts as an empty array, so only index 0 is accepted
    // for it.
    size_t count = existing != nullptr && existing->isArray ? existing->items.size() : 0;
    // Checked before Slot, so a refused index neither creates the key nor turns a value into an
    // array.
    if (index < 0 || static_cast<size_t>(index) > count)
        return ErrorIndex;
    Entry& entry = Slot(key, true);
    if (static_cast<size_t>(index) == count)
        entry.items.push_back(item);
    else
        entry.items[static_cast<size_t>(index)] = item;
    return Ok;
}

Result SettingsDocument::RemoveArrayItem(const std::string& key, int32_t index) {
    Entry* entry = const_cast<Entry*>(Find(key));
    if (entry == nullptr || !entry->isArray)
        return ErrorNotFound;
    if (index < 0 || static_cast<size_t>(index) >= entry->items.size())
        return ErrorIndex;
    entry->items.erase(entry->items.begin() + index);
    return Ok;
}

std::vector<std::string> SettingsDocument::Children(const std::string& node) const {
    std::vector<std::string> names;
    std::unordered_set<std::string> seen;
    // Skips the node's name and its '/' to reach where a child's name starts; for the root, that
    // is the start of the key.
    size_t start = node.empty() ? 0 : node.size() + 1;
    for (const Entry& entry : m_Entries) {
        if (!IsBelow(entry.key, node))
            continue;
        // The name runs to the next '/' or to the end of the key. For node "Display" and key
        // "Display/Size/Width", start is 8 and the next '/' is at 12, which gives "Size".
        std::string name = entry.key.substr(start, entry.key.find('/', start) - start);
        // Names keep the order of the first key that mentions them; seen drops repeats.
        if (seen.insert(name).second)
            names.push_back(std::move(name));
    }
    return names;
}

bool SettingsDocument::NodeExists(const std::string& node) const {
    // A key that holds a value or an array is a node even with nothing below it.
    if (node.empty() || Find(node) != nullptr)
        return true;
    for (const Entry& entry : m_Entries)
        if (IsBelow(entry.key, node))
            return true;
    return false;
}

Result SettingsDocument::GetChildCount(const std::string& node, int32_t& count) const {
    if (!NodeExists(node))
        return ErrorNotFound;
    // Children walks every entry on each call, and GetChildName rebuilds the whole list for every
    // index it is asked for.
    count = static_cast<int32_t>(Children(node).size());
    return Ok;
}

Result SettingsDocument::GetChildName(const std::string& node, int32_t index, std::string& name) const {
    if (!NodeExists(node))
        return ErrorNotFound;
    std::vector<std::string> names = Children(node);
    if (index < 0 || static_cast<size_t>(index) >= names.size())
        return ErrorIndex;
    name = names[static_cast<size_t>(index)];
    return Ok;
}

std::string SettingsDocument::Serialise(const std::string& header) const {
    // The header is escaped too, so a line break in it cannot start a line that Parse would read
    // as a setting.
    std::string text = "# " + Escape(header, false) + "\r\n";
    for (const Entry& entry : m_Entries) {
        std::string key = Escape(entry.key, true);
        if (!entry.isArray) {
            text += key + "=" + Escape(entry.value, false) + "\r\n";
        } else if (entry.items.empty()) {
            text += key + "[]\r\n";
        } else {
            for (const std::string& item : entry.items)
                text += key + "[]=" + Escape(item, false) + "\r\n";
        }
    }
    return text;
}

bool SettingsDocument::Parse(const std::string& text, SettingsDocument& document, int& badLine) {
    // Lines go into a local document and reach the caller's only at the end, so a refused text
    // leaves the caller's document unchanged.
    SettingsDocument parsed;
    size_t position = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    int number = 0;
    while (position < text.size()) {
        size_t end = text.find('\n', position);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(position, end - position);
        position = end + 1;
        // number also counts blank and comment lines, so badLine matches the line in the file.
        ++number;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.find('\0') != std::string::npos) {
            badLine = number;  // no settings text holds one: a UTF-16 file, or damage
            return false;
        }
        // This comes after the NUL test, so a comment line holding a NUL still refuses the text.
        if (line.empty() || line[0] == '#' || line[0] == ';')
            continue;

        size_t equals = line.find('=');
        // Without an '=', the whole line is the key; only a bare "key[]" array line may look like
        // that.
        std::string rawKey = line.substr(0, equals);
        bool isArray = rawKey.size() >= 2 && rawKey.compare(rawKey.size() - 2, 2, "[]") == 0;
        if (isArray)
            rawKey.resize(rawKey.size() - 2);
        std::string key, value;
        // A line is refused when its key is empty before or after unescaping, when a non-array
        // line has no '=', or when the key or value has a bad escape. "=1" and "[]=1" both have
        // empty keys.
        bool valid = !rawKey.empty() && Unescape(rawKey, key) && !key.empty() &&
                     (equals != std::string::npos || isArray) &&
                     (equals == std::string::npos || Unescape(line.substr(equals + 1), value));
        const Entry* existing = valid ? parsed.Find(key) : nullptr;
        // A key read as a value on one line and as an array on another refuses the text, instead
        // of switching kind as Slot would.
        if (!valid || (existing != nullptr && existing->isArray != isArray)) {
            badLine = number;
            return false;
        }
        Entry& entry = parsed.Slot(key, isArray);
        // A repeated value line replaces the earlier value. Each "key[]=item" line appends an
        // item, and a bare "key[]" only makes sure the array exists, so "L[]=x", "L[]", "L[]=y"
        // give ["x", "y"].
        if (!isArray)
            entry.value = value;
        else if (equals != std::string::npos)
            entry.items.push_back(value);
    }
    document = std::move(parsed);
    return true;
}

}  // namespace fennick
