/*
 * Holds the closures queued for a frame and runs them in phases: compute, then render, then, by a
 * separate call, post-frame. Each queue is swapped into a local one under its lock and run after
 * the lock is released, so closures can queue more work.
 */
#include "TKRenderContext.h"

std::shared_ptr<TKRenderContext> TKRenderContext::fromArguments(const TKFrameArguments& arguments)
{
    if (!arguments)
        return nullptr;
    const TKValue* entry = arguments->find(TKRenderContextKey);
    return entry ? entry->object<TKRenderContext>() : nullptr;
}

void TKRenderContext::storeInArguments(const TKFrameArguments& arguments, const std::shared_ptr<TKRenderContext>& context)
{
    if (arguments)
        arguments->insert(TKRenderContextKey, TKValue::fromObject(context));
}

void TKRenderContext::performRendering(const TKFrameArguments& arguments)
{
    TKClosureQueue renderClosures;
    {
        std::lock_guard lock(m_renderClosuresLock);
        renderClosures.swap(m_renderClosures);
    }
    TKClosureQueue computeClosures;
    {
        std::lock_guard lock(m_computeClosuresLock);
        computeClosures.swap(m_computeClosures);
    }

    computeClosures.run(arguments);

    // The render pass is looked up in the arguments, which may carry a different context from this
    // one. Without a pass, the render closures already taken are discarded, not kept for a later
    // call.
    const std::shared_ptr<TKRenderContext> context = fromArguments(arguments);
    if (context && context->renderPassDescriptor)
        renderClosures.run(arguments);
    // The taken closures, and what they captured, are released here: the compute closures first.
    computeClosures.clear();
    renderClosures.clear();
}

void TKRenderContext::runPostFrame(const TKFrameArguments& arguments)
{
    TKClosureQueue postFrameClosures;
    {
        std::lock_guard lock(m_postFrameClosuresLock);
        postFrameClosures.swap(m_postFrameClosures);
    }
    postFrameClosures.run(arguments);
    postFrameClosures.clear();
}
