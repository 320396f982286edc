#pragma once

// A script's Lua state for the tests of the sandbox and the bridge.

#include "TKTestPrinters.h"

#include "Patches/Script/TKLuaBridge.h"
#include "Patches/Script/TKLuaState.h"

#include <gtest/gtest.h>

#include <lua.hpp>

#include <chrono>
#include <initializer_list>
#include <optional>

namespace tkluatest {

using namespace std::chrono_literals;

// A state with the script libraries and the test's own limits, and a helper running text in it.
struct LuaBridgeFixture {
    explicit LuaBridgeFixture(const TKLuaLimits& limits = {}) : lua(limits), L(lua.state()) {}

    // Runs the text as a chunk under the budget; the error message, or none when it ran.
    std::optional<QString> run(const QByteArray& text) { return run(text, budget); }
    std::optional<QString> run(const QByteArray& text, std::chrono::milliseconds runBudget)
    {
        const TKLuaState::Deadline deadline(lua, runBudget);
        int status = lua.loadText(text, "=test");
        if (status == LUA_OK)
            status = lua.call(0, 0);
        if (status == LUA_OK)
            return std::nullopt;
        std::optional<QString> message = lua_toTKString(L, -1);
        lua_pop(L, 1);
        return message.value_or(QStringLiteral("(no text)"));
    }
    // The global's value converted.
    std::optional<TKValue> global(const char* name)
    {
        TKLuaState::HostScope host(lua);
        lua_getglobal(L, name);
        std::optional<TKValue> value = lua_toTKValue(L, -1);
        lua_pop(L, 1);
        return value;
    }
    void setGlobal(const char* name, const TKValue& value)
    {
        TKLuaState::HostScope host(lua);
        ASSERT_EQ(lua_pushTKValue(L, value), 1);
        lua_setglobal(L, name);
    }
    // The result of a one-line expression, as text made by Lua's tostring.
    QString evaluate(const QByteArray& expression)
    {
        const std::optional<QString> failure = run("result = tostring(" + expression + ")");
        EXPECT_EQ(failure, std::nullopt) << expression.constData();
        return global("result").value_or(TKValue()).toString();
    }
    // Each expression evaluates to its text.
    struct Value {
        const char* expression;
        const char* expected;
    };
    void expectValues(std::initializer_list<Value> values)
    {
        for (const Value& value : values)
            EXPECT_EQ(evaluate(value.expression), value.expected) << value.expression;
    }
    // Each script fails with an error that contains its text.
    struct Failure {
        const char* script;
        const char* error;
    };
    void expectFailures(std::initializer_list<Failure> failures)
    {
        for (const Failure& expected : failures) {
            const std::optional<QString> failure = run(expected.script);
            ASSERT_TRUE(failure) << expected.script;
            EXPECT_TRUE(failure->contains(expected.error)) << expected.script << ": " << failure->toStdString();
        }
    }

    TKLuaState lua;
    lua_State* L;
    // Far above what the scripts of a row that is not about time need.
    std::chrono::milliseconds budget = 10s;
};

} // namespace tkluatest
