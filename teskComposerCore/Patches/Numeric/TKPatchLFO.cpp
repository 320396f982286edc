/*
 * Computes one sample of a selectable waveform from the time it is given and scales it into the
 * output value. The attribute tables define the ports, and the add methods bind them to the
 * references that execute() reads. execute() hands the plain numbers to the static waveSample(),
 * which works without any port, and then applies amplitude and offset itself. Nothing is carried
 * from call to call, so equal inputs at an equal time give an equal value, also for the random
 * waveform.
 */
#include "TKPatchLFO.h"

#include "TKPortAttributes.h"
#include "TKPortIndex.h"
#include "TKPortNumber.h"

#include <cmath>
#include <numbers>

namespace {

using C = TKCompositionConstants;

const TKPortAttributeTables& lfoInputTables()
{
    // The menu order has to match the Waveform enumeration, because the chosen index goes to
    // waveSample() as it is. A new waveform needs an entry in both and a higher maximum.
    static const TKPortAttributeTables tables{
        TKPortAttributes(TKPatchLFO::TypeInputPortKey, C::TKPortTypeIndex)
            .defaultValue(0)
            .maximum(7)
            .menuItems({"Sin", "Cos", "Triangle", "Square", "Sawtooth Up", "Sawtooth Down", "PWM", "Random"}),
        TKPortAttributes(TKPatchLFO::PeriodInputPortKey, C::TKPortTypeNumber).defaultValue(1.0),
        TKPortAttributes(TKPatchLFO::PhaseInputPortKey, C::TKPortTypeNumber).defaultValue(0.0),
        TKPortAttributes(TKPatchLFO::AmplitudeInputPortKey, C::TKPortTypeNumber).defaultValue(0.5),
        TKPortAttributes(TKPatchLFO::OffsetInputPortKey, C::TKPortTypeNumber).defaultValue(0.5),
        TKPortAttributes(TKPatchLFO::PWMRatioInputPortKey, C::TKPortTypeNumber).defaultValue(0.5).minimum(0.0).maximum(1.0),
    };
    return tables;
}

const TKPortAttributeTables& lfoOutputTables()
{
    static const TKPortAttributeTables tables{
        TKPortAttributes(TKPatchLFO::ValueOutputPortKey, C::TKPortTypeNumber),
    };
    return tables;
}

// Stepped logistic-map value of the random waveform.
double randomSample(double t, double period, double phase)
{
    double s = t + phase;
    if (period != 0.0) {
        // The quotient is truncated to a 64-bit integer; one that is not finite or does not fit
        // leaves s unquantised instead of overflowing.
        const double quotient = s / period;
        // This is 2 to the power 63, one more than the largest 64-bit integer and exact as a
        // double. The comparison is therefore strict.
        constexpr double limit = 9223372036854775808.0;
        // Truncation holds the value for a whole period: with period 1 and phase 0, times 2.0 and
        // 2.7 both give 2.
        if (std::isfinite(quotient) && quotient > -limit && quotient < limit)
            s = static_cast<double>(static_cast<int64_t>(quotient)) * period;
    }
    // The seed is reduced to a fraction of 10000, so a step value of 2 starts the map at 0.0002.
    double r = std::fmod(s + phase, 10000.0);
    r = r / 10000.0;
    // A hundred rounds drive neighbouring seeds far apart, so successive steps look unrelated. A
    // seed from 0 to 1 stays in that range, unlike the other waveforms, which swing around zero. A
    // seed of exactly 0 stays 0.
    for (int i = 0; i < 100; ++i)
        r = r * 4.0 * (1.0 - r);
    return r;
}

} // namespace

std::optional<QStringList> TKPatchLFO::sortedPropertyInputPortKeys() const
{
    return lfoInputTables().keys();
}

std::optional<QStringList> TKPatchLFO::sortedPropertyOutputPortKeys() const
{
    return lfoOutputTables().keys();
}

TKDictionaryPtr TKPatchLFO::inputPortAttributes(const QString& key) const
{
    return lfoInputTables().find(key);
}

TKDictionaryPtr TKPatchLFO::outputPortAttributes(const QString& key) const
{
    return lfoOutputTables().find(key);
}

void TKPatchLFO::addInputPort(const TKPortPtr& port)
{
    TKPatch::addInputPort(port);
    bindPort(port, TypeInputPortKey, m_typeInputPort);
    bindPort(port, PeriodInputPortKey, m_periodInputPort);
    bindPort(port, PhaseInputPortKey, m_phaseInputPort);
    bindPort(port, AmplitudeInputPortKey, m_amplitudeInputPort);
    bindPort(port, OffsetInputPortKey, m_offsetInputPort);
    bindPort(port, PWMRatioInputPortKey, m_pwmRatioInputPort);
}

void TKPatchLFO::addOutputPort(const TKPortPtr& port)
{
    TKPatch::addOutputPort(port);
    bindPort(port, ValueOutputPortKey, m_valueOutputPort);
}

double TKPatchLFO::waveSample(int64_t k, double t, double period, double phase, double pwmRatio)
{
    constexpr double pi = std::numbers::pi;
    if (k == Sin)
        return std::sin((t / period + phase) * pi * 2.0);
    if (k == Cos)
        return std::cos((t / period + phase) * pi * 2.0);
    if (k == Random)
        return randomSample(t, period, phase);

    // Phase counts in periods, not in seconds. At time 2.5 with period 2 and phase 0.25, u is 3.0
    // modulo 2 = 1.0 and f is 0.5, the middle of the cycle.
    const double u = std::fmod(t + phase * period, period);
    const double f = u / period;
    switch (k) {
    case Triangle: {
        // Folds a ramp from 0 to 4 into a triangle that starts at zero like the sine: f = 0.25
        // gives 1, f = 0.5 gives 0, f = 0.75 gives -1, and f = 0.9 gives 3.6, then -1.6, then
        // -0.4.
        double x = f * 4.0;
        if (x > 1.0) {
            x = 2.0 - x;
            if (x < -1.0)
                x = -2.0 - x;
        }
        return x;
    }
    case Square:
        return f < 0.5 ? 1.0 : -1.0;
    case SawtoothUp:
        return f * 2.0 - 1.0;
    case SawtoothDown:
        return 1.0 - f * 2.0;
    case PWM:
        return f < pwmRatio ? 1.0 : -1.0;
    // A type number outside the menu yields the sine.
    default:
        return std::sin((t / period + phase) * pi * 2.0);
    }
}

bool TKPatchLFO::execute(double time, int64_t, const TKFrameArguments&)
{
    const TKPortIndex* type = m_typeInputPort.get();
    const TKPortNumber* period = m_periodInputPort.get();
    const TKPortNumber* phase = m_phaseInputPort.get();
    const TKPortNumber* amplitude = m_amplitudeInputPort.get();
    const TKPortNumber* offset = m_offsetInputPort.get();
    const TKPortNumber* pwmRatio = m_pwmRatioInputPort.get();
    TKPortNumber* value = m_valueOutputPort.get();
    if (!type || !period || !phase || !amplitude || !offset || !pwmRatio || !value)
        return false;
    const double w = waveSample(type->getIntValue(), time, period->getDoubleValue(), phase->getDoubleValue(),
                                pwmRatio->getDoubleValue());
    // With the default amplitude and offset of 0.5, a sample from -1 to 1 becomes a value from 0
    // to 1.
    return value->setValue(TKValue(w * amplitude->getDoubleValue() + offset->getDoubleValue()));
}
