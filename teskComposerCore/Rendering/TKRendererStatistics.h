#pragma once

#include "TKClock.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

// The running frame statistics of a renderer: frames per second, seconds per frame (latency
// from evaluation start to GPU completion), Metal rendering time and graph execution time.
// Each measurement has its own switch, all off at creation. Start stamps are written and read on
// different threads (last writer wins); published values are set on the main queue.
//
// Held by std::shared_ptr: the main-queue tasks of the rendering and execution times hold it
// weakly, the seconds-per-frame task strongly until its ring update has run.
class TKRendererStatistics : public std::enable_shared_from_this<TKRendererStatistics> {
public:
    using Clock = TKClock::Function;
    static constexpr int kRingLength = 60;

    // The clock defaults to TKClock (seconds, nanosecond resolution).
    static std::shared_ptr<TKRendererStatistics> make(Clock clock = {});

    // Frame hooks (see the renderer's frame code for the call sites).
    void startSPFTime();
    void calculateFPS();
    void startExecutionTime();
    void finalizeExecutionTime();
    void startMetalRenderingTime();
    void finalizeMetalRenderingTime();
    void finalizeSPFTime();

    // Switches.
    std::atomic<bool> renderingTime_calculationActive{false};
    std::atomic<bool> executionTime_calculationActive{false};
    std::atomic<bool> spf_calculationActive{false};
    bool fps_calculationActive() const { return m_fpsActive.load(); }
    // Every assignment, also an unchanged one, re-arms the seeding when it is false.
    void setFps_calculationActive(bool active);

    // Published values.
    std::optional<float> fps() const;
    std::optional<float> spf() const;
    float spf_RealTime() const { return m_spfRealTime.load(); }
    float renderingTime_RealTime() const { return m_renderingTimeRealTime.load(); }
    float executionTime_RealTime() const { return m_executionTimeRealTime.load(); }

private:
    explicit TKRendererStatistics(Clock clock);

    struct Interval {
        std::atomic<double> start{kAbsent};
        std::atomic<double> end{kAbsent};
    };
    static constexpr double kAbsent = -1e300;

    double now() const;
    // Ends an interval when its switch is on; returns the interval when it was started.
    std::optional<double> finalize(Interval& interval, const std::atomic<bool>& active);
    void spfRingBufferAppend(float value);

    Clock m_clock;

    Interval m_renderingTime;
    Interval m_executionTime;
    Interval m_spfInterval;

    std::atomic<float> m_renderingTimeRealTime{0};
    std::atomic<float> m_executionTimeRealTime{0};
    std::atomic<float> m_spfRealTime{0};

    // Seconds-per-frame ring (main thread).
    std::array<float, kRingLength> m_spfRing{};
    int64_t m_spfRingIndex = 0;
    std::atomic<float> m_spf{0};
    std::atomic<bool> m_hasSpf{false};

    // Frame-rate ring (composition thread).
    std::atomic<bool> m_fpsActive{false};
    std::atomic<bool> m_fpsFirstRun{true};
    std::array<float, kRingLength> m_fpsRing{};
    int64_t m_fpsRingIndex = 0;
    double m_fpsPreviousTime = 0.0;
    std::atomic<float> m_fps{0};
    std::atomic<bool> m_hasFps{false};
};
