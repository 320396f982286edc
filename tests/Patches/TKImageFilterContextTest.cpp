// The renderer's image-filter context: every closure of every frame, those Render In Image runs
// for its child context included, finds the same context of the frame's device.
#include "TKPatchRenderTestSupport.h"

#include "Patches/Render/TKPatchBillboard.h"
#include "Patches/Render/TKPatchRenderInImage.h"
#include "TKRenderer.h"

#include "ImageFilters/Context.h"

#include <mutex>
#include <set>

using namespace tkpatchtest;

namespace {

// The filter contexts closures found, by where they ran (null: none found).
struct FilterContextLog {
    // Guards the list, so closures may record from another thread than the one that takes the
    // results.
    std::mutex mutex;
    std::vector<std::pair<std::string, std::shared_ptr<imf::Context>>> found;

    // Makes an editor that adds one compute and one render closure, labelled with the place. The
    // closures keep a pointer to this log, so it must outlive every renderer that can still run
    // them.
    std::shared_ptr<TKPatchTestContextEditor> editor(const std::string& where)
    {
        return TKPatchTestContextEditor::make([this, where](TKRenderContext& context) {
            const auto record = [this](const std::string& what) {
                return [this, what](const TKFrameArguments& arguments) {
                    // Missing arguments and a missing entry both end as a null context in the log,
                    // which the test reports with its place.
                    const TKValue* entry = arguments ? arguments->find(TKRenderCIContextKey) : nullptr;
                    std::lock_guard lock(mutex);
                    found.emplace_back(what, entry ? entry->object<imf::Context>() : nullptr);
                };
            };
            context.addComputing(record(where + " compute"));
            context.addRendering(record(where + " render"));
        });
    }
    auto take()
    {
        std::lock_guard lock(mutex);
        // Hands the records over and leaves an empty list, so a later call returns only what was
        // found since.
        return std::exchange(found, {});
    }
};

} // namespace

TEST_F(TKPatchRenderTest, EveryClosureFindsTheRenderersFilterContext)
{
    // Declared before the composition and the renderer, and so destroyed after them.
    FilterContextLog log;
    auto rii = makePatch<TKPatchRenderInImage>();
    // This editor sits inside Render In Image, so its closures run for the child context; the one
    // labelled "root" runs in the outer one.
    addAll(rii, {log.editor("inside Render In Image")});
    auto viewer = makePatch<TKPatchBillboard>();
    auto composition = makeComposition({log.editor("root"), rii, viewer});
    connect(composition->rootPatch(), rii, TKPatchRenderInImage::ImageOutputPortKey, viewer,
            TKPatchBillboard::ImageInputPortKey);

    auto renderer = TKRenderer::make(composition);
    // One renderer draws three frames, at 0, 1/60 and 2/60 seconds, so a context made anew per
    // frame would be noticed below.
    for (int frame = 0; frame < 3; ++frame)
        ASSERT_FALSE(renderFrame(renderer, frame / 60.0).isNull());

    const auto found = log.take();
    std::set<std::string> places;
    for (const auto& [where, context] : found) {
        places.insert(where);
        ASSERT_TRUE(context) << where;
        // Comparing with the first record is enough to show that all are the same; the check
        // before it rules out a shared null.
        EXPECT_EQ(context, found.front().second) << where;
        EXPECT_EQ(context->device(), device) << where;
    }
    // Without this set, a closure that never ran would go unnoticed, because the loop only sees
    // what was recorded.
    EXPECT_EQ(places, (std::set<std::string>{"root compute", "root render", "inside Render In Image compute",
                                             "inside Render In Image render"}));

    // Another renderer has a context of its own.
    ASSERT_FALSE(renderOnce(composition).isNull());
    const auto other = log.take();
    ASSERT_FALSE(other.empty());
    // The first list still holds its context, so the second cannot have been made at the same
    // address; different pointers really mean different contexts.
    EXPECT_NE(other.front().second, found.front().second);
}
