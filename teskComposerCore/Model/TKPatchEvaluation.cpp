// The per-frame pull evaluation: the ports' pulls, render, the needs-execution check and the
// container step. (The port's half is here rather than in TKPort.cpp so that the compiler can fold
// one link of a pull into one stack frame; the stamps themselves are in TKPort.cpp.)
//
// The algorithm:
//   - A patch renders at most once per (time, iteration): render() refuses a patch that is already
//     on the current pull path (a feedback loop) or already rendered at that stamp.
//   - Rendering pulls the inputs: a consumer's Enable first (a disabled consumer stops there), the
//     Time input of a patch with an external timebase (the patch time), then every input from the
//     last added to the first. A connected input pulls its source output, which renders the
//     source's patch first: the pull walks up the graph by recursion.
//   - The patch executes when an input changed, when it is a provider or an enabled consumer, or
//     when its needs-execution flag is set.
//   - Ports stamp each value change with the (time, iteration) of the evaluation that made it, and
//     each evaluation with its own; a port evaluated again at the same stamp answers from its
//     stamps. A change made outside evaluation counts once, at the next stamp that asks.
//   - A container's execute refreshes its published outputs, then renders its consumer sub-patches
//     in drawing order, from the last Clear patch that ran.
// Nothing here allocates once a container's caches are built.

#include "TKPatch.h"

#include "Patches/Render/TKPatchClear.h"
#include "TKConnection.h"
#include "TKLog.h"
#include "TKPatchRoot.h"
#include "TKPortBoolean.h"
#include "TKPortNumber.h"
#include "TKPortProxy.h"
#include "TKSameTime.h"

#include <pthread.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <mutex>
#include <typeinfo>

namespace {

constexpr auto kConsumer = TKPlugInExecutionMode::kTKPlugInExecutionModeConsumer;
constexpr auto kProvider = TKPlugInExecutionMode::kTKPlugInExecutionModeProvider;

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

// A pull recurses once per link of a chain, so a long enough chain would overflow any stack. It
// stops instead where less than a quarter of the thread's stack (at least 1 MB) is left: the
// patches further upstream are not rendered in that frame, and the rest of the frame runs with
// what it has. The reserve leaves room for the execute() of the deepest patch.
constinit thread_local const char* t_stackLimit = nullptr;

// Kept out of line, so that the frame of every link of a pull stays small.
[[gnu::noinline]] const char* threadStackLimit()
{
    constexpr size_t kMinimumReserve = size_t(1) << 20;
    void* low = nullptr;
    size_t size = 0;
    pthread_attr_t attributes;
    if (pthread_getattr_np(pthread_self(), &attributes) == 0) {
        pthread_attr_getstack(&attributes, &low, &size);
        pthread_attr_destroy(&attributes);
    }
    if (!low || size == 0) {
        // Unknown bounds: the smallest stack a thread gets by default, below this frame.
        size = size_t(8) << 20;
        low = static_cast<char*>(__builtin_frame_address(0)) - size;
    }
    return static_cast<const char*>(low) + std::max(size / 4, kMinimumReserve);
}

inline bool stackLimitReached()
{
    if (!t_stackLimit) [[unlikely]]
        t_stackLimit = threadStackLimit();
    return static_cast<const char*>(__builtin_frame_address(0)) < t_stackLimit;
}

// Returning from a long pull, the frames of the renders waiting above have often left the cache
// since they were written (a chain of 10,000 patches pulls through more than a megabyte of
// stack): each finished render asks for the frames a few links up.
inline void prefetchFramesAbove()
{
    const char* frame = static_cast<const char*>(__builtin_frame_address(0));
    __builtin_prefetch(frame + 512);
    __builtin_prefetch(frame + 512 + 64);
    __builtin_prefetch(frame + 512 + 128);
}

constexpr auto relaxed = std::memory_order_relaxed;

} // namespace

// ---- Ports
//
// The steps of one link of a pull (the port guard, the input and output pulls, render's step and
// the base needs-execution check) are forced inline into render(): a link then costs one stack
// frame and no calls but the virtual ones, which halves the time of a frame on long chains. The
// compiler does not inline them on its own, as they are large and reached recursively.

