/*
 * Moves a number from a start value to an end value over a duration, along a chosen curve and with
 * optional repetition. On execution a changed input restarts the run at the current time; the
 * elapsed time is then folded into the duration by foldedElapsedTime, turned into a progress
 * value, shaped by the curve and scaled to the two end values. The inputs of the last restart are
 * kept in members, which serve both to detect a change and to compute the result. The time base is
 * separate from this: setTimeBase translates it into the base class's time modes and generates the
 * ports again.
 */
#include "TKPatchInterpolation.h"

#include "TKInterpolation.h"
#include "TKPortAttributes.h"
#include "TKPortIndex.h"
#include "TKPortNumber.h"

#include <cmath>

namespace {

using C = TKCompositionConstants;

// Built at the first call and shared. Each maximum is the last index of its menu, 3 for four
// repeat modes and 12 for thirteen curves, so a new menu item needs a higher maximum.
const TKPortAttributeTables& interpolationInputTables()
{
    using P = TKPatchInterpolation;
    static const TKPortAttributeTables tables{
        TKPortAttributes(P::StartValueInputPortKey, C::TKPortTypeNumber).defaultValue(0.0),
        TKPortAttributes(P::EndValueInputPortKey, C::TKPortTypeNumber).defaultValue(1.0),
        TKPortAttributes(P::DurationInputPortKey, C::TKPortTypeNumber).defaultValue(1.0),
        TKPortAttributes(P::TensionInputPortKey, C::TKPortTypeNumber).defaultValue(0.0).minimum(-1.0).maximum(1.0),
        TKPortAttributes(P::RepeatModeInputPortKey, C::TKPortTypeIndex)
            .defaultValue(0)
            .maximum(3)
            .menuItems({"None", "Loop", "Mirrored Loop", "Mirrored Loop once"}),
        TKPortAttributes(P::InterpolationTypeInputPortKey, C::TKPortTypeIndex)
            .defaultValue(0)
            .maximum(12)
            .menuItems({"Linear", "Quadratic In", "Quadratic Out", "Quadratic In Out", "Cubic In", "Cubic Out",
                        "Cubic In Out", "Exponential In", "Exponential Out", "Exponential In Out", "Sinusodal In",
                        "Sinusodal Out", "Sinusodal In Out"}),
    };
    return tables;
}

const TKPortAttributeTables& interpolationOutputTables()
{
    static const TKPortAttributeTables tables{
        TKPortAttributes(TKPatchInterpolation::ResultOutputPortKey, C::TKPortTypeNumber),
    };
    return tables;
}

} // namespace

void TKPatchInterpolation::setTimeBase(int64_t timeBase)
{
    std::lock_guard lock(graphLock());
    m_timeBase = timeBase;
    notifyChanged(TKPatchProperty::other);
    // Any value other than 0 selects the external mode. The modes are set before generatePorts
    // runs, so that the ports are generated for the new time base.
    if (timeBase != 0) {
        setTimeMode(TKPlugInTimeMode::kTKPlugInTimeModeTimeBase);
        setTimebaseMode(TKPlugInTimebaseMode::kTKPlugInTimebaseModeExternal);
    } else {
        setTimeMode(TKPlugInTimeMode::kTKPlugInTimeModeNone);
        setTimebaseMode(TKPlugInTimebaseMode::kTKPlugInTimebaseModeLocal);
    }
    // The next render looks for the "Time" input again.
    resetCaches();
    generatePorts();
}

// The list is the same for both time bases; the "Time" input of an external one is not part of
// this table.
std::optional<QStringList> TKPatchInterpolation::sortedPropertyInputPortKeys() const
{
    return interpolationInputTables().keys();
}

std::optional<QStringList> TKPatchInterpolation::sortedPropertyOutputPortKeys() const
{
    return interpolationOutputTables().keys();
}

TKDictionaryPtr TKPatchInterpolation::inputPortAttributes(const QString& key) const
{
    return interpolationInputTables().find(key);
}

TKDictionaryPtr TKPatchInterpolation::outputPortAttributes(const QString& key) const
{
    return interpolationOutputTables().find(key);
}

void TKPatchInterpolation::addInputPort(const TKPortPtr& port)
{
    TKPatch::addInputPort(port);
    bindPort(port, StartValueInputPortKey, m_startValueInputPort);
    bindPort(port, EndValueInputPortKey, m_endValueInputPort);
    bindPort(port, DurationInputPortKey, m_durationInputPort);
    bindPort(port, TensionInputPortKey, m_tensionInputPort);
    bindPort(port, RepeatModeInputPortKey, m_repeatModeInputPort);
    bindPort(port, InterpolationTypeInputPortKey, m_interpolationTypeInputPort);
}

void TKPatchInterpolation::addOutputPort(const TKPortPtr& port)
{
    TKPatch::addOutputPort(port);
    bindPort(port, ResultOutputPortKey, m_resultOutputPort);
}

void TKPatchInterpolation::replaceOutputPort(const TKPortPtr& oldPort, const TKPortPtr&)
{
    bindPort(oldPort, ResultOutputPortKey, m_resultOutputPort);
}

