// The per-frame pull evaluation: the ports' pulls, render, the needs-execution check and the
// container step. A patch renders at most once per (time, iteration); rendering pulls its
// inputs, which renders the patches upstream first. Nothing here allocates once a container's
// caches are built.

#include "TKPatch.h"

#include "TKConnection.h"
#include "Patches/Render/TKPatchClear.h"
#include "TKPatchRoot.h"
#include "TKPortBoolean.h"
#include "TKPortNumber.h"
#include "TKPortProxy.h"

#include <cstdint>
#include <mutex>

namespace {

constexpr auto kConsumer = TKPlugInExecutionMode::kTKPlugInExecutionModeConsumer;
constexpr auto kProvider = TKPlugInExecutionMode::kTKPlugInExecutionModeProvider;
constexpr auto relaxed = std::memory_order_relaxed;

// Clears a flag on every way out, so that a failing execute does not leave the patch marked as
// rendering for good.
class RenderingMark {
public:
    explicit RenderingMark(bool& flag) : m_flag(flag) { m_flag = true; }
    ~RenderingMark() { m_flag = false; }
    RenderingMark(const RenderingMark&) = delete;
    RenderingMark& operator=(const RenderingMark&) = delete;

private:
    bool& m_flag;
};

// Asks for the cache lines a frame reads and writes at the start of a patch (its header and the
// evaluation fields that follow it).
inline void prefetchEvaluationFields(const TKPatch* patch)
{
    const char* bytes = reinterpret_cast<const char*>(patch);
    __builtin_prefetch(bytes, 1);
    __builtin_prefetch(bytes + 64, 1);
    __builtin_prefetch(bytes + 128, 1);
}

// A port's evaluation fields and the start of its value fill its first 128 bytes: two or three
// cache lines, depending on where the port starts.
inline void prefetchEvaluationFields(const TKPort* port)
{
    const char* bytes = reinterpret_cast<const char*>(port);
    __builtin_prefetch(bytes, 1);
    __builtin_prefetch(bytes + 64, 1);
    __builtin_prefetch(bytes + 127, 1);
}

// The stack pointer, without making the compiler keep a frame pointer.
inline const char* stackPointer()
{
    const char* pointer;
#if defined(__x86_64__)
    asm("mov %%rsp, %0" : "=r"(pointer));
#elif defined(__aarch64__)
    asm("mov %0, sp" : "=r"(pointer));
#else
    pointer = static_cast<const char*>(__builtin_frame_address(0));
#endif
    return pointer;
}

// On the way back up a long pull, the frames of the patches waiting further up have often left
// the cache since they were written: ask for those a few patches ahead.
inline void prefetchStackAbove()
{
    const char* stack = stackPointer();
    __builtin_prefetch(stack + 512);
    __builtin_prefetch(stack + 512 + 64);
    __builtin_prefetch(stack + 512 + 128);
}

// How many consumers ahead the drawing pass asks for a consumer, then for its list of input
// ports, then for the ports: each step finds in the cache what the one before asked for.
constexpr size_t kConsumerPrefetchDistance = 8;
constexpr size_t kPortListPrefetchDistance = 4;
constexpr size_t kPortPrefetchDistance = 2;

// Asks for a range of a few cache lines.
inline void prefetchRange(const void* begin, const void* end)
{
    for (const char* line = static_cast<const char*>(begin); line < static_cast<const char*>(end); line += 64)
        __builtin_prefetch(line);
}

} // namespace

// ---- Ports

// Inline: the library is built for interposition, which keeps GCC from inlining plain members.
__attribute__((always_inline)) inline std::optional<bool> TKPort::guardRecursionAndPreventRedundantCheck(double time, int64_t iteration)
{
    if (m_isEvaluating.load(relaxed)) {
        // Reached again further up the current pull (a cycle): answer from the evaluation before.
        return hasBeenUpdated(m_lastLastEvaluationTime.load(relaxed), m_lastLastEvaluationIteration.load(relaxed));
    }
    const double lastTime = m_lastEvaluationTime.load(relaxed);
    const int64_t lastIteration = m_lastEvaluationIteration.load(relaxed);
    if (lastTime == time && lastIteration == iteration)
        return hasBeenUpdated(time, iteration);
    m_lastLastEvaluationTime.store(lastTime, relaxed);
    m_lastLastEvaluationIteration.store(lastIteration, relaxed);
    m_lastEvaluationTime.store(time, relaxed);
    m_lastEvaluationIteration.store(iteration, relaxed);
    m_isEvaluating.store(true, relaxed);
    return std::nullopt;
}