[[gnu::always_inline]] inline std::optional<bool> TKPort::guardRecursionAndPreventRedundantCheck(double time, int64_t iteration)
{
    if (isEvaluating()) {
        // Reached again further up the current pull (a cycle): answer from the evaluation before.
        return hasBeenUpdated(m_lastLastEvaluationTime.load(relaxed), m_lastLastEvaluationIteration.load(relaxed));
    }
    const double lastTime = m_lastEvaluationTime.load(relaxed);
    const int64_t lastIteration = m_lastEvaluationIteration.load(relaxed);
    if (TKSameTime(lastTime, time) && lastIteration == iteration)
        return hasBeenUpdated(time, iteration);
    m_lastLastEvaluationTime.store(lastTime, relaxed);
    m_lastLastEvaluationIteration.store(lastIteration, relaxed);
    m_lastEvaluationTime.store(time, relaxed);
    m_lastEvaluationIteration.store(iteration, relaxed);
    m_evaluatingThread.store(std::this_thread::get_id(), relaxed);
    return std::nullopt;
}

[[gnu::always_inline]] inline bool TKPort::finishEvaluation(bool changed)
{
    m_evaluatingThread.store(std::thread::id(), relaxed);
    setLastRenderCycleProcessedState(changed ? TKProcessedState::processed : TKProcessedState::evaluated);
    return changed;
}

void TKPort::resolvePortUsageType()
{
    m_usageKind = PortUsageType::Kind::notDefined;
    m_usageSourcePort = nullptr;
    m_usagePort.reset();
    const TKPortPtr published = publishedAsPort();
    if (published && dynamic_cast<const TKPortProxy*>(published.get())) {
        m_usageKind = PortUsageType::Kind::publishedPort;
        m_usagePort = published;
    } else if (const auto connection = upstreamConnection()) {
        m_usageKind = PortUsageType::Kind::upstreamConnectionPort;
        if (const TKPortPtr& source = connection->sourcePort()) {
            m_usageSourcePort = source.get();
            m_usagePort = source;
        }
    }
    m_usageResolved = true;
}

[[gnu::always_inline]] inline bool TKPort::pullInput(double time, int64_t iteration, const TKFrameArguments& arguments)
{
    if (const auto answer = guardRecursionAndPreventRedundantCheck(time, iteration))
        return *answer;
    if (!m_usageResolved)
        resolvePortUsageType();

    // Published, unconnected, or connected to a source that is gone: only changes made to the
    // port itself count. Nothing of the graph is freed while a frame holds the graph lock, so a
    // source that still exists stays valid through the pull.
    TKPort* const source = m_usageKind == PortUsageType::Kind::upstreamConnectionPort && !m_usagePort.expired()
                               ? m_usageSourcePort
                               : nullptr;
    if (!source)
        return finishEvaluation(hasBeenUpdated(time, iteration));

    // Copy the source's value when it changed since this port copied it last (in this frame, or
    // in one in which this port was not pulled), when this port was never set or was
    // invalidated, or when the source's patch is still rendering further up the pull (a feedback
    // loop). The count is read before the value: a change in between is copied again next time.
    const bool sourceChanged = source->pullOutput(time, iteration, arguments);
    const uint32_t sourceCount = source->changeCount();
    const TKPatch* sourceOwner = source->ownerPointer();
    const bool copy = sourceChanged || sourceCount != m_copiedChangeCount || lastUpdateTime() == -1.0 ||
                      (sourceOwner && sourceOwner->isRendering()) || m_lastUpdateIteration.load(relaxed) == -1;
    if (!copy)
        return finishEvaluation(false);
    m_copiedChangeCount = sourceCount;
    return finishEvaluation(copyValueFrom(*source));
}

[[gnu::always_inline]] inline bool TKPort::pullOutput(double time, int64_t iteration, const TKFrameArguments& arguments)
{
    if (const auto answer = guardRecursionAndPreventRedundantCheck(time, iteration))
        return *answer;
    // A patch renders at most once per (time, iteration): the first output pulled makes it
    // execute, later ones only read their stamps.
    if (TKPatch* const patch = ownerPointer())
        patch->render(time, iteration, arguments);
    return finishEvaluation(hasBeenUpdated(time, iteration));
}

bool TKPort::evaluateInputPortValue(double time, int64_t iteration, const TKFrameArguments& arguments)
{
    return pullInput(time, iteration, arguments);
}

bool TKPort::evaluateOutputPortValue(double time, int64_t iteration, const TKFrameArguments& arguments)
{
    return pullOutput(time, iteration, arguments);
}

