/*
 * Checks that a path is quoted whole. A path holding a quote, an empty path and null all give no
 * command line.
 */
#include "System/Desktop.h"

#include <gtest/gtest.h>

namespace sorrel {
namespace {

TEST(Desktop, TheControlPanelIsStartedByItsQuotedPathAlone) {
    struct Case {
        const char* m_Path;
        const char* m_CommandLine;
    } const cases[] = {
        {"C:\\Program Files\\Vantor\\Selkie.exe", "\"C:\\Program Files\\Vantor\\Selkie.exe\""},
        {"C:\\Selkie\\Selkie.exe", "\"C:\\Selkie\\Selkie.exe\""},
        {"C:\\odd\" & calc.exe \"", ""},  // no file name holds a quote
        {"", ""},
        {nullptr, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(QuotedCommandLine(c.m_Path), c.m_CommandLine) << (c.m_Path ? c.m_Path : "(null)");
    }
}

}  // namespace
}  // namespace sorrel
