// Mutated skin and string documents from fixed seeds: every load ends in 0 or E_FAIL
// with an error text, never a crash or a hang, and gives back every object it made.
// SELKIE_FUZZ_SECONDS sets how long it runs (60 by default); a failure names its seed.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <new>
#include <random>
#include <string>

#include "ControlBase/ControlFactory.h"
#include "ControlBase/fake/FakeDocuments.h"

// Objects the program holds now: what a load made and did not give back shows here.
std::atomic<long> g_LiveAllocations{0};

// Counts each block handed out so a load can be checked for objects it never gave back. A request
// for zero bytes asks malloc for one, so a null pointer only ever means a failed allocation. The
// count rises only after malloc succeeds, so a thrown bad_alloc leaves it unchanged.
void* operator new(size_t size) {
    void* memory = std::malloc(size == 0 ? 1 : size);
    if (memory == nullptr)
        throw std::bad_alloc();
    ++g_LiveAllocations;
    return memory;
}

// Deleting null leaves the count alone, matching new, which never counts a null block.
void operator delete(void* memory) noexcept {
    if (memory != nullptr) {
        --g_LiveAllocations;
        std::free(memory);
    }
}

// Sized deletes go through the same path, so they lower the same count as unsized ones.
void operator delete(void* memory, size_t) noexcept {
    operator delete(memory);
}

namespace TS {
namespace {

using W = StringT<wchar_t, char>;

// Reads a TSXML resource of the running executable as raw bytes, with SizeofResource giving the
// length. A resource that cannot be found or loaded gives an empty string, which the test rejects
// before fuzzing.
std::string Resource(const wchar_t* name) {
    HRSRC found = FindResourceW(nullptr, name, L"TSXML");
    HGLOBAL loaded = found ? LoadResource(nullptr, found) : nullptr;
    if (loaded == nullptr)
        return std::string();
    return std::string(static_cast<const char*>(LockResource(loaded)), SizeofResource(nullptr, found));
}

// One mutation of the document's bytes, chosen by the generator.
void Mutate(std::string& bytes, std::mt19937& random) {
    // A random position inside the bytes, from 0 to size - 1, or 0 for an empty document.
    // Truncation at such a position therefore always removes at least one byte.
    auto at = [&] { return bytes.empty() ? size_t(0) : size_t(random() % bytes.size()); };
    auto pick = [&](std::initializer_list<const char*> texts) { return *(texts.begin() + random() % texts.size()); };
    // Nine kinds of mutation: cases 0 to 7, and 8 taken by default.
    switch (random() % 9) {
        case 0:  // truncation
            bytes.resize(at());
            break;
        case 1:  // byte flips
            // One to eight bytes are overwritten; the loop stops early if the document is empty.
            for (int i = 0, n = 1 + random() % 8; i < n && !bytes.empty(); ++i)
                bytes[at()] = static_cast<char>(random());
            break;
        case 2:  // unbalanced tags
            bytes.insert(at(),
                         pick({"</Skin>", "<SubControl Class=\"C\" Name=\"x\">", "</Locale>", "<Locale LCID=\"9\">",
                               "</SubControl></SubControl>", "<CreateParam ID=\"A\">", "<Look Name=\"Plain\">"}));
            break;
        case 3:  // bad encodings
            // Half the time the invalid bytes go in at a random place; otherwise a declaration
            // naming another encoding goes in front.
            if (random() % 2)
                bytes.insert(at(), "\xC3\x28\xF8\xA1\xA1\xA1\xA1\xED\xA0\x80");
            else
                bytes = "<?xml version=\"1.0\" encoding=\"" + std::string(pick({"UTF-16", "nonsense", "ISO-8859-1"})) +
                        "\"?>" + bytes;
            break;
        case 4: {  // entity expansion: ten levels of ten references each
            // Entity a holds 10 characters and each later entity holds ten references to the one
            // before, so b expands to 100 characters and j to 10^10.
            std::string doctype = "<!DOCTYPE R [<!ENTITY a \"aaaaaaaaaa\">";
            for (char c = 'b'; c <= 'j'; ++c) {
                doctype += std::string("<!ENTITY ") + c + " \"";
                for (int i = 0; i < 10; ++i)
                    doctype += std::string("&") + char(c - 1) + ";";
                doctype += "\">";
            }
            // A declaration ending within the first hundred or so bytes is kept first, and the
            // DOCTYPE goes after it; without one the DOCTYPE goes at offset 0.
            const size_t declaration = bytes.rfind("?>", 100);
            const size_t root = declaration != std::string::npos ? declaration + 2 : 0;
            bytes.insert(root, doctype + "]>");
            // Skips the inserted DOCTYPE and "]>" to find the next start tag, then puts &j; right
            // after its '>'. If no '<' or '>' follows, npos + 1 wraps to 0 and the reference goes
            // at the very start.
            bytes.insert(bytes.find('>', bytes.find('<', root + doctype.size() + 2)) + 1, "&j;");
            break;
        }
        case 5: {  // huge or negative numbers
            // The bad number goes in front of the value of the first attribute found after a
            // random position.
            const size_t quote = bytes.find("=\"", at());
            if (quote != std::string::npos)
                bytes.insert(quote + 2, pick({"99999999999", "-2147483649", "-1", "0x", "1e999", "-0x8000", "nan"}));
            break;
        }
        case 6: {  // deep nesting
            std::string nest;
            // Between 200 and 599 levels, balanced, so only the depth stresses the loader.
            const int depth = 200 + random() % 400;
            for (int i = 0; i < depth; ++i)
                nest += "<SubControl Class=\"C\" Name=\"n\">";
            for (int i = 0; i < depth; ++i)
                nest += "</SubControl>";
            const size_t skin = bytes.find("<Skin ");
            // The nest goes just inside the first Skin start tag, or at a random position when
            // there is none.
            bytes.insert(skin != std::string::npos ? bytes.find('>', skin) + 1 : at(), nest);
            break;
        }
        case 7: {  // bad indices
            // The bad value is put in front of the first value of one of the chosen attributes, if
            // any.
            const size_t index = bytes.find(pick({"Index=\"", "NumLooks=\"", "Width=\"", "OffsetLeft=\""}));
            if (index != std::string::npos)
                bytes.insert(bytes.find('"', index) + 1, pick({"-5", "70000", "0x7FFF", "2147483647"}));
            break;
        }
        default: {  // a piece of the document repeated
            // Copies up to 199 bytes from one random position to another; substr stops at the end
            // of the document.
            const size_t from = at();
            bytes.insert(at(), bytes.substr(from, random() % 200));
            break;
        }
    }
}

TEST(DocumentFuzz, EveryMutatedDocumentLoadsOrFailsCleanly) {
    const std::string skin = Resource(L"APP_SKINS_XML");
    const std::string strings = Resource(L"SAMPLE_STRINGS_XML");
    ASSERT_FALSE(skin.empty());
    ASSERT_FALSE(strings.empty());
    const char* setting = std::getenv("SELKIE_FUZZ_SECONDS");
    // An unparsable setting reads as 0 seconds, so no load runs and the final EXPECT_GT fails.
    const double seconds = setting != nullptr ? std::atof(setting) : 60.0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);