// ---- Patches

bool TKPatch::render(double time, int64_t iteration, const TKFrameArguments& arguments)
{
    if (m_owner.expired()) [[unlikely]]
        return renderTopOfTree(time, iteration, arguments);
    return renderStep(time, iteration, arguments);
}

// The top of a tree holds its graph lock for the whole frame: editing waits until it ends.
bool TKPatch::renderTopOfTree(double time, int64_t iteration, const TKFrameArguments& arguments)
{
    std::lock_guard frameLock(m_graph->graphLock);
    return renderStep(time, iteration, arguments);
}

[[gnu::always_inline]] inline bool TKPatch::renderStep(double time, int64_t iteration, const TKFrameArguments& arguments)
{
    if (m_isRendering)
        return false; // already on the current pull path
    if (TKSameTime(m_lastRenderTime, time) && m_lastRenderIteration == iteration)
        return false;
    if (stackLimitReached()) {
        reportStoppedPull();
        return false;
    }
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
            const double executionTime = patchTime(time, iteration, arguments, forced);
            // Called even when already forced: the inputs are always pulled before execute.
            if (runsBaseNeedsExecution() ? needsExecutionStep(executionTime, iteration, arguments)
                                         : needsExecution(executionTime, iteration, arguments))
                forced = true;
            if (forced) {
                m_needsExecution.store(false, std::memory_order_relaxed);
                if (execute(executionTime, iteration, arguments))
                    state = TKProcessedState::processed;
            }
        }
    }
    m_lastRenderCycleProcessedState.store(state, std::memory_order_relaxed);
    prefetchFramesAbove();
    return state == TKProcessedState::processed;
}

// The time the patch executes at: its Time input with an external timebase (a change of it
// forces execution), else the frame's. A Time that is no finite number gives the frame's time.
inline double TKPatch::patchTime(double time, int64_t iteration, const TKFrameArguments& arguments, bool& forced)
{
    if (!m_isTimeBasedPatchFlagCache) [[unlikely]]
        findTimeInput();
    if (!*m_isTimeBasedPatchFlagCache || !m_timeBasedInputPortCache)
        return time;
    if (m_timeBasedInputPortCache->evaluateInputPortValue(time, iteration, arguments))
        forced = true;
    const double external = m_timeBasedInputPortCache->getDoubleValue();
    return std::isfinite(external) ? external : time;
}

// Whether the patch takes its time from its Time input, and that input; kept until resetCaches().
[[gnu::noinline]] void TKPatch::findTimeInput()
{
    m_isTimeBasedPatchFlagCache = timeMode() == TKPlugInTimeMode::kTKPlugInTimeModeTimeBase &&
                                  m_graph->timebaseMode == TKPlugInTimebaseMode::kTKPlugInTimebaseModeExternal;
    if (*m_isTimeBasedPatchFlagCache && !m_timeBasedInputPortCache) {
        const auto it = m_graph->inputPortsByKey.find(TimeInputPortKey);
        if (it != m_graph->inputPortsByKey.end())
            m_timeBasedInputPortCache = std::dynamic_pointer_cast<TKPortNumber>(it->second);
    }
}

// Told once per tree, on the first frame whose pull ran out of stack.
[[gnu::noinline]] void TKPatch::reportStoppedPull()
{
    TKPatchPtr root;
    TKPatch* top = rootPatch(root);
    if (top->m_graph->reportedStoppedPull)
        return;
    top->m_graph->reportedStoppedPull = true;
    TKLogError(QStringLiteral("A chain of patches is too long to evaluate: the pull stopped at '%1' (%2), and the "
                              "patches further up the chain are not evaluated.")
                   .arg(title(), id()));
}

// Whether the patch's class keeps the base needsExecution(): render() then runs the step directly.
inline bool TKPatch::runsBaseNeedsExecution()
{
    if (!m_runsBaseNeedsExecution) [[unlikely]]
        m_runsBaseNeedsExecution = classKeepsBaseNeedsExecution();
    return *m_runsBaseNeedsExecution;
}

[[gnu::noinline]] bool TKPatch::classKeepsBaseNeedsExecution() const
{
    const TKPatchClass& record = patchClass();
    return !record.overridesNeedsExecution && record.type && *record.type == typeid(*this);
}