void TKPort::resolvePortUsageType()
{
    PortUsageType usage;
    const TKPortPtr published = publishedAsPort();
    if (published && dynamic_cast<const TKPortProxy*>(published.get())) {
        usage.kind = PortUsageType::Kind::publishedPort;
        usage.port = published;
    } else if (const auto connection = upstreamConnection()) {
        usage.kind = PortUsageType::Kind::upstreamConnectionPort;
        if (const TKPortPtr& source = connection->sourcePort()) {
            usage.sourcePort = source.get();
            usage.port = source;
        }
    }
    m_usageKind = usage.kind;
    m_usageSourcePort = usage.sourcePort;
    m_usagePort = std::move(usage.port);
    m_usageResolved = true;
}

__attribute__((always_inline)) inline bool TKPort::evaluateOutput(double time, int64_t iteration, const TKFrameArguments& arguments)
{
    if (const auto answer = guardRecursionAndPreventRedundantCheck(time, iteration))
        return *answer;
    if (TKPatch* const patch = ownerPointer())
        patch->render(time, iteration, arguments);
    const bool changed = hasBeenUpdated(time, iteration);
    m_isEvaluating.store(false, relaxed);
    setLastRenderCycleProcessedState(changed ? TKProcessedState::processed : TKProcessedState::evaluated);
    return changed;
}

// The input pull, inlined into the needs-execution loop (itself inlined into render).
__attribute__((always_inline)) inline bool TKPort::pullInput(double time, int64_t iteration, const TKFrameArguments& arguments)
{
    if (const auto answer = guardRecursionAndPreventRedundantCheck(time, iteration))
        return *answer;
    if (!m_usageResolved) [[unlikely]]
        resolvePortUsageType();

    bool changed = false;
    switch (m_usageKind) {
    case PortUsageType::Kind::publishedPort:
        changed = hasBeenUpdated(time, iteration);
        break;
    case PortUsageType::Kind::upstreamConnectionPort: {
        // Nothing of the graph is freed while the frame holds the graph lock: a source that
        // still exists stays valid through the pull.
        TKPort* const source = m_usagePort.expired() ? nullptr : m_usageSourcePort;
        if (!source) {
            // The source is gone: only changes made here directly count.
            changed = hasBeenUpdated(time, iteration);
            break;
        }
        const bool sourceChanged = source->evaluateOutput(time, iteration, arguments);
        bool copy = sourceChanged || lastUpdateTime() == -1.0;
        if (!copy) {
            const TKPatch* sourceOwner = source->ownerPointer();
            copy = (sourceOwner && sourceOwner->isRendering()) || m_lastUpdateIteration.load(relaxed) == -1;
        }
        changed = copy && copyValueFrom(*source);
        break;
    }
    case PortUsageType::Kind::notDefined:
        changed = hasBeenUpdated(time, iteration);
        break;
    }

    m_isEvaluating.store(false, relaxed);
    setLastRenderCycleProcessedState(changed ? TKProcessedState::processed : TKProcessedState::evaluated);
    return changed;
}

bool TKPort::evaluateInputPortValue(double time, int64_t iteration, const TKFrameArguments& arguments)
{
    return pullInput(time, iteration, arguments);
}

bool TKPort::evaluateOutputPortValue(double time, int64_t iteration, const TKFrameArguments& arguments)
{
    return evaluateOutput(time, iteration, arguments);
}

// ---- Patches

// The base needs-execution step, inlined into render() for the classes that keep it: a long
// pull then recurses through one stack frame per patch.
__attribute__((always_inline)) inline bool TKPatch::needsExecutionStep(double time, int64_t iteration, const TKFrameArguments& arguments)
{
    if (m_owner.expired())
        return true; // the root, or a patch that no container holds
    bool changed = false;
    if (m_hasSpecialInputPortsRequirements) {
        for (const TKPortPtr& port : inputPortsToCheckForEvaluation()) {
            if (port->evaluateInputPortValue(time, iteration, arguments))
                changed = true;
        }
    } else {
        // The ports lie apart in memory: ask for all of them first, so that their cache misses
        // overlap instead of following one another.
        TKPort* const* const ports = m_inputPortPointers;
        const uint32_t count = m_inputPortCount;
        for (uint32_t k = 0; k < count; ++k)
            prefetchEvaluationFields(ports[k]);
        // From the last added input to the first.
        for (uint32_t k = count; k-- > 0;) {
            if (ports[k]->pullInput(time, iteration, arguments))
                changed = true;
        }
    }
    if (executionMode() == kProvider)
        changed = true;
    return changed || m_needsExecution.load(std::memory_order_relaxed);
}

