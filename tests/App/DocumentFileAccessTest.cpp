#include "Document/Document.h"

#include "App/DocumentController.h"
#include "Editor/PortValueBinding.h"
#include "TKAppTestPatches.h"
#include "TKAppTestSupport.h"
#include "TKLocalFileAccess.h"

#include "Patches/Data/TKDataLoader.h"
#include "Patches/Data/TKPatchJSONImporter.h"
#include "TKStructure.h"

#include "GPU/Device.h"

#include <QAbstractButton>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <QWindow>

#include <gtest/gtest.h>

using namespace tkapptest;

namespace {

class DocumentFileAccessTest : public testing::Test {
protected:
    void SetUp() override
    {
        resetSettings();
        TKLocalFileAccess::shared().reset();
    }
    void TearDown() override { TKLocalFileAccess::shared().reset(); }
    QTemporaryDir dir;
};

} // namespace

// A patch's request shows in the viewer with an Allow button, which grants the file's folder.
TEST_F(DocumentFileAccessTest, AllowGrantsTheRequestedFolder)
{
    registerTestPatches();
    if (!gpu::Device::systemDefault())
        GTEST_SKIP() << "no GPU device: " << gpu::Device::lastError();
    ScopedRecordingPresenter presenter;
    DocumentController controller;
    Document* document = controller.newDocument();
    ASSERT_TRUE(document);
    const QString wanted = dir.filePath(QStringLiteral("data/feed.json"));
    QDir(dir.path()).mkdir(QStringLiteral("data"));

    TKLocalFileAccess::shared().requestAccess(wanted);
    QCoreApplication::processEvents();
    EXPECT_EQ(document->fileAccessRequest(), TKLocalFileAccess::resolvedPath(wanted));
    const auto allowButton = [&] {
        return document->renderingWindow() ? document->renderingWindow()->findChild<QAbstractButton*>(QStringLiteral("fileAccessAllow"))
                                           : nullptr;
    };
    ASSERT_TRUE(allowButton());
    EXPECT_FALSE(TKLocalFileAccess::shared().isGranted(wanted));

    allowButton()->click();
    EXPECT_TRUE(TKLocalFileAccess::shared().isGranted(wanted));
    EXPECT_TRUE(TKLocalFileAccess::shared().isGranted(dir.filePath(QStringLiteral("data/other.json"))));
    EXPECT_FALSE(TKLocalFileAccess::shared().isGranted(dir.filePath(QStringLiteral("elsewhere.json"))));
    EXPECT_TRUE(document->fileAccessRequest().isEmpty());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(allowButton());
}

// Paths and file URLs typed into a string input are granted; other text grants nothing outside
// the working directory.
TEST_F(DocumentFileAccessTest, TypedPathsAreGranted)
{
    const QString file = dir.filePath(QStringLiteral("typed.json"));
    const QString viaURL = dir.filePath(QStringLiteral("url.json"));
    PortValueBinding::grantTypedPath(file);
    PortValueBinding::grantTypedPath(QUrl::fromLocalFile(viaURL).toString());
    PortValueBinding::grantTypedPath(QStringLiteral("http://127.0.0.1/") + dir.filePath(QStringLiteral("web.json")));
    EXPECT_TRUE(TKLocalFileAccess::shared().isGranted(file));
    EXPECT_TRUE(TKLocalFileAccess::shared().isGranted(viaURL));
    EXPECT_FALSE(TKLocalFileAccess::shared().isGranted(dir.filePath(QStringLiteral("other.json"))));
    EXPECT_FALSE(TKLocalFileAccess::shared().isGranted(dir.filePath(QStringLiteral("web.json"))));
}

// Under Xvfb: an importer asks to read a file; the notice's Allow button on the document's viewer,
// clicked with the pointer, grants the folder and the importer then loads the file.
TEST_F(DocumentFileAccessTest, OnScreenAllowLetsTheImporterLoad)
{
    if (QGuiApplication::platformName() != QStringLiteral("xcb"))
        GTEST_SKIP() << "needs a display (runs under Xvfb)";
    registerTestPatches();
    if (!gpu::Device::systemDefault())
        GTEST_SKIP() << "no GPU device: " << gpu::Device::lastError();
    ScopedRecordingPresenter presenter;
    DocumentController controller;
    Document* document = controller.newDocument();
    ASSERT_TRUE(document);
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("data")));
    const QString wanted = dir.filePath(QStringLiteral("data/feed.json"));
    {
        QFile file(wanted);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(R"({"feed": [1, 2, 3]})");
    }
    QWidget* viewer = document->renderingWindow();
    ASSERT_TRUE(viewer);
    ASSERT_TRUE(processUntil([&] { return viewer->isVisible() && viewer->windowHandle() && viewer->windowHandle()->isExposed(); }));

    // The importer is refused and asks; the viewer shows the notice.
    auto importer = std::make_shared<TKPatchJSONImporter>();
    importer->generatePorts();
    importer->setValueForInputKey(TKValue(wanted), TKImporterPorts::LocationKey);
    importer->setValueForInputKey(TKValue(true), TKImporterPorts::UpdateSignalKey);
    importer->execute(0, 0, nullptr);
    EXPECT_TRUE(importer->getValueForOutputKey(TKImporterPorts::ErrorKey).toString().startsWith(
        QStringLiteral("Reading local files needs your permission: ")));
    const auto allowButton = [&] { return viewer->findChild<QAbstractButton*>(QStringLiteral("fileAccessAllow")); };
    ASSERT_TRUE(processUntil([&] { return allowButton() && allowButton()->isVisible(); }));
    endTurns(10);
    EXPECT_FALSE(TKLocalFileAccess::shared().isGranted(wanted));

    // The pointer goes down and up over the button's middle, through the viewer's window.
    QAbstractButton* allow = allowButton();
    QWidget* top = allow->window();
    QTest::mouseClick(top->windowHandle(), Qt::LeftButton, {}, allow->mapTo(top, allow->rect().center()));
    EXPECT_TRUE(TKLocalFileAccess::shared().isGranted(wanted));
    EXPECT_TRUE(document->fileAccessRequest().isEmpty());

    // The next execution loads the file.
    importer->execute(1, 0, nullptr);
    EXPECT_TRUE(importer->getValueForOutputKey(TKImporterPorts::DoneSignalKey).toBool());
    EXPECT_TRUE(importer->getValueForOutputKey(TKImporterPorts::ErrorKey).toString().isEmpty());
    const TKStructurePtr structure = importer->getValueForOutputKey(TKPatchJSONImporter::ParsedFileOutputPortKey).structure();
    ASSERT_TRUE(structure && structure->structureDictionary());
    EXPECT_TRUE(structure->structureDictionary()->contains(QStringLiteral("feed")));
    ASSERT_TRUE(controller.closeDocument(document));
}
