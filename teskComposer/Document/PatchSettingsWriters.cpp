/*
 * Builds a table from patch type identifier to a function that turns a patch of that class into a
 * settings dictionary. The writer() template supplies the type check and the dictionary; each
 * entry of the table supplies only the keys and values.
 */
#include "PatchSettingsWriters.h"

#include "Patches/Geometry/TKPatchGradient.h"
#include "Patches/Geometry/TKPatchSprite.h"
#include "Patches/Render/TKPatchBillboard.h"
#include "Patches/Render/TKPatchClear.h"

namespace {

template <typename PatchClass, typename Write>
std::pair<QString, CompositionFileWriter::StateDictionaryWriter> writer(Write write)
{
    // The returned function holds its own copy of write, so it can outlive the call that made it.
    return {PatchClass::patchTypeIdentifier(), [write](const TKPatch& patch) -> TKDictionaryPtr {
                // The function receives a plain TKPatch. One of another class gives a null
                // dictionary, not an empty one, and write is not called.
                const auto* typed = dynamic_cast<const PatchClass*>(&patch);
                if (!typed)
                    return nullptr;
                auto settings = TKDictionary::make();
                write(*typed, *settings);
                return settings;
            }};
}

} // namespace

std::vector<std::pair<QString, CompositionFileWriter::StateDictionaryWriter>> patchSettingsWriters()
{
    return {
        writer<TKPatchBillboard>([](const TKPatchBillboard& billboard, TKDictionary& settings) {
            settings.insert(TKPatchBillboard::SizeModeSettingsKey, settingsValue(billboard.sizeMode()));
        }),
        writer<TKPatchClear>([](const TKPatchClear& clear, TKDictionary& settings) {
            settings.insert(TKPatchClear::ClearDepthBufferSettingsKey, clear.clearDepthBuffer());
            settings.insert(TKPatchClear::ClearColorBufferSettingsKey, clear.clearColorBuffer());
        }),
        writer<TKPatchSprite>([](const TKPatchSprite& sprite, TKDictionary& settings) {
            settings.insert(TKPatchSprite::AntialiasedEdgesKey, sprite.antialiasedEdges());
        }),
        writer<TKPatchGradient>([](const TKPatchGradient& gradient, TKDictionary& settings) {
            settings.insert(TKPatchGradient::NumberOfPointsKey, gradient.colorCount());
        }),
    };
}
