#include "TKPatchRandom.h"

#include "TKCompositionImporterProtocol.h"
#include "TKMatrix.h"
#include "TKPortAttributes.h"
#include "TKPortNumber.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

namespace {

using C = TKCompositionConstants;

// Steps added one by one as playing adds them; a longer catch-up is made in one go.
constexpr int kSteppedIntervals = 1000;

const TKPortAttributeTables& randomInputTables()
{
    static const TKPortAttributeTables tables{
        TKPortAttributes(TKPatchRandom::MinInputPortKey, C::TKPortTypeNumber).defaultValue(0),
        TKPortAttributes(TKPatchRandom::MaxInputPortKey, C::TKPortTypeNumber).defaultValue(1),
    };
    return tables;
}

const TKPortAttributeTables& randomOutputTables()
{
    static const TKPortAttributeTables tables{
        TKPortAttributes(TKPatchRandom::ValueOutputPortKey, C::TKPortTypeNumber),
    };
    return tables;
}

} // namespace

void TKPatchRandom::setVariability(double variability)
{
    std::lock_guard lock(graphLock());
    m_variability = variability;
    notifyChanged(TKPatchProperty::other);
}

void TKPatchRandom::setRandomSource(RandomSource source)
{
    std::lock_guard lock(graphLock());
    m_randomSource = std::move(source);
}

double TKPatchRandom::systemUniform(double low, double high)
{
    thread_local std::mt19937_64 engine = [] {
        std::random_device device;
        std::seed_seq seed{device(), device(), device(), device()};
        return std::mt19937_64(seed);
    }();
    // The distribution's range is half open: its end one step above high closes it.
    double end = std::nextafter(high, std::numeric_limits<double>::infinity());
    if (!std::isfinite(end - low))
        end = high;
    std::uniform_real_distribution<double> distribution(low, end);
    return std::min(distribution(engine), high);
}

std::optional<QStringList> TKPatchRandom::sortedPropertyInputPortKeys() const
{
    return randomInputTables().keys();
}

std::optional<QStringList> TKPatchRandom::sortedPropertyOutputPortKeys() const
{
    return randomOutputTables().keys();
}

TKDictionaryPtr TKPatchRandom::inputPortAttributes(const QString& key) const
{
    return randomInputTables().find(key);
}

TKDictionaryPtr TKPatchRandom::outputPortAttributes(const QString& key) const
{
    return randomOutputTables().find(key);
}

void TKPatchRandom::addInputPort(const TKPortPtr& port)
{
    TKPatch::addInputPort(port);
    bindPort(port, MinInputPortKey, m_minInputPort);
    bindPort(port, MaxInputPortKey, m_maxInputPort);
}

void TKPatchRandom::addOutputPort(const TKPortPtr& port)
{
    TKPatch::addOutputPort(port);
    bindPort(port, ValueOutputPortKey, m_valueOutputPort);
}

void TKPatchRandom::setUp(const TKDictionaryPtr& attributes, TKCompositionImporterProtocol& importer)
{
    const TKValue* variability = attributes ? attributes->find(VariabilityKey) : nullptr;
    if (variability && variability->isNumber())
        setVariability(variability->toDouble());
    else
        importer.reportError(TKImportErrorType::missingIvar,
                             QStringLiteral("Can't find Ivar 'variability' for Random patch."));
    TKPatch::setUp(attributes, importer);
}

TKDictionaryPtr TKPatchRandom::stateDictionary() const
{
    return TKDictionary::make({{VariabilityKey, m_variability}});
}

double TKPatchRandom::firstStepReaching(double from, double t, double interval)
{
    double next = from;
    for (int k = 0; k < kSteppedIntervals && next < t; ++k)
        next += interval;
    if (next < t) {
        // A jump in time, or a time so large that an interval no longer moves it: the whole
        // number of intervals left at once.
        next += std::ceil((t - next) / interval) * interval;
        if (!(next >= t))
            next = t; // rounded short
    }
    return next;
}

double TKPatchRandom::draw(double min, double max) const
{
    if (!std::isfinite(min) || !std::isfinite(max) || !std::isfinite(max - min))
        return min;
    const double low = std::min(min, max);
    const double high = std::max(min, max);
    return m_randomSource ? m_randomSource(low, high) : systemUniform(low, high);
}

bool TKPatchRandom::execute(double time, int64_t, const TKFrameArguments&)
{
    const TKPortNumber* minPort = m_minInputPort.get();
    const TKPortNumber* maxPort = m_maxInputPort.get();
    TKPortNumber* value = m_valueOutputPort.get();
    if (!minPort || !maxPort || !value)
        return false;
    const double min = minPort->getDoubleValue();
    const double max = maxPort->getDoubleValue();

    // Frames per target: 60 times the interval in seconds.
    const double d = 1.0 / ((m_variability * 100.0 + 12.0) / 1000.0) - 14.0;
    if (!(m_variability > 0.0 && d > 1.0))
        return value->setDoubleValue(draw(min, max));

    // A time that is no number or infinite would leave the segments nowhere: it holds the output.
    if (!std::isfinite(time))
        return false;
    if (m_oldVariability != m_variability || m_targetTime <= time) {
        if (m_targetTime == 0.0)
            m_targetTime = time;
        m_startTime = m_targetTime;
        m_targetTime = firstStepReaching(m_targetTime, time, d / 60.0);
        m_startValue = m_targetValue;
        m_targetValue = draw(min, max);
        m_oldVariability = m_variability;
    }
    float s = smoothStep(float(m_startTime), float(m_targetTime), float(time));
    // Zero over zero: the time is on both ends of the segment (at the start, or where single
    // precision cannot tell them apart), so the segment is over.
    if (std::isnan(s))
        s = 1.0f;
    return value->setDoubleValue(m_startValue + double(s) * (m_targetValue - m_startValue));
}
