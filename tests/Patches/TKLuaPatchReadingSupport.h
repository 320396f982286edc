#pragma once

// Compositions of Lua patches written as the application writes them, for the tests that read
// them back: a script read runs its chunk on the compile queue.

#include "Document/CompositionFileWriter.h"
#include "Patches/Script/TKPatchLUA.h"
#include "TKComposerCore.h"
#include "TKComposition.h"
#include "TKPatchRoot.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace tkluareading {

// The Lua patches of a composition read back from what the file writer writes for them: each
// given script set, in order, with the connections given (source index, output, destination
// index, input) and the stored input values (index, key, value).
struct LuaConnection {
    int from;
    QString output;
    int to;
    QString input;
};
struct LuaStoredValue {
    int patch;
    QString key;
    TKValue value;
};
inline TKDictionaryPtr luaCompositionRecord(const QStringList& scripts, const std::vector<LuaConnection>& connections,
                                            const std::vector<LuaStoredValue>& values)
{
    TKComposerCore::shared();
    const auto composition = TKComposition::make();
    std::vector<std::shared_ptr<TKPatchLUA>> patches;
    for (const QString& script : scripts) {
        auto patch = std::make_shared<TKPatchLUA>();
        patch->setLuaScriptString(script);
        EXPECT_TRUE(composition->rootPatch()->addSubnode(patch));
        patches.push_back(patch);
    }
    for (const LuaConnection& c : connections) {
        const auto source = patches[size_t(c.from)]->outputPortsByKey().find(c.output);
        const TKPortPtr destination = patches[size_t(c.to)]->getPortForInputKey(c.input);
        EXPECT_TRUE(source != patches[size_t(c.from)]->outputPortsByKey().end() && destination);
        EXPECT_TRUE(composition->rootPatch()->connect(source->second, destination));
    }
    for (const LuaStoredValue& v : values)
        EXPECT_TRUE(patches[size_t(v.patch)]->setValueForInputKey(v.value, v.key));
    return CompositionFileWriter::topDictionary(composition.get(), nullptr, TKValue());
}

inline std::vector<std::shared_ptr<TKPatchLUA>> luaPatchesOf(const TKCompositionPtr& composition)
{
    std::vector<std::shared_ptr<TKPatchLUA>> patches;
    for (const TKPatchPtr& patch : composition->rootPatch()->subnodes()) {
        if (auto lua = std::dynamic_pointer_cast<TKPatchLUA>(patch))
            patches.push_back(std::move(lua));
    }
    return patches;
}

inline QStringList luaKeysOf(const std::vector<TKPortPtr>& ports)
{
    QStringList keys;
    for (const TKPortPtr& port : ports)
        keys.append(port->key() + u':' + port->portType().section(u'.', -1));
    return keys;
}

} // namespace tkluareading