    // The script's own storage and the names interned on first use stay.
    fake::SetDocument(W(L"skin"), skin);
    fake::SetDocument(W(L"strings"), strings);
    {
        RCPtr<LControlFactory> warmUp(new LControlFactory(W(L"Fuzz")));
        warmUp->LoadStringTables(W(L"strings"), W(L"strings"), 9);
        warmUp->LoadSkins(W(L"skin"));
    }
    int loads = 0;
    // The generator is seeded from the seed alone, so a reported seed reproduces the same
    // mutations. Even seeds mutate the skin, odd ones the string document.
    for (uint32_t seed = 1; std::chrono::steady_clock::now() < end; ++seed) {
        std::mt19937 random(seed);
        const bool skinMode = seed % 2 == 0;
        std::string bytes = skinMode ? skin : strings;
        // One to three mutations are stacked on each document.
        for (int i = 0, n = 1 + random() % 3; i < n; ++i)
            Mutate(bytes, random);
        fake::SetDocument(W(L"mutated"), bytes);
        // Counted before the factory exists; the inner block ends before the comparison, so the
        // factory and everything it made must already be freed.
        const long before = g_LiveAllocations.load();
        {
            RCPtr<LControlFactory> factory(new LControlFactory(W(L"Fuzz")));
            const TSRESULT result = skinMode ? factory->LoadSkins(W(L"mutated"))
                                             : factory->LoadStringTables(W(L"mutated"), W(L"strings"), 0x0407);
            ASSERT_TRUE(result == S_OK || result == E_FAIL) << "seed " << seed << ": " << result;
            if (result == E_FAIL) {
                ASSERT_FALSE(factory->GetLastParseError().IsEmpty()) << "seed " << seed;
            }
            // What a partly read skin built can still be used.
            factory->FindControlDescriptor(W(L"mainControl"));
            W face;
            float size = 0;
            int32_t style = 0;
            factory->GetSkinFont(face, size, style);
        }
        ASSERT_EQ(g_LiveAllocations.load(), before) << "seed " << seed << " left objects behind";
        ++loads;
    }
    // Reached only when no assertion stopped the test.
    fake::ClearDocuments();
    EXPECT_GT(loads, 0);
    // Stores the number of loads among the test's recorded properties.
    RecordProperty("loads", loads);
}

}  // namespace
}  // namespace TS