bool TKPatch::needsExecution(double time, int64_t iteration, const TKFrameArguments& arguments)
{
    return needsExecutionStep(time, iteration, arguments);
}

[[gnu::always_inline]] inline bool TKPatch::needsExecutionStep(double time, int64_t iteration, const TKFrameArguments& arguments)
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
        // Every input, from the last added to the first, with no early stop.
        for (uint32_t k = m_inputPortCount; k-- > 0;) {
            if (m_inputPortPointers[k]->pullInput(time, iteration, arguments))
                changed = true;
        }
    }
    if (executionMode() == kProvider)
        changed = true;
    return changed || m_needsExecution.load(std::memory_order_relaxed);
}

bool TKPatch::execute(double time, int64_t iteration, const TKFrameArguments& arguments)
{
    GraphState& graph = *m_graph;
    if (graph.subnodes.empty()) {
        m_lastExecutionTime = time;
        return true;
    }

    // Published outputs: pull each source and hand a changed value to its proxy. The lists are
    // walked by position and re-checked at every step, and what is being evaluated is held, so
    // an edit made from inside a sub-patch's execute cannot pull the list from under the walk.
    if (!graph.proxyOutputPortsCache) {
        graph.proxyOutputPortsCache.emplace();
        for (const TKPortPtr& port : graph.outputPorts) {
            if (auto proxy = std::dynamic_pointer_cast<TKPortProxy>(port)) {
                if (TKPortPtr source = proxy->publishedFromPort())
                    graph.proxyOutputPortsCache->push_back({std::move(source), std::move(proxy)});
            }
        }
    }
    for (size_t k = 0; graph.proxyOutputPortsCache && k < graph.proxyOutputPortsCache->size(); ++k) {
        const ProxyOutputPort published = (*graph.proxyOutputPortsCache)[k];
        if (published.sourcePort->evaluateOutputPortValue(time, iteration, arguments))
            published.proxyPort->setValue(published.sourcePort->getValue());
    }

    // An image-filter composition is evaluated only through what its published outputs pull.
    if (m_owner.expired() && dynamic_cast<const TKPatchRoot*>(this) && TKPatchRoot::isImageFilterFrame(arguments)) {
        m_lastExecutionTime = time;
        return true;
    }

    if (!graph.consumerPatchesCache || !graph.clearPatchesIndexCache) {
        // Built and dropped together: the Clear positions index the consumer list.
        graph.consumerPatchesCache.emplace();
        graph.clearPatchesIndexCache.emplace();
        for (const TKPatchPtr& subnode : graph.subnodes) {
            if (subnode->executionMode() != kConsumer)
                continue;
            if (dynamic_cast<const TKPatchClear*>(subnode.get()))
                graph.clearPatchesIndexCache->push_back(static_cast<int64_t>(graph.consumerPatchesCache->size()));
            graph.consumerPatchesCache->push_back(subnode);
        }
    }

    // Clear pass: from the last Clear backwards until one runs. Drawing starts at the Clear that
    // ran in this frame (one already run at this time and iteration counts), or at the first
    // consumer when none did.
    size_t start = 0;
    for (size_t k = graph.clearPatchesIndexCache ? graph.clearPatchesIndexCache->size() : 0; k-- > 0;) {
        if (!graph.clearPatchesIndexCache || k >= graph.clearPatchesIndexCache->size() || !graph.consumerPatchesCache)
            break;
        const auto position = static_cast<size_t>((*graph.clearPatchesIndexCache)[k]);
        if (position >= graph.consumerPatchesCache->size())
            continue;
        const TKPatchPtr clear = (*graph.consumerPatchesCache)[position];
        const bool ranBefore = TKSameTime(clear->m_lastRenderTime, time) && clear->m_lastRenderIteration == iteration &&
                               clear->lastRenderCycleProcessedState() == TKProcessedState::processed;
        if (clear->render(time, iteration, arguments) || ranBefore) {
            start = position;
            break;
        }
    }

    // Drawing pass, in drawing order; the Clear at the start refuses at once (already rendered).
    for (size_t k = start; graph.consumerPatchesCache && k < graph.consumerPatchesCache->size(); ++k) {
        const TKPatchPtr consumer = (*graph.consumerPatchesCache)[k];
        consumer->render(time, iteration, arguments);
    }

    m_lastExecutionTime = time;
    return true;
}
