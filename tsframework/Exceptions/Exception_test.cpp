/*
 * Pins the exception family's text formats and catch behaviour: code printing, field joining, each
 * Exception<E> caught both as E and as ExceptionBase with one text, and failed results slipping
 * past runtime_error handlers.
 */
#include "Exceptions/Exception.h"

#include <gtest/gtest.h>

namespace TS {
namespace {

TEST(ResultCodeToString, PrintsUpperCaseHexWithoutPadding)
{
    struct Case {
        TSRESULT code;
        const char* text;
    } cases[] = {
        {static_cast<TSRESULT>(0x80004005), "TSRESULT = 80004005"},
        {0, "TSRESULT = 0"},
        {0x1A, "TSRESULT = 1A"},
        {-1, "TSRESULT = FFFFFFFF"},
        {E_INVALIDARG, "TSRESULT = 80070057"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ResultCodeToString(c.code), c.text) << c.text;
}

TEST(ExceptionText, JoinsFieldsWithColons)
{
    EXPECT_EQ(ExceptionText("Domain Error", {}, "TS::LRenderer::Create", "Renderer\\Renderer", 62),
              "Domain Error : TS::LRenderer::Create : Renderer\\Renderer : Line 62");
    EXPECT_EQ(ExceptionText("Runtime Error", {"Null Pointer", "Invalid Control Name"},
                            "TS::LApplicationBase<class LApplication>::CreateMainWindow", "Application\\AppBase", 7),
              "Runtime Error : Null Pointer : Invalid Control Name : "
              "TS::LApplicationBase<class LApplication>::CreateMainWindow : Application\\AppBase : Line 7");
    // The macro joins string literals at compile time, so the result is compared as a C string.
    EXPECT_STREQ(TS_EXCEPTION_TEXT("Logic Error : Invalid FirstParamID", "LDevice::SetFirstParamID", "Engine\\Device", 32),
                 "Logic Error : Invalid FirstParamID : LDevice::SetFirstParamID : Engine\\Device : Line 32");
}

TEST(ExceptionBase, WhatMatchesTheStandardText)
{
    const char* text = "Logic Error : TS::X::Y : Path\\File : Line 1";
    std::string asBase, asLogic;
    try {
        throw Exception<std::logic_error>(text);
    } catch (const ExceptionBase& e) {
        // The same object answers through the base's What, which cross-casts to std::exception.
        asBase = e.What();
    }
    try {
        throw Exception<std::logic_error>(text);
    } catch (const std::logic_error& e) {
        asLogic = e.what();
    }
    // Both views of one thrown object give the text unchanged.
    EXPECT_EQ(asBase, text);
    EXPECT_EQ(asLogic, text);
}

template <class E>
void ExpectCaughtAs(const char* text)
{
    try {
        throw Exception<E>(std::string(text));
    } catch (const E& e) {
        EXPECT_STREQ(e.what(), text);
        // Cross-casts to the family base; it throws std::bad_cast if the object does not derive
        // from it.
        EXPECT_STREQ(dynamic_cast<const ExceptionBase&>(e).What(), text);
        return;
    }
    // Reached only when the catch clause for E did not match.
    ADD_FAILURE() << "not caught as its standard class";
}

TEST(Exception, EachKindIsCaughtAsItsStandardClass)
{
    ExpectCaughtAs<std::logic_error>("Logic Error : f : p : Line 1");
    ExpectCaughtAs<std::runtime_error>("Runtime Error : f : p : Line 2");
    ExpectCaughtAs<std::out_of_range>("Out of Range : f : p : Line 3");
    ExpectCaughtAs<std::domain_error>("Domain Error : f : p : Line 4");
    ExpectCaughtAs<std::invalid_argument>("Invalid Argument : f : p : Line 5");
    // FailedResultException goes through the same template as the standard kinds.
    ExpectCaughtAs<FailedResultException>("Failed Result : TSRESULT = 80004005 : f : p : Line 6");
}

TEST(Exception, FailedResultIsNotARuntimeError)
{
    const std::string text = ExceptionText("Failed Result", {ResultCodeToString(E_FAIL)},
                                           "LRootModuleEngine::Initialize", "Engine\\RootModuleEngine", 38);
    bool asRuntime = false;
    std::string asStandard;
    try {
        // The inner handler must not match, so the exception reaches the outer std::exception
        // handler.
        try {
            throw Exception<FailedResultException>(text);
        } catch (const std::runtime_error&) {
            asRuntime = true;
        }
    } catch (const std::exception& e) {
        asStandard = e.what();
    }
    EXPECT_FALSE(asRuntime);
    // E_FAIL prints as 80004005 here.
    EXPECT_EQ(asStandard,
              "Failed Result : TSRESULT = 80004005 : LRootModuleEngine::Initialize : Engine\\RootModuleEngine : Line 38");
}

TEST(ExceptionNoMsg, BadAllocHasThePlatformText)
{
    try {
        // The specialisation overrides what, so both catch paths see the same text.
        throw ExceptionNoMsg<std::bad_alloc>();
    } catch (const ExceptionBase& e) {
        EXPECT_STREQ(e.What(), "bad allocation");
    }
    try {
        throw ExceptionNoMsg<std::bad_alloc>();
    } catch (const std::bad_alloc& e) {
        EXPECT_STREQ(e.what(), "bad allocation");
    }
}

TEST(Exception, CopiesKeepTheText)
{
    Exception<std::runtime_error> original(std::string("Runtime Error : read : f : p : Line 9"));
    // Copying must keep what() equal, as std::runtime_error copies require.
    Exception<std::runtime_error> copy(original);
    EXPECT_STREQ(copy.what(), original.what());
}

} // namespace
} // namespace TS
