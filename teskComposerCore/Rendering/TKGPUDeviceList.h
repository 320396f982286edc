#pragma once

#include "GPU/Types.h"

#include <QString>

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

// The machine's GPUs with their kinds, and the delegates told when the list changes.
//
// Vulkan tells nothing when a GPU is attached or removed: the list is built from the devices found
// at start, and the changes arrive only through handleExternalGPUEvents() from whoever learns of
// them.

enum class TKGPUType { external, integrated, discrete };

enum class TKDeviceChangeEvent { added, removed, beingRemoved };

// What the platform can say about a GPU.
enum class TKDeviceNotification { wasAdded, removalRequested, wasRemoved };

// Two devices describe the same GPU when their names and location numbers are equal (neither
// object identity nor registry identifiers are compared).
bool TKDeviceIsEqual(const gpu::Device& a, const gpu::Device& b);

// One GPU of the list.
class TKDevice {
public:
    // external when removable, else integrated when low-power, else discrete.
    explicit TKDevice(gpu::DevicePtr device);
    static TKGPUType typeFor(bool isRemovable, bool isLowPower);

    const gpu::DevicePtr& interface() const { return m_interface; }
    TKGPUType type() const { return m_type; }
    // False once the GPU was asked to be removed or was removed.
    bool isUsable() const { return m_isUsable.load(); }
    void setIsUsable(bool usable) { m_isUsable.store(usable); }
    // Nothing changes it.
    bool isUsed() const { return m_isUsed.load(); }
    void setIsUsed(bool used) { m_isUsed.store(used); }

    // The GPU's name and kind, for the console.
    QString description() const;

    // Equal when the devices are equal (TKDeviceIsEqual).
    friend bool operator==(const TKDevice& a, const TKDevice& b);

private:
    gpu::DevicePtr m_interface;
    std::atomic<bool> m_isUsable{true};
    std::atomic<bool> m_isUsed{false};
    TKGPUType m_type = TKGPUType::discrete;
};

using TKDevicePtr = std::shared_ptr<TKDevice>;

// Told of every change of a device list, with a record made for the call.
class TKDeviceChangeDelegate {
public:
    virtual ~TKDeviceChangeDelegate() = default;
    virtual void deviceListDidChange(const TKDevicePtr& device, TKDeviceChangeEvent event) = 0;
};

// The list of GPUs. Thread-safe; delegates are called on the thread that reports the change,
// outside the list's lock.
class TKDeviceManager {
public:
    // Builds the list from every device found (printing one line per device).
    TKDeviceManager();
    // A list of the given devices, in order (printing one line per device).
    explicit TKDeviceManager(const std::vector<gpu::DevicePtr>& devices);
    TKDeviceManager(const TKDeviceManager&) = delete;
    TKDeviceManager& operator=(const TKDeviceManager&) = delete;

    // The records, in the order found and then added.
    std::vector<TKDevicePtr> deviceList() const;

    // Registers the delegate unless that object is registered already (held strongly).
    void addDelegate(const std::shared_ptr<TKDeviceChangeDelegate>& delegate);
    // Removes every registration of that object.
    void removeDelegate(const std::shared_ptr<TKDeviceChangeDelegate>& delegate);

    // Applies a change of a GPU to the list and tells the delegates:
    // wasAdded appends a record (also when an equal one is there) and reports added;
    // removalRequested marks the equal records unusable, keeps them, and reports beingRemoved;
    // wasRemoved marks them unusable, removes every record equal to them, and reports removed.
    void handleExternalGPUEvents(const gpu::DevicePtr& device, TKDeviceNotification notification);

private:
    void commonInt(const std::vector<gpu::DevicePtr>& devices);

    mutable std::mutex m_mutex;
    std::vector<TKDevicePtr> m_deviceList;
    std::vector<std::shared_ptr<TKDeviceChangeDelegate>> m_deviceDelegates;
};
