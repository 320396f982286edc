/*
 * Decodes image bytes on the calling thread through TKFileReading, after an optional delay and an
 * optional hook that let tests hold a decode up. The hook sits in one process-wide slot guarded by
 * a mutex.
 */
#include "TKBackgroundDecode.h"

#include "TKFileReading.h"

#include <QtGlobal>

#include <chrono>
#include <mutex>
#include <thread>

namespace {

std::mutex& hookLock()
{
    static std::mutex lock;
    return lock;
}

std::function<void()>& beforeDecodeHook()
{
    static std::function<void()> hook;
    return hook;
}

} // namespace

namespace TKBackgroundDecode {

std::optional<QImage> decode(const QByteArray& bytes, int maximumSide, QString* error)
{
    // Read once, at the first decode; later changes of the variable have no effect.
    static const int testSeconds = qEnvironmentVariableIntValue("TK_TEST_IMAGE_DECODE_SECONDS");
    if (testSeconds > 0)
        std::this_thread::sleep_for(std::chrono::seconds(testSeconds));
    std::function<void()> hook;
    {
        // Copied under the lock but run after its release, so a blocking hook doesn't stall
        // setBeforeDecodeForTesting.
        std::lock_guard lock(hookLock());
        hook = beforeDecodeHook();
    }
    if (hook)
        hook();
    return TKFileReading::decodeImage(bytes, maximumSide, error);
}

void setBeforeDecodeForTesting(std::function<void()> hook)
{
    std::lock_guard lock(hookLock());
    beforeDecodeHook() = std::move(hook);
}

} // namespace TKBackgroundDecode
