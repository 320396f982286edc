/*
 * Counts patch time between start and stop signals and puts the total on one output. On each
 * execution the validator compares the three Boolean inputs with the levels it last recorded and
 * picks at most one action, which then changes the running flag, the start time and the
 * accumulated time. The elapsed time is recomputed only while running, so a stopped watch keeps
 * showing its last value.
 */
#include "TKPatchStopwatch.h"

#include "TKPortAttributes.h"
#include "TKPortBoolean.h"
#include "TKPortNumber.h"

namespace {

using C = TKCompositionConstants;

const TKPortAttributeTables& stopwatchInputTables()
{
    static const TKPortAttributeTables tables{
        TKPortAttributes(TKPatchStopwatch::StartSignalInputPortKey, C::TKPortTypeBoolean).defaultValue(false),
        TKPortAttributes(TKPatchStopwatch::StopSignalInputPortKey, C::TKPortTypeBoolean).defaultValue(false),
        TKPortAttributes(TKPatchStopwatch::ResetSignalInputPortKey, C::TKPortTypeBoolean).defaultValue(false),
    };
    return tables;
}

const TKPortAttributeTables& stopwatchOutputTables()
{
    static const TKPortAttributeTables tables{
        TKPortAttributes(TKPatchStopwatch::TimeOutputPortKey, C::TKPortTypeNumber).defaultValue(0.0),
    };
    return tables;
}

} // namespace

QString TKPatchStopwatch::localizedDescription()
{
    return QStringLiteral(
        "A stop watch which is controlled through 3 boolean inputs: \"Start\", \"Stop\" and \"Reset\". When one of "
        "these inputs is set to True, the stop watch performs the corresponding action.\n\t\nStop Watch is useful to "
        "generate a time base that starts in response to an event. That time base can then be used to drive other "
        "patches.\n\nNote that this patch uses the time passed by Tesk-Composer to compute the stop watch time and not "
        "a real-time clock.");
}

// The order of the tests sets the priority: start, then stop, then reset. If start and stop rise
// in the same frame, start is handled now and stop on the next call, provided it is still high.
TKPatchStopwatch::UpdateCases TKPatchStopwatch::UpdateValidator::needsUpdate(bool start, bool stop, bool reset,
                                                                             bool running)
{
    if (start != startSignal) {
        startSignal = start;
        // A falling start is recorded but triggers nothing, and it still uses up this call, so a
        // stop or reset change waits for the next one.
        if (!start)
            return UpdateCases::none;
        return running ? UpdateCases::startSignalChangedWhileRunning : UpdateCases::startSignalChangedWhileIdle;
    }
    if (stop != stopSignal) {
        stopSignal = stop;
        // The level was recorded even if the watch is idle, so a stop signal held high from before
        // does not end a later run; it has to fall and rise again.
        return stop && running ? UpdateCases::stopSignalChanged : UpdateCases::none;
    }
    if (reset != resetSignal) {
        resetSignal = reset;
        // A reset that rises while running is likewise recorded and dropped, and does not take
        // effect once the watch stops.
        return reset && !running ? UpdateCases::resetSignalChanged : UpdateCases::none;
    }
    return UpdateCases::none;
}

std::optional<QStringList> TKPatchStopwatch::sortedPropertyInputPortKeys() const
{
    return stopwatchInputTables().keys();
}

std::optional<QStringList> TKPatchStopwatch::sortedPropertyOutputPortKeys() const
{
    return stopwatchOutputTables().keys();
}

TKDictionaryPtr TKPatchStopwatch::inputPortAttributes(const QString& key) const
{
    return stopwatchInputTables().find(key);
}

TKDictionaryPtr TKPatchStopwatch::outputPortAttributes(const QString& key) const
{
    return stopwatchOutputTables().find(key);
}

void TKPatchStopwatch::addInputPort(const TKPortPtr& port)
{
    TKPatch::addInputPort(port);
    bindPort(port, StartSignalInputPortKey, m_startSignalInputPort);
    bindPort(port, StopSignalInputPortKey, m_stopSignalInputPort);
    bindPort(port, ResetSignalInputPortKey, m_resetSignalInputPort);
}

void TKPatchStopwatch::addOutputPort(const TKPortPtr& port)
{
    TKPatch::addOutputPort(port);
    bindPort(port, TimeOutputPortKey, m_timeOutputPort);
}

bool TKPatchStopwatch::execute(double time, int64_t, const TKFrameArguments&)
{
    const TKPortBoolean* start = m_startSignalInputPort.get();
    const TKPortBoolean* stop = m_stopSignalInputPort.get();
    const TKPortBoolean* reset = m_resetSignalInputPort.get();
    TKPortNumber* output = m_timeOutputPort.get();
    if (!start || !stop || !reset || !output)
        return false;

    // The fresh record holds false for all three signals, so an input that is already true at the
    // first execution counts as a rising edge.
    if (!m_updateValidator)
        m_updateValidator = UpdateValidator{};
    switch (m_updateValidator->needsUpdate(start->getBoolValue(), stop->getBoolValue(), reset->getBoolValue(), m_isRunning)) {
    // Dropping the accumulated time as well makes this a restart from zero rather than a
    // resumption.
    case UpdateCases::startSignalChangedWhileRunning:
        m_isRunning = true;
        m_startTime = time;
        m_accumulatedTime = 0.0;
        m_elapsedTime = 0.0;
        break;
    // The accumulated time is kept: after a run from 10 to 14, a start at 20 shows 20 - 20 + 4 =
    // 4, and 5 at time 21.
    case UpdateCases::startSignalChangedWhileIdle:
        m_isRunning = true;
        m_startTime = time;
        break;
    case UpdateCases::stopSignalChanged:
        // "Time" keeps the last running frame's value; the next start resumes from here.
        m_accumulatedTime = getElapsedTime(time);
        // Must follow the line above, which still needs the old start time.
        m_startTime = 0.0;
        m_isRunning = false;
        break;
    case UpdateCases::resetSignalChanged:
        m_startTime = 0.0;
        m_accumulatedTime = 0.0;
        m_elapsedTime = 0.0;
        break;
    case UpdateCases::none:
        break;
    }
    // Runs after the switch so that the frame of a start already shows its new count, while the
    // frame of a stop leaves the elapsed time alone.
    if (m_isRunning)
        m_elapsedTime = getElapsedTime(time);
    return output->setDoubleValue(m_elapsedTime);
}
