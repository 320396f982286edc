/*
 * Measures intervals between start and finalize calls and the time between calculateFPS calls, and
 * publishes the results through atomics. A finalize hook consumes its start stamp and hands the
 * elapsed time to the main queue, where seconds per frame also enter a ring that is averaged.
 * calculateFPS fills its own ring directly on the calling thread, so its plain index and previous
 * time must stay with one thread. A start or finalize hook does nothing while its switch is off.
 */
#include "TKRendererStatistics.h"

#include "TKMainQueue.h"

namespace {

float sumInOrder(const std::array<float, TKRendererStatistics::kRingLength>& ring)
{
    float sum = 0.0f;
    for (float v : ring)
        sum += v;
    return sum;
}

} // namespace

std::shared_ptr<TKRendererStatistics> TKRendererStatistics::make(Clock clock)
{
    // Uses new because the constructor is private and std::make_shared could not reach it. The
    // shared_ptr must own the object before any finalize hook runs, since those call
    // weak_from_this or shared_from_this.
    return std::shared_ptr<TKRendererStatistics>(new TKRendererStatistics(std::move(clock)));
}

TKRendererStatistics::TKRendererStatistics(Clock clock) : m_clock(std::move(clock)) {}

double TKRendererStatistics::now() const
{
    return TKClock::now(m_clock);
}

void TKRendererStatistics::startSPFTime()
{
    if (spf_calculationActive.load())
        m_spfInterval.start.store(now());
}

void TKRendererStatistics::startExecutionTime()
{
    if (executionTime_calculationActive.load())
        m_executionTime.start.store(now());
}

void TKRendererStatistics::startMetalRenderingTime()
{
    if (renderingTime_calculationActive.load())
        m_renderingTime.start.store(now());
}

std::optional<double> TKRendererStatistics::finalize(Interval& interval, const std::atomic<bool>& active)
{
    if (!active.load())
        return std::nullopt;
    // The exchange takes the stamp and resets it in one step, so a second finalize without a new
    // start finds kAbsent and reports nothing.
    const double start = interval.start.exchange(kAbsent);
    if (start == kAbsent) {
        interval.end.store(kAbsent);
        return std::nullopt;
    }
    const double end = now();
    interval.end.store(end);
    const double elapsed = end - start;
    interval.end.store(kAbsent);
    return elapsed;
}

void TKRendererStatistics::finalizeExecutionTime()
{
    const auto elapsed = finalize(m_executionTime, executionTime_calculationActive);
    if (!elapsed)
        return;
    std::weak_ptr<TKRendererStatistics> weak = weak_from_this();
    // Seconds become milliseconds: 0.004 s is published as 4.
    const float ms = static_cast<float>(*elapsed) * 1000.0f;
    TKMainQueue::dispatch([weak, ms] {
        if (auto self = weak.lock())
            self->m_executionTimeRealTime.store(ms);
    });
}

void TKRendererStatistics::finalizeMetalRenderingTime()
{
    const auto elapsed = finalize(m_renderingTime, renderingTime_calculationActive);
    if (!elapsed)
        return;
    std::weak_ptr<TKRendererStatistics> weak = weak_from_this();
    const float ms = static_cast<float>(*elapsed) * 1000.0f;
    TKMainQueue::dispatch([weak, ms] {
        if (auto self = weak.lock())
            self->m_renderingTimeRealTime.store(ms);
    });
}

void TKRendererStatistics::finalizeSPFTime()
{
    const auto elapsed = finalize(m_spfInterval, spf_calculationActive);
    if (!elapsed)
        return;
    const float seconds = static_cast<float>(*elapsed);
    std::shared_ptr<TKRendererStatistics> strong = shared_from_this();
    TKMainQueue::dispatch([strong, seconds] {
        strong->spfRingBufferAppend(seconds);
        strong->m_spfRealTime.store(seconds * 1000.0f);
    });
}

void TKRendererStatistics::spfRingBufferAppend(float value)
{
    m_spfRing[static_cast<size_t>(m_spfRingIndex)] = value;
    // True at indices 0 and 30, so the average is refreshed twice per round of 60 samples.
    if (m_spfRingIndex % 30 == 0) {
        m_spf.store(sumInOrder(m_spfRing) / static_cast<float>(kRingLength));
        // Set after the value, so a reader that sees the flag also finds a published average.
        m_hasSpf.store(true);
    }
    m_spfRingIndex += 1;
    if (m_spfRingIndex >= kRingLength)
        m_spfRingIndex = 0;
}

void TKRendererStatistics::calculateFPS()
{
    if (!m_fpsActive.load())
        return;
    // Seeds the previous time, so that the first interval is close to zero instead of spanning the
    // clock's whole reading or the pause while the switch was off.
    if (m_fpsFirstRun.exchange(false))
        m_fpsPreviousTime = now();
    const double current = now();
    // Subtracts in double and narrows only the small difference; a large clock reading would lose
    // its fractions as a float.
    m_fpsRing[static_cast<size_t>(m_fpsRingIndex)] = static_cast<float>(current - m_fpsPreviousTime);
    m_fpsPreviousTime = current;
    if (m_fpsRingIndex % 30 == 0) {
        // Frames divided by the seconds they took: a full ring of 0.02 s intervals sums to 1.2,
        // which gives 60 / 1.2 = 50.
        m_fps.store(static_cast<float>(kRingLength) / sumInOrder(m_fpsRing));
        m_hasFps.store(true);
    }
    m_fpsRingIndex += 1;
    if (m_fpsRingIndex >= kRingLength)
        m_fpsRingIndex = 0;
}

void TKRendererStatistics::setFps_calculationActive(bool active)
{
    m_fpsActive.store(active);
    if (!active)
        m_fpsFirstRun.store(true);
}

std::optional<float> TKRendererStatistics::fps() const
{
    // Empty until the first publication; switching the measurement off later keeps the last value
    // readable.
    if (!m_hasFps.load())
        return std::nullopt;
    return m_fps.load();
}

std::optional<float> TKRendererStatistics::spf() const
{
    if (!m_hasSpf.load())
        return std::nullopt;
    return m_spf.load();
}
