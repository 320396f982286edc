#include "TKPatchSystemTime.h"

#include "TKPortAttributes.h"
#include "TKPortNumber.h"

#include <mutex>

TKDictionaryPtr TKPatchSystemTime::outputPortAttributes(const QString& key) const
{
    static const TKDictionaryPtr table = TKPortAttributes(TimeOutputPortKey, TKCompositionConstants::TKPortTypeNumber);
    return key == TimeOutputPortKey ? table : nullptr;
}

void TKPatchSystemTime::addOutputPort(const TKPortPtr& port)
{
    TKPatch::addOutputPort(port);
    bindPort(port, TimeOutputPortKey, m_timeOutputPort);
}

void TKPatchSystemTime::setClock(Clock clock)
{
    std::lock_guard graph(graphLock());
    m_clock = std::move(clock);
}

double TKPatchSystemTime::timeIntervalSinceReferenceDate(std::chrono::system_clock::time_point time)
{
    // The reference date is Unix time 978307200; the difference is taken before the conversion to
    // double, so that no precision is lost to the large Unix count.
    constexpr std::chrono::system_clock::time_point referenceDate{std::chrono::seconds(978307200)};
    return std::chrono::duration<double>(time - referenceDate).count();
}

bool TKPatchSystemTime::execute(double, int64_t, const TKFrameArguments&)
{
    TKPortNumber* output = m_timeOutputPort.get();
    if (!output)
        return false;
    const auto now = m_clock ? m_clock() : std::chrono::system_clock::now();
    return output->setDoubleValue(timeIntervalSinceReferenceDate(now));
}
