// The decoder's threads: a decode past its time is abandoned and its charge freed when it ends;
// decodes on many threads at once share the budget and never hold past it.

#include "TKFileReading.h"
#include "TKImageDecoding.h"

#include "TKEventually.h"

#include <QBuffer>
#include <QImage>

#include <atomic>
#include <future>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

QByteArray decodingPngOf(QSize size)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(QColor(200, 40, 10));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    EXPECT_TRUE(image.save(&buffer, "PNG"));
    return bytes;
}

// The hook of decodes, none again at the scope's end.
struct HeldDecodeScope {
    ~HeldDecodeScope() { TKImageDecoding::setDecodeStartHookForTesting({}); }
};

// The budget as it was, back at the scope's end.
struct SharedBudgetScope {
    const qint64 saved = TKImageDecoding::pixelBudget();
    ~SharedBudgetScope() { TKImageDecoding::setPixelBudget(saved); }
};

} // namespace

// A decode still running at the time limit is abandoned: the caller gets the error then; the
// decode's result is dropped and its charge freed once it ends. A stop ends the wait too.
TEST(TKImageDecodingThreading, DecodePastTheTimeLimitIsAbandoned)
{
    EXPECT_EQ(TKImageDecoding::timeLimitErrorText(TKImageDecoding::kDefaultTimeLimitMilliseconds),
              QStringLiteral("Decoding the image took longer than 10 seconds."));
    HeldDecodeScope hookScope;
    const qint64 start = TKImageDecoding::pixelBytesHeld();
    std::promise<void> release;
    std::shared_future<void> gate = release.get_future().share();
    TKImageDecoding::setDecodeStartHookForTesting([gate] { gate.wait(); });
    const QByteArray png = decodingPngOf(QSize(64, 32));

    TKImageDecoding::Options bounded;
    bounded.timeLimitMilliseconds = 300;
    const TKImageDecoding::Result late = TKImageDecoding::decode(png, bounded);
    EXPECT_EQ(late.outcome, TKImageDecoding::Result::Outcome::timedOut);
    EXPECT_FALSE(late.image);
    EXPECT_EQ(late.error, QStringLiteral("Decoding the image took longer than 0.3 seconds."));

    TKImageDecoding::Options stopped;
    stopped.stop = [] { return true; };
    const TKImageDecoding::Result ended = TKImageDecoding::decode(png, stopped);
    EXPECT_EQ(ended.outcome, TKImageDecoding::Result::Outcome::stopped);
    EXPECT_FALSE(ended.image);

    release.set_value();
    EXPECT_TRUE(tktest::eventually([&] { return TKImageDecoding::pixelBytesHeld() == start; }));
    TKImageDecoding::setDecodeStartHookForTesting({});
    // Nothing of the abandoned decodes is left: the next decode is charged alone.
    const std::optional<QImage> image = TKFileReading::decodeImage(png);
    ASSERT_TRUE(image);
    EXPECT_EQ(TKImageDecoding::pixelBytesHeld(), start + 64 * 32 * 4);
}

// Eight threads decode and keep images at once under a budget of five: the charges never pass
// it, every refusal names the budget, and all is freed once the images go.
TEST(TKImageDecodingThreading, ManyThreadsShareTheBudget)
{
    SharedBudgetScope budgetScope;
    const qint64 start = TKImageDecoding::pixelBytesHeld();
    const QByteArray png = decodingPngOf(QSize(64, 32));
    const qint64 one = 64 * 32 * 4;
    TKImageDecoding::setPixelBudget(start + 5 * one);
    std::atomic<bool> overBudget{false};
    std::atomic<bool> otherError{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            std::vector<QImage> kept;
            for (int round = 0; round < 20; ++round) {
                QString error;
                std::optional<QImage> image = TKFileReading::decodeImage(png, 0, &error);
                if (TKImageDecoding::pixelBytesHeld() > start + 5 * one)
                    overBudget = true;
                if (image)
                    kept.push_back(std::move(*image));
                else if (!error.contains(QStringLiteral("the images of this process already hold")))
                    otherError = true;
                if (kept.size() > 1)
                    kept.erase(kept.begin());
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_FALSE(overBudget);
    EXPECT_FALSE(otherError);
    EXPECT_EQ(TKImageDecoding::pixelBytesHeld(), start);
}
