/*
 * Checks how GPUs are classified, listed and compared, and how the device list reacts when one
 * comes or goes. The change test feeds notifications to a manager that starts out empty, then
 * compares its list with what recording delegates received. Its steps build on each other: the
 * removal request needs the two records added before it, and the call counts at the end cover the
 * whole sequence.
 */
#include "TKGPUDeviceList.h"

#include "TKLog.h"
#include "TKRenderingGPUTest.h"

#include <gtest/gtest.h>

class TKGPUDeviceListGPUTest : public TKRenderingGPUTest {};

namespace {

// Keeps every reported record alive along with its event, so a test can compare pointers and state
// after later changes.
class DeviceChangeRecorder : public TKDeviceChangeDelegate {
public:
    void deviceListDidChange(const TKDevicePtr& device, TKDeviceChangeEvent event) override
    {
        calls.emplace_back(device, event);
    }
    std::vector<std::pair<TKDevicePtr, TKDeviceChangeEvent>> calls;
};

} // namespace

TEST(TKGPUDeviceList, KindOfGPU)
{
    struct Case {
        bool removable;
        bool lowPower;
        TKGPUType type;
    };
    // Removable decides first: a removable GPU is external whether or not it is low power, and low
    // power only separates the other two kinds.
    const Case cases[] = {
        {true, true, TKGPUType::external},
        {true, false, TKGPUType::external},
        {false, true, TKGPUType::integrated},
        {false, false, TKGPUType::discrete},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TKDevice::typeFor(c.removable, c.lowPower), c.type) << c.removable << c.lowPower;
}

// The list holds every device found, each printed on a line of its own.
TEST_F(TKGPUDeviceListGPUTest, DeviceListFromTheDevicesFound)
{
    // Capturing starts before the manager exists, so lines printed while it is constructed are
    // caught as well.
    TKPrintCapture capture;
    TKDeviceManager manager;
    const auto all = gpu::Device::allDevices();
    const auto list = manager.deviceList();
    ASSERT_EQ(list.size(), all.size());
    ASSERT_EQ(capture.lines().size(), qsizetype(all.size()));
    for (size_t i = 0; i < list.size(); ++i) {
        EXPECT_EQ(list[i]->interface(), all[i]);
        EXPECT_TRUE(list[i]->isUsable());
        EXPECT_FALSE(list[i]->isUsed());
        EXPECT_EQ(list[i]->type(), TKDevice::typeFor(all[i]->isRemovable(), all[i]->isLowPower()));
        EXPECT_EQ(capture.lines()[qsizetype(i)], list[i]->description() + ".");
        EXPECT_TRUE(capture.lines()[qsizetype(i)].contains(QString::fromStdString(all[i]->name())));
    }
}

// Records are equal by the device's name and location, not by identity.
TEST_F(TKGPUDeviceListGPUTest, DeviceRecordEquality)
{
    EXPECT_TRUE(TKDeviceIsEqual(*device, *device));
    TKDevice a(device), b(device);
    EXPECT_TRUE(a == b);
}

// Added GPUs are appended (also twice), a removal request marks them unusable and keeps them, a
// removal takes every equal record out; each change reaches every delegate with a fresh record.
TEST_F(TKGPUDeviceListGPUTest, DeviceChanges)
{
    TKPrintCapture capture;
    // Starting from an explicit empty list keeps the machine's own GPUs out, so the list holds
    // only what the notifications add.
    TKDeviceManager manager(std::vector<gpu::DevicePtr>{});
    auto recorder = std::make_shared<DeviceChangeRecorder>();
    auto second = std::make_shared<DeviceChangeRecorder>();
    manager.addDelegate(recorder);
    manager.addDelegate(recorder); // once only
    manager.addDelegate(second);

    manager.handleExternalGPUEvents(device, TKDeviceNotification::wasAdded);
    manager.handleExternalGPUEvents(device, TKDeviceNotification::wasAdded);
    auto list = manager.deviceList();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_TRUE(*list[0] == *list[1]);
    ASSERT_EQ(recorder->calls.size(), 2u);
    EXPECT_EQ(second->calls.size(), 2u);
    EXPECT_EQ(recorder->calls[0].second, TKDeviceChangeEvent::added);
    EXPECT_TRUE(*recorder->calls[0].first == *list[0]);
    EXPECT_NE(recorder->calls[0].first, list[0]); // made for the call
    EXPECT_NE(recorder->calls[1].first, list[1]);

    // One request marks both records, because both are equal to the device it names.
    manager.handleExternalGPUEvents(device, TKDeviceNotification::removalRequested);
    list = manager.deviceList();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_FALSE(list[0]->isUsable());
    EXPECT_FALSE(list[1]->isUsable());
    EXPECT_EQ(recorder->calls.back().second, TKDeviceChangeEvent::beingRemoved);
    // The delegate's record is a separate object, so it still reads as usable while the records in
    // the list do not.
    EXPECT_TRUE(recorder->calls.back().first->isUsable());

    manager.removeDelegate(second);
    manager.removeDelegate(std::make_shared<DeviceChangeRecorder>()); // never registered: nothing changes
    manager.handleExternalGPUEvents(device, TKDeviceNotification::wasRemoved);
    EXPECT_TRUE(manager.deviceList().empty());
    // Two additions, one removal request and one removal make 4 calls. The second delegate left
    // before the removal and stays at 3.
    ASSERT_EQ(recorder->calls.size(), 4u);
    EXPECT_EQ(recorder->calls.back().second, TKDeviceChangeEvent::removed);
    EXPECT_EQ(second->calls.size(), 3u);
    EXPECT_TRUE(capture.lines().isEmpty());
}
