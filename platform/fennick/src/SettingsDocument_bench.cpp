// Seconds to parse a settings text of N keys and to look each key up once, for N of
// 10,000 and 100,000: the figures grow with N, not with its square.
// Run by hand: scripts/wine-run build/win64/platform/fennick/platform_fennick_document_bench.exe
#include <chrono>
#include <cstdio>
#include <string>

#include "SettingsDocument.h"

namespace {

double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

}  // namespace

int main() {
    for (int keys : {10000, 100000}) {
        std::string text = "# Selkie settings, version 1_0_0\r\n";
        for (int i = 0; i < keys; ++i)
            text += "Group" + std::to_string(i % 100) + "/Key" + std::to_string(i) + "=" + std::to_string(i) + "\r\n";
        auto start = std::chrono::steady_clock::now();
        fennick::SettingsDocument document;
        int badLine = 0;
        if (!fennick::SettingsDocument::Parse(text, document, badLine)) {
            std::printf("line %d does not parse\n", badLine);
            return 1;
        }
        const double parse = Seconds(start);
        start = std::chrono::steady_clock::now();
        int found = 0;
        for (int i = 0; i < keys; ++i) {
            int32_t value = 0;
            found += document.GetInt("Group" + std::to_string(i % 100) + "/Key" + std::to_string(i), value) ==
                     fennick::Ok;
        }
        std::printf("%d keys (%zu bytes): parse %.3f s, %d lookups %.3f s\n", keys, text.size(), parse, found,
                    Seconds(start));
    }
    return 0;
}
