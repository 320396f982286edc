#include "Document/Document.h"

#include "App/DocumentController.h"
#include "Editor/PortValueBinding.h"
#include "TKAppTestPatches.h"
#include "TKAppTestSupport.h"
#include "TKLocalFileAccess.h"

#include "GPU/Device.h"

#include <QAbstractButton>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QUrl>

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
