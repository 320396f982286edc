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

bool TKRenderContext::addRendering(const TKArray&, Closure renderClosure)
{
    std::lock_guard lock(m_renderClosuresLock);
    m_renderClosures.push_back(std::move(renderClosure));
    return true;
}

bool TKRenderContext::addComputing(const TKArray&, Closure computeClosure)
{
    std::lock_guard lock(m_computeClosuresLock);
    m_computeClosures.push_back(std::move(computeClosure));
    return true;
}

void TKRenderContext::performRendering(const TKFrameArguments& arguments)
{
    std::vector<Closure> renderClosures;
    {
        std::lock_guard lock(m_renderClosuresLock);
        renderClosures.swap(m_renderClosures);
    }
    std::vector<Closure> computeClosures;
    {
        std::lock_guard lock(m_computeClosuresLock);
        computeClosures.swap(m_computeClosures);
    }

    for (const Closure& closure : computeClosures)
        if (closure)
            closure(arguments);

    const std::shared_ptr<TKRenderContext> context = fromArguments(arguments);
    if (context && context->renderPassDescriptor) {
        for (const Closure& closure : renderClosures)
            if (closure)
                closure(arguments);
    }
    // The taken closures, and what they captured, are released here.
}
