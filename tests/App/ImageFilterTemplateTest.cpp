/*
 * Creates a document from the image filter template through the application delegate and checks
 * what it contains: two splitters in a row, the first behind the published image input, the second
 * behind the published output, with the application icon as the input's value. The second test
 * saves such a document and reads it back to compare the icon again. Both start from reset
 * settings, need a GPU device, and wait for the icon, which need not be there at once.
 */
#include "App/AppDelegate.h"
#include "App/DocumentController.h"
#include "Document/Document.h"
#include "Editor/UndoManager.h"

#include "TKAppTestSupport.h"
#include "TKEventually.h"

#include "GPU/Device.h"
#include "Patches/Routing/TKPatchSplitter.h"
#include "TKComposition.h"
#include "TKCompositionConstants.h"
#include "TKConnection.h"
#include "TKMetalImage.h"
#include "TKPatch.h"
#include "TKPort.h"
#include "TKPortProxy.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

namespace {

using C = TKCompositionConstants;

// The sub-patch and its port that a published port of the root stands for.
std::pair<TKPatchPtr, TKPortPtr> publishedSource(const TKPortPtr& published)
{
    // A port that is not a proxy yields two null pointers, so the comparisons with the splitters
    // fail instead of dereferencing null.
    const auto proxy = std::dynamic_pointer_cast<TKPortProxy>(published);
    const TKPortPtr port = proxy ? proxy->publishedFromPort() : nullptr;
    return {port ? port->owner() : nullptr, port};
}

TEST(ImageFilterTemplate, TwoImageSplittersBetweenThePublishedImagePorts)
{
    tkapptest::resetSettings();
    if (!gpu::Device::systemDefault())
        GTEST_SKIP() << "no GPU device: " << gpu::Device::lastError();
    // Made before the delegate and so destroyed after it, which keeps the recorder in place for
    // the delegate's whole life.
    tkapptest::ScopedRecordingPresenter presenter;
    AppDelegate delegate;
    ZRDiagnostics::shared().permissions().setGranted(true); // usage events are kept
    delegate.newImageFilterDocument();
    ASSERT_EQ(delegate.documentController().documents().size(), 1u);
    Document* document = delegate.documentController().documents().front();
    const TKCompositionPtr composition = document->composition();
    ASSERT_TRUE(composition);

    EXPECT_EQ(composition->compositionType(), TKComposition::CompositionType::imageFilter);
    const TKArrayPtr protocols = composition->attributes()->value(QStringLiteral("protocols")).array();
    ASSERT_TRUE(protocols);
    EXPECT_EQ(*protocols, TKArray({TKValue(QStringLiteral("com.zarel.teskComposer.protocol.image-filter"))}));

    const TKPatchPtr root = composition->rootPatch();
    ASSERT_EQ(root->subnodes().size(), 2u);
    // The order of the subnodes matters below: index 0 is the input side and index 1 the output
    // side, 300 units to its right.
    const TKPatchPtr first = root->subnodes()[0];
    const TKPatchPtr second = root->subnodes()[1];
    for (const auto& [splitter, position] : {std::pair{first, QPointF(250, 500)}, std::pair{second, QPointF(550, 500)}}) {
        ASSERT_TRUE(std::dynamic_pointer_cast<TKPatchSplitter>(splitter));
        EXPECT_EQ(splitter->position(), position);
        ASSERT_FALSE(splitter->inputPorts().empty());
        EXPECT_EQ(splitter->inputPorts().front()->portType(), C::TKPortTypeImage);
    }

    // Exactly one published input and one published output, each standing for its splitter.
    ASSERT_EQ(root->inputPorts().size(), 1u);
    ASSERT_EQ(root->outputPorts().size(), 1u);
    EXPECT_EQ(root->inputPorts().front()->key(), C::TKCompositionInputImageKey);
    EXPECT_EQ(root->outputPorts().front()->key(), C::TKCompositionOutputImageKey);
    EXPECT_EQ(publishedSource(root->inputPorts().front()).first, first);
    EXPECT_EQ(publishedSource(root->outputPorts().front()).first, second);
    // The published input shows the application icon, once its stored bytes are decoded.
    ASSERT_TRUE(tktest::eventually([&] { return root->inputPorts().front()->getValue().isImage(); }, std::chrono::seconds(120)));
    const TKValue icon = root->inputPorts().front()->getValue();
    const QImage appIcon = AppDelegate::applicationIconImage();
    ASSERT_FALSE(appIcon.isNull());
    ASSERT_TRUE(icon.image());
    // QImage calls images of different formats unequal, so both sides are first brought to the
    // same one.
    EXPECT_EQ(icon.image()->pixels().convertToFormat(QImage::Format_ARGB32_Premultiplied),
              appIcon.convertToFormat(QImage::Format_ARGB32_Premultiplied));

    ASSERT_EQ(root->connections().size(), 1u);
    // Together with the two publications this gives one path: published input, first splitter,
    // second splitter, published output.
    EXPECT_EQ(root->connections().front()->sourcePort(), first->outputPorts().front());
    EXPECT_EQ(root->connections().front()->destinationPort(), second->inputPorts().front());

    // Nothing to undo (an undo would take a splitter away from its publication), yet edited.
    EXPECT_FALSE(document->undoManager()->canUndo());
    EXPECT_TRUE(document->isDocumentEdited());
    EXPECT_TRUE(presenter->errors.empty());

    // Other events may be recorded too, so the whole list is searched for the one name.
    bool reported = false;
    for (const ZRDiagnostics::Event& event : ZRDiagnostics::shared().events())
        reported = reported || event.name == QStringLiteral("imageFilterTemplate.create");
    EXPECT_TRUE(reported);
}

// The icon of the published input survives saving and reading back, pixel for pixel.
TEST(ImageFilterTemplate, TheSavedTemplateReopensWithItsIcon)
{
    tkapptest::resetSettings();
    if (!gpu::Device::systemDefault())
        GTEST_SKIP() << "no GPU device: " << gpu::Device::lastError();
    tkapptest::ScopedRecordingPresenter presenter;
    AppDelegate delegate;
    delegate.newImageFilterDocument();
    ASSERT_EQ(delegate.documentController().documents().size(), 1u);
    Document* document = delegate.documentController().documents().front();
    const QTemporaryDir directory;
    ASSERT_TRUE(directory.isValid());
    const QString path = directory.filePath(QStringLiteral("filter.tkcomposition"));
    QString reason;
    ASSERT_TRUE(document->saveToPath(path, Document::SaveOperation::saveTo, &reason)) << reason.toStdString();

    // A second document object, filled from the file alone while the first one stays open, so the
    // check cannot pass on the first one's in-memory state.
    Document reread;
    ASSERT_TRUE(reread.readFromFile(path, &reason)) << reason.toStdString();
    const TKPatchPtr root = reread.composition()->rootPatch();
    ASSERT_EQ(root->inputPorts().size(), 1u);
    // The icon has to be decoded anew after reading back, so the wait is needed here as well.
    ASSERT_TRUE(tktest::eventually([&] { return root->inputPorts().front()->getValue().isImage(); }, std::chrono::seconds(120)));
    const TKValue icon = root->inputPorts().front()->getValue();
    ASSERT_TRUE(icon.image());
    const QImage appIcon = AppDelegate::applicationIconImage();
    ASSERT_FALSE(appIcon.isNull());
    EXPECT_EQ(icon.image()->pixels().convertToFormat(QImage::Format_ARGB32_Premultiplied),
              appIcon.convertToFormat(QImage::Format_ARGB32_Premultiplied));
    // Covers creating, saving and reading back, since the presenter was set up before all of them.
    EXPECT_TRUE(presenter->errors.empty());
}

} // namespace
