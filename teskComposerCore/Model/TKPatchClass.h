#pragma once

#include "TKBlockPool.h"
#include "TKCompositionConstants.h"

#include <QString>

#include <functional>
#include <memory>
#include <type_traits>
#include <typeinfo>

class TKPatch;

// The class record of a patch type: its identity, default execution mode and how to make one.
// The registry holds these; every patch answers its own through patchClass().
struct TKPatchClass {
    using Factory = std::function<std::shared_ptr<TKPatch>()>;

    QString patchTypeIdentifier;
    QString localizedName;
    QString localizedDescription;
    TKPlugInExecutionMode defaultExecutionMode = TKPlugInExecutionMode::kTKPlugInExecutionModeProcessor;
    Factory factory;
    // The class the record describes, and whether it (or a class between it and TKPatch) has a
    // needsExecution() of its own: a patch of exactly this class that has none runs the base
    // check within render(), without a virtual call.
    const std::type_info* type = nullptr;
    bool overridesNeedsExecution = true;

    // A new patch of this class made by its parameterless constructor (none without a factory).
    std::shared_ptr<TKPatch> create() const { return factory ? factory() : nullptr; }

    // The factory makes patches in their own pool of cache-line-aligned blocks: the patches of a
    // composition lie side by side, apart from their graph state, and a frame's pull touches
    // fewer lines. (Base is TKPatch, named late: TKPatch is not complete here.)
    template <typename PatchClass, typename Base = TKPatch>
    static TKPatchClass of()
    {
        return TKPatchClass{PatchClass::patchTypeIdentifier(),
                            PatchClass::localizedName(),
                            PatchClass::localizedDescription(),
                            PatchClass::defaultExecutionMode(),
                            []() -> std::shared_ptr<TKPatch> {
                                using Allocator = TKBlockPoolAllocator<PatchClass, &TKBlockPool::patches>;
                                return std::allocate_shared<PatchClass>(Allocator());
                            },
                            &typeid(PatchClass),
                            !std::is_same_v<decltype(&PatchClass::needsExecution), decltype(&Base::needsExecution)>};
    }
};

// Declares a patch class: its class record and the instance's access to it. The class declares
// the static operations it changes (patchTypeIdentifier(), localizedName(), localizedDescription(),
// defaultExecutionMode()); the others come from its base.
#define TK_PATCH_CLASS(ClassName)                                                                             \
public:                                                                                                       \
    static const TKPatchClass& staticPatchClass()                                                             \
    {                                                                                                         \
        static const TKPatchClass record = TKPatchClass::of<ClassName>();                                     \
        return record;                                                                                        \
    }                                                                                                         \
    const TKPatchClass& patchClass() const override { return staticPatchClass(); }