bool TKPatch::needsExecution(double time, int64_t iteration, const TKFrameArguments& arguments)
{
    return needsExecutionStep(time, iteration, arguments);
}

// Whether the patch's class overrides needsExecution(): compares the function the object's
// virtual call reaches with the base one (a GCC extension; elsewhere the call stays virtual).
inline bool TKPatch::hasOwnNeedsExecution()
{
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpmf-conversions"
    using Step = bool (*)(TKPatch*, double, int64_t, const TKFrameArguments&);
    return (Step)(this->*(&TKPatch::needsExecution)) != (Step)(&TKPatch::needsExecution);
#pragma GCC diagnostic pop
#else
    return true;
#endif
}

// render() is on the pull's recursion path: with the needs-execution step and the input pull
// inlined into it, a long chain recurses through one stack frame per patch.
inline bool TKPatch::renderStep(double time, int64_t iteration, const TKFrameArguments& arguments)
{
    if (m_isRendering)
        return false; // already on the current pull path
    if (m_lastRenderTime == time && m_lastRenderIteration == iteration)
        return false;
    m_lastRenderTime = time;
    m_lastRenderIteration = iteration;
    m_currentRenderTime = time;
    TKProcessedState state = TKProcessedState::evaluated;
    {
        RenderingMark rendering(m_isRendering);
        bool enabled = true;
        bool forced = false;
        if (executionMode() == kConsumer) {
            // A consumer without an Enable port counts as enabled.
            if (TKPortBoolean* enable = m_enableInputPortCache.get()) {
                enable->evaluateInputPortValue(time, iteration, arguments);
                enabled = enable->getBoolValue();
            }
            forced = enabled;
        }

        if (enabled) {
            if (!m_isTimeBasedPatchFlagCache) {
                m_isTimeBasedPatchFlagCache = false;
                if (timeMode() == TKPlugInTimeMode::kTKPlugInTimeModeTimeBase &&
                    m_editing->timebaseMode == TKPlugInTimebaseMode::kTKPlugInTimebaseModeExternal) {
                    m_isTimeBasedPatchFlagCache = true;
                    if (!m_timeBasedInputPortCache) {
                        const auto it = m_editing->inputPortsByKey.find(TimeInputPortKey);
                        if (it != m_editing->inputPortsByKey.end())
                            m_timeBasedInputPortCache = std::dynamic_pointer_cast<TKPortNumber>(it->second);
                    }
                }
            }
            double patchTime = time;
            if (*m_isTimeBasedPatchFlagCache && m_timeBasedInputPortCache) {
                if (m_timeBasedInputPortCache->evaluateInputPortValue(time, iteration, arguments))
                    forced = true;
                patchTime = m_timeBasedInputPortCache->getDoubleValue();
            }

            // Called even when already forced: the inputs are always pulled before execute.
            if (hasOwnNeedsExecution() ? needsExecution(patchTime, iteration, arguments)
                                       : needsExecutionStep(patchTime, iteration, arguments))
                forced = true;
            if (forced) {
                m_needsExecution.store(false, std::memory_order_relaxed);
                if (execute(patchTime, iteration, arguments))
                    state = TKProcessedState::processed;
            }
        }
    }
    m_lastRenderCycleProcessedState.store(state, std::memory_order_relaxed);
    prefetchStackAbove();
    return state == TKProcessedState::processed;
}

bool TKPatch::render(double time, int64_t iteration, const TKFrameArguments& arguments)
{
    // The top of a tree holds its graph lock for the whole frame: editing waits until it ends.
    if (m_owner.expired()) [[unlikely]]
        return renderHoldingGraphLock(time, iteration, arguments);
    return renderStep(time, iteration, arguments);
}

bool TKPatch::renderHoldingGraphLock(double time, int64_t iteration, const TKFrameArguments& arguments)
{
    std::lock_guard frameLock(m_editing->graphLock);
    return renderStep(time, iteration, arguments);
}