void TKPatchInterpolation::setUp(const TKDictionaryPtr& attributes, TKCompositionImporterProtocol& importer)
{
    const QString& key = C::TKCompositionPatchTimebaseKey;
    const TKValue* timebase = attributes ? attributes->find(key) : nullptr;
    // Without a text there is nothing to translate, and the base set-up gets the settings as they
    // came. Past this test attributes cannot be null, since an entry was found in it.
    if (!timebase || !timebase->isString()) {
        TKPatch::setUp(attributes, importer);
        return;
    }
    // An unknown text leaves the timebase mode as it is, as the base set-up does.
    const TKPlugInTimebaseMode mode = TKTimebaseModeFromString(timebase->string()).value_or(timebaseMode());
    // Only an external time base has a "Time" input; a parent one follows the container's time.
    setTimeBase(mode == TKPlugInTimebaseMode::kTKPlugInTimebaseModeExternal ? 1 : 0);
    // The base set-up reads the same key: it is given the mode that the setting stands for.
    const TKDictionaryPtr forBase = attributes->copy();
    // Has to follow setTimeBase, which has just set the mode read here: a stored parent mode
    // reaches the base set-up as local. Writing to the copy leaves the caller's dictionary as it
    // was.
    forBase->insert(key, TKTimebaseModeString(timebaseMode()));
    TKPatch::setUp(forBase, importer);
}

TKDictionaryPtr TKPatchInterpolation::stateDictionary() const
{
    return TKDictionary::make({{TimeBaseKey, m_timeBase}});
}

// Maps the time since the restart to a position within one run of length d, which execute then
// divides by d.
double TKPatchInterpolation::foldedElapsedTime(double elapsed, double d, int64_t repeatMode)
{
    double e = elapsed;
    switch (repeatMode) {
    case None:
        // Limits the time to 0 ... d, so the run stops at its end: with d = 2, an elapsed time of
        // 3 gives 2 and -1 gives 0.
        if (d < e)
            e = d;
        if (e < 0)
            e = 0;
        return e;
    case Loop:
        // With d = 2 an elapsed time of 5 gives 1. At exactly d the result is 0 again, so a full
        // duration already belongs to the next round. fmod keeps the sign of a negative elapsed
        // time.
        return std::fmod(e, d);
    case MirroredLoopOnce:
        // After one way there and back the position stays at 0, the start of the run. Written as a
        // negated comparison, the test also catches a NaN. Up to 2 * d the mode shares the
        // mirrored calculation below.
        if (!(e <= 2.0 * d))
            return 0.0;
        [[fallthrough]];
    case MirroredLoop: {
        // One period is 2 * d long, and its second half runs backwards. With d = 2, an elapsed
        // time of 3 gives r = 3 and the position 4 - 3 = 1, while 5 gives r = 1, which is on the
        // way forward again.
        const double r = std::fmod(e, 2.0 * d);
        return d < r ? 2.0 * d - r : r;
    }
    default:
        // An unknown repeat mode leaves the elapsed time unfolded, so it can run past d.
        return e;
    }
}

bool TKPatchInterpolation::execute(double time, int64_t, const TKFrameArguments&)
{
    const TKPortNumber* startValue = m_startValueInputPort.get();
    const TKPortNumber* endValue = m_endValueInputPort.get();
    const TKPortNumber* duration = m_durationInputPort.get();
    const TKPortNumber* tension = m_tensionInputPort.get();
    const TKPortIndex* repeatMode = m_repeatModeInputPort.get();
    const TKPortIndex* interpolationType = m_interpolationTypeInputPort.get();
    TKPortNumber* result = m_resultOutputPort.get();
    if (!startValue || !endValue || !duration || !tension || !repeatMode || !interpolationType || !result)
        return false;

    // A change in any of the six inputs starts a new run, so editing only the end value also sends
    // the elapsed time back to 0. The start time and the remembered inputs are replaced together,
    // and the calculation below reads just these members.
    if (m_startValue != startValue->getDoubleValue() || m_endValue != endValue->getDoubleValue() ||
        m_duration != duration->getDoubleValue() || m_tension != tension->getDoubleValue() ||
        m_repeatMode != repeatMode->getIntValue() || m_interpolationType != interpolationType->getIntValue()) {
        m_startInterpolationTime = time;
        m_startValue = startValue->getDoubleValue();
        m_endValue = endValue->getDoubleValue();
        m_duration = duration->getDoubleValue();
        m_tension = tension->getDoubleValue();
        m_repeatMode = repeatMode->getIntValue();
        m_interpolationType = interpolationType->getIntValue();
    }

    const double e = foldedElapsedTime(time - m_startInterpolationTime, m_duration, m_repeatMode);
    // A curve number without a matching case falls back to linear.
    const auto curve = TKInterpolationFromRawValue(m_interpolationType).value_or(TKInterpolation::linear);
    // With start 10, end 20, duration 2 and an elapsed time of 0.5, the progress is 0.25, and a
    // linear curve gives 0.25 * 10 + 10 = 12.5. The difference of the end values is taken in
    // double and then narrowed, so the result has float precision although the ports carry
    // doubles.
    const float q = TKInterpolate(float(e / m_duration), curve);
    m_interpolatedValue = q * float(m_endValue - m_startValue) + float(m_startValue);
    return result->setDoubleValue(m_interpolatedValue);
}
