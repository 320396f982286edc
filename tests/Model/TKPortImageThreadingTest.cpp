// The image port's decodes on the worker pool: never on the thread that gives the bytes, landing
// under the graph lock, dropped for a value given meanwhile.

#include "TKPortImageTestSupport.h"
#include "TKDecodeGate.h"
#include "TKTestPrinters.h"

#include "TKMetalImage.h"
#include "TKModelTestPatches.h"
#include "TKPortImage.h"
#include "TKWorkerPool.h"

#include <gtest/gtest.h>

#include <QThreadPool>

#include <functional>
#include <memory>
#include <mutex>
#include <thread>

using namespace tkportimagetest;
using tktest::DecodeGate;
using tktest::eventually;

// Bytes are decoded on the worker pool, never on the thread that gives them: until the image
// lands the port holds none and keeps the bytes; the landing is a change made from outside the
// frame. Bytes given again while they decode start nothing new.
TEST(TKPortImageThreading, BytesDecodeOnTheWorkerPoolAndLandLater)
{
    DecodeGate gate;
    auto port = TKPortImage::make({}, "image");
    const QByteArray bytes = encoded("PNG", 3, 2);
    EXPECT_TRUE(port->setValue(TKValue(bytes)));
    ASSERT_TRUE(gate.reached(1));
    EXPECT_NE(gate.threads().front(), std::this_thread::get_id());
    EXPECT_TRUE(port->isDecoding());
    EXPECT_EQ(port->getImageValue(), nullptr);
    EXPECT_EQ(port->encodedBytes(), std::make_optional(bytes));
    EXPECT_FALSE(port->setValue(TKValue(bytes))) << "the same bytes again";
    port->setValueChangedFromOutsideRenderCycle(false);

    gate.open();
    ASSERT_TRUE(decodeEnded(*port));
    ASSERT_NE(port->getImageValue(), nullptr);
    EXPECT_EQ(port->getImageValue()->width(), 3);
    EXPECT_TRUE(port->valueChangedFromOutsideRenderCycle());
    EXPECT_TRUE(port->isPortNeedsDisplay());
    EXPECT_EQ(gate.threads().size(), 1u) << "one decode for the bytes given twice";
}

// A value given while bytes decode wins: the stale decode never lands. A port that ends while its
// bytes decode is left alone by the decode.
TEST(TKPortImageThreading, AValueGivenMeanwhileDropsTheDecode)
{
    const QByteArray stale = encoded("PNG", 3, 2);
    const QByteArray fresh = encoded("PNG", 5, 4);
    const auto picture = std::make_shared<TKMetalImage>(7, 7);
    QImage platform(6, 1, QImage::Format_RGB32);
    platform.fill(Qt::green);
    struct Row {
        const char* what;
        std::function<void(TKPortImage&)> meanwhile;
        int width; // of the image in the end; 0: none
    };
    const Row rows[] = {
        {"an image value", [&](TKPortImage& port) { port.setValue(TKValue(picture)); }, 7},
        {"other bytes", [&](TKPortImage& port) { port.setValue(TKValue(fresh)); }, 5},
        {"none", [](TKPortImage& port) { port.setValue(TKValue()); }, 0},
        {"a platform image", [&](TKPortImage& port) { port.setImageValue(platform); }, 6},
        {"a decoded image", [&](TKPortImage& port) { port.setDecodedImage(picture); }, 7},
        {"an image set by evaluation", [&](TKPortImage& port) { port.setImage(picture); }, 7},
    };
    // One worker at a time, so that the stale and the fresh decode follow one another on one
    // thread.
    auto oneWorker = std::make_unique<tktest::OneWorkerAtATime>();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        auto port = TKPortImage::make({}, "image");
        {
            DecodeGate gate;
            port->setValue(TKValue(stale));
            ASSERT_TRUE(gate.reached(1));
            row.meanwhile(*port);
            EXPECT_EQ(port->encodedBytes(), row.width == 5 ? std::make_optional(fresh) : std::nullopt);
        }
        ASSERT_TRUE(decodeEnded(*port));
        ASSERT_TRUE(eventually([] { return TKWorkerPool().activeThreadCount() == 0; }, std::chrono::seconds(60)));
        const TKMetalImagePtr image = port->getImageValue();
        EXPECT_EQ(image ? int(image->width()) : 0, row.width);
    }

    oneWorker.reset();

    // The port ends while its bytes decode.
    {
        DecodeGate gate;
        auto port = TKPortImage::make({}, "image");
        port->setValue(TKValue(stale));
        ASSERT_TRUE(gate.reached(1));
        port.reset();
    }
    EXPECT_TRUE(TKWorkerPool().waitForDone(60000));
}

// A port of a patch: the image lands under the patch's graph lock, so never within a frame or an
// edit, and the patch executes again.
TEST(TKPortImageThreading, TheImageLandsUnderTheGraphLock)
{
    auto patch = std::make_shared<TKPatchTestMacro>();
    auto port = TKPortImage::make(patch, "image");
    DecodeGate gate;
    port->setValue(TKValue(encoded("PNG", 3, 2)));
    ASSERT_TRUE(gate.reached(1));
    {
        std::lock_guard graph(patch->graphLock());
        gate.open();
        // The decode ends and waits for the lock; whatever the time it takes, nothing lands here.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_EQ(port->getImageValue(), nullptr);
    }
    ASSERT_TRUE(decodeEnded(*port));
    EXPECT_NE(port->getImageValue(), nullptr);
}
