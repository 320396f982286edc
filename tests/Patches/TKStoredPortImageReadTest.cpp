// Image bytes stored in a port state of a composition: read without their decode, decoded on the
// worker pool afterwards, written back as read until their image lands.

#include "TKDecodeGate.h"
#include "TKDocumentRoundTrip.h"
#include "TKImageFileTestSupport.h"

#include "Patches/Render/TKPatchBillboard.h"
#include "TKComposerCore.h"
#include "TKComposition.h"
#include "TKFileReading.h"
#include "TKEventually.h"
#include "TKMetalImage.h"
#include "TKPatchRoot.h"
#include "TKPortImage.h"
#include "TKRecordWriter.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

using namespace tkimagetest;
using tktest::DecodeGate;

namespace {

std::shared_ptr<TKPatchBillboard> billboardIn(const TKPatch& root)
{
    for (const TKPatchPtr& patch : root.subnodes()) {
        if (auto billboard = std::dynamic_pointer_cast<TKPatchBillboard>(patch))
            return billboard;
    }
    return nullptr;
}

TKValue storedValue(const TKPort& port)
{
    return TKRecordWriter().dictionaryRepresentation(port)->value(QStringLiteral("value"));
}

} // namespace

TEST(TKStoredPortImageReadTest, ABillboardsImageDecodesAfterTheRead)
{
    TKComposerCore::shared();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QByteArray png = encodedImage(QSize(5, 3), Qt::red);

    DecodeGate gate;
    const auto composition = TKComposition::make();
    const auto billboard = std::make_shared<TKPatchBillboard>();
    billboard->generatePorts();
    ASSERT_TRUE(composition->rootPatch()->addSubnode(billboard));
    billboard->imageInputPort()->setValue(TKValue(png));
    // Saved while it decodes: the bytes as they came.
    EXPECT_EQ(storedValue(*billboard->imageInputPort()), TKValue(png));

    Document reread;
    ASSERT_NO_FATAL_FAILURE(saveAndReadBack(composition, dir.filePath(QStringLiteral("stored.tkcomposition")), reread));
    ASSERT_TRUE(reread.composition());
    const auto readBillboard = billboardIn(*reread.composition()->rootPatch());
    ASSERT_TRUE(readBillboard);
    const std::shared_ptr<TKPortImage> port = readBillboard->imageInputPort();
    ASSERT_TRUE(port);
    // The read left the bytes to the worker pool: no image yet, the bytes kept and written back.
    EXPECT_EQ(port->getImageValue(), nullptr);
    EXPECT_EQ(port->encodedBytes(), std::make_optional(png));
    EXPECT_EQ(storedValue(*port), TKValue(png));

    gate.open();
    ASSERT_TRUE(tktest::eventually([&] { return port->getImageValue() != nullptr; }, std::chrono::seconds(60)));
    EXPECT_EQ(port->getImageValue()->width(), 5);
    EXPECT_EQ(port->getImageValue()->height(), 3);
    EXPECT_EQ(port->encodedBytes(), std::nullopt);
    const std::vector<std::thread::id> threads = gate.threads();
    EXPECT_EQ(std::count(threads.begin(), threads.end(), std::this_thread::get_id()), 0) << "decoded on the reading thread";
}