bool TKPatch::execute(double time, int64_t iteration, const TKFrameArguments& arguments)
{
    EditingState& editing = *m_editing;
    if (editing.subnodes.empty()) {
        m_lastExecutionTime = time;
        return true;
    }

    // Published outputs: pull each source and hand a changed value to its proxy. The lists are
    // walked by position and re-checked at every step, and what is being evaluated is held, so
    // an edit made from inside a sub-patch's execute cannot pull the list from under the walk.
    if (!editing.proxyOutputPortsCache) {
        editing.proxyOutputPortsCache.emplace();
        for (const TKPortPtr& port : editing.outputPorts) {
            if (auto proxy = std::dynamic_pointer_cast<TKPortProxy>(port)) {
                if (TKPortPtr source = proxy->publishedFromPort())
                    editing.proxyOutputPortsCache->push_back({std::move(source), std::move(proxy)});
            }
        }
    }
    for (size_t k = 0; editing.proxyOutputPortsCache && k < editing.proxyOutputPortsCache->size(); ++k) {
        const ProxyOutputPort published = (*editing.proxyOutputPortsCache)[k];
        if (published.sourcePort->evaluateOutputPortValue(time, iteration, arguments))
            published.proxyPort->setValue(published.sourcePort->getValue());
    }

    // An image-filter composition is evaluated only through what its published outputs pull.
    if (m_owner.expired() && dynamic_cast<const TKPatchRoot*>(this) && TKPatchRoot::isImageFilterFrame(arguments)) {
        m_lastExecutionTime = time;
        return true;
    }

    if (!editing.consumerPatchesCache || !editing.clearPatchesIndexCache) {
        // Built and dropped together: the Clear positions index the consumer list.
        editing.consumerPatchesCache.emplace();
        editing.clearPatchesIndexCache.emplace();
        for (const TKPatchPtr& subnode : editing.subnodes) {
            if (subnode->executionMode() != kConsumer)
                continue;
            if (dynamic_cast<const TKPatchClear*>(subnode.get()))
                editing.clearPatchesIndexCache->push_back(static_cast<int64_t>(editing.consumerPatchesCache->size()));
            editing.consumerPatchesCache->push_back(subnode);
        }
    }

    // Clear pass: from the last Clear backwards until one runs. Drawing starts at the Clear that
    // ran in this frame (one already run at this time and iteration counts), or at the first
    // consumer when none did.
    size_t start = 0;
    for (size_t k = editing.clearPatchesIndexCache ? editing.clearPatchesIndexCache->size() : 0; k-- > 0;) {
        if (!editing.clearPatchesIndexCache || k >= editing.clearPatchesIndexCache->size() || !editing.consumerPatchesCache)
            break;
        const auto position = static_cast<size_t>((*editing.clearPatchesIndexCache)[k]);
        if (position >= editing.consumerPatchesCache->size())
            continue;
        const TKPatchPtr clear = (*editing.consumerPatchesCache)[position];
        const bool ranBefore = clear->m_lastRenderTime == time && clear->m_lastRenderIteration == iteration &&
                               clear->lastRenderCycleProcessedState() == TKProcessedState::processed;
        if (clear->render(time, iteration, arguments) || ranBefore) {
            start = position;
            break;
        }
    }

    // Drawing pass, in drawing order; the Clear at the start refuses at once (already rendered).
    for (size_t k = start; editing.consumerPatchesCache && k < editing.consumerPatchesCache->size(); ++k) {
        const std::vector<TKPatchPtr>& consumers = *editing.consumerPatchesCache;
        if (k + kConsumerPrefetchDistance < consumers.size())
            prefetchEvaluationFields(consumers[k + kConsumerPrefetchDistance].get());
        if (k + kPortListPrefetchDistance < consumers.size()) {
            const TKPatch* consumer = consumers[k + kPortListPrefetchDistance].get();
            prefetchRange(consumer->m_inputPortPointers, consumer->m_inputPortPointers + consumer->m_inputPortCount);
        }
        if (k + kPortPrefetchDistance < consumers.size()) {
            const TKPatch* consumer = consumers[k + kPortPrefetchDistance].get();
            for (uint32_t p = 0; p < consumer->m_inputPortCount; ++p)
                prefetchEvaluationFields(consumer->m_inputPortPointers[p]);
        }
        const TKPatchPtr consumer = consumers[k];
        consumer->render(time, iteration, arguments);
    }

    m_lastExecutionTime = time;
    return true;
}
