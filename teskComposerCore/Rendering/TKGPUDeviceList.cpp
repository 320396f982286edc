/*
 * Keeps a mutex-guarded list of GPU records and tells registered delegates when a GPU arrives, is
 * asked to leave or is gone. Both constructors fill the list through commonInt(), and later
 * changes come in through handleExternalGPUEvents(). That method edits the list under the lock,
 * copies the delegates, and calls them once the lock is released. Records are matched by name and
 * location number, so a notification may carry another device object than the stored one.
 */
#include "TKGPUDeviceList.h"

#include "TKLog.h"

#include "GPU/Device.h"

#include <algorithm>

bool TKDeviceIsEqual(const gpu::Device& a, const gpu::Device& b)
{
    return a.name() == b.name() && a.locationNumber() == b.locationNumber();
}

// m_type is computed from m_interface, not from the moved-from parameter, which relies on
// m_interface being declared first in the class. The device must not be null, as it is
// dereferenced here.
TKDevice::TKDevice(gpu::DevicePtr device)
    : m_interface(std::move(device))
    , m_type(typeFor(m_interface->isRemovable(), m_interface->isLowPower()))
{
}

TKGPUType TKDevice::typeFor(bool isRemovable, bool isLowPower)
{
    // Tested first, so a GPU that is both removable and low-power counts as external.
    if (isRemovable)
        return TKGPUType::external;
    if (isLowPower)
        return TKGPUType::integrated;
    return TKGPUType::discrete;
}

QString TKDevice::description() const
{
    const char* kind = m_type == TKGPUType::external     ? "external"
                       : m_type == TKGPUType::integrated ? "integrated"
                                                         : "discrete";
    return QStringLiteral("TKDevice(%1, %2)").arg(QString::fromStdString(m_interface->name()), QLatin1String(kind));
}

bool operator==(const TKDevice& a, const TKDevice& b)
{
    return TKDeviceIsEqual(*a.m_interface, *b.m_interface);
}

TKDeviceManager::TKDeviceManager()
{
    commonInt(gpu::Device::allDevices());
}

TKDeviceManager::TKDeviceManager(const std::vector<gpu::DevicePtr>& devices)
{
    commonInt(devices);
}

void TKDeviceManager::commonInt(const std::vector<gpu::DevicePtr>& devices)
{
    // Null devices are skipped because TKDevice dereferences its device. No lock is taken, since
    // this runs only from the constructors.
    for (const gpu::DevicePtr& device : devices)
        if (device)
            m_deviceList.push_back(std::make_shared<TKDevice>(device));
    for (const TKDevicePtr& record : m_deviceList)
        TKPrintLine(record->description() + QLatin1Char('.'));
}

std::vector<TKDevicePtr> TKDeviceManager::deviceList() const
{
    // The caller gets a copy of the vector but shares the records, so a later setIsUsable(false)
    // shows in lists handed out earlier.
    std::lock_guard lock(m_mutex);
    return m_deviceList;
}

void TKDeviceManager::addDelegate(const std::shared_ptr<TKDeviceChangeDelegate>& delegate)
{
    if (!delegate)
        return;
    std::lock_guard lock(m_mutex);
    if (std::find(m_deviceDelegates.begin(), m_deviceDelegates.end(), delegate) == m_deviceDelegates.end())
        m_deviceDelegates.push_back(delegate);
}

void TKDeviceManager::removeDelegate(const std::shared_ptr<TKDeviceChangeDelegate>& delegate)
{
    std::lock_guard lock(m_mutex);
    std::erase(m_deviceDelegates, delegate);
}

void TKDeviceManager::handleExternalGPUEvents(const gpu::DevicePtr& device, TKDeviceNotification notification)
{
    if (!device)
        return;
    TKDeviceChangeEvent event = TKDeviceChangeEvent::added;
    std::vector<std::shared_ptr<TKDeviceChangeDelegate>> delegates;
    {
        std::lock_guard lock(m_mutex);
        std::vector<TKDevicePtr> matching;
        // Collected before the switch, so a record appended by wasAdded is not among them.
        for (const TKDevicePtr& record : m_deviceList)
            if (TKDeviceIsEqual(*record->interface(), *device))
                matching.push_back(record);
        switch (notification) {
        case TKDeviceNotification::wasAdded:
            m_deviceList.push_back(std::make_shared<TKDevice>(device));
            event = TKDeviceChangeEvent::added;
            break;
        case TKDeviceNotification::removalRequested:
            for (const TKDevicePtr& record : matching)
                record->setIsUsable(false);
            event = TKDeviceChangeEvent::beingRemoved;
            break;
        case TKDeviceNotification::wasRemoved:
            for (const TKDevicePtr& record : matching) {
                record->setIsUsable(false);
                // With two equal records the first pass erases both from the list. The second
                // still marks its record unusable, as matching keeps it alive.
                std::erase_if(m_deviceList, [&](const TKDevicePtr& other) { return *other == *record; });
            }
            event = TKDeviceChangeEvent::removed;
            break;
        }
        // Copied so that a delegate can call back into the manager without deadlocking on the
        // non-recursive mutex. A delegate removed in the meantime may still get this call.
        delegates = m_deviceDelegates;
    }
    for (const auto& delegate : delegates)
        delegate->deviceListDidChange(std::make_shared<TKDevice>(device), event);
}
