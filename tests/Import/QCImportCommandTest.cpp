#include "App/AppDelegate.h"
#include "App/DocumentController.h"
#include "App/TKAppTestSupport.h"
#include "Definitions/QCImporter.h"
#include "Document/Document.h"
#include "Document/ImportErrorView.h"
#include "QCFixtures.h"

#include "GPU/Device.h"
#include "TKComposition.h"
#include "TKLog.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

bool reported(const QString& eventName)
{
    for (const ZRDiagnostics::Event& event : ZRDiagnostics::shared().events()) {
        if (event.name == eventName)
            return true;
    }
    return false;
}

// The import command with a recording presenter; the sample has a patch of an unknown class.
class QCImportCommandTest : public testing::Test {
protected:
    void SetUp() override
    {
        tkapptest::resetSettings();
        if (!gpu::Device::systemDefault())
            GTEST_SKIP() << "no GPU device: " << gpu::Device::lastError();
        path = dir.filePath(QStringLiteral("Sample.qtz"));
        ASSERT_TRUE(QFile::copy(qcfixtures::fixturePath(QStringLiteral("sample.qtz")), path));
        delegate = std::make_unique<AppDelegate>();
        ZRDiagnostics::shared().permissions().setGranted(true); // usage events are kept
    }

    const std::vector<Document*>& documents() const { return delegate->documentController().documents(); }

    QTemporaryDir dir;
    QString path;
    TKPrintCapture quiet;
    tkapptest::ScopedRecordingPresenter presenter;
    std::unique_ptr<AppDelegate> delegate;
};

TEST_F(QCImportCommandTest, ACancelledChooserOpensNothing)
{
    presenter->fileToOpen = std::nullopt;
    delegate->importQuartzComposition();
    EXPECT_TRUE(documents().empty());
    EXPECT_FALSE(delegate->importFromURL().has_value());
    EXPECT_EQ(presenter->fileChooserTitles, QStringList{QStringLiteral("Choose a QuartzComposer Composition")});
    EXPECT_EQ(presenter->fileChooserExtensions, QStringList{QStringLiteral("qtz")});
    EXPECT_FALSE(reported(QStringLiteral("quartz.import")));
}

TEST_F(QCImportCommandTest, AFileThatCannotBeReadIsReportedAndOpensNothing)
{
    presenter->fileToOpen = dir.filePath(QStringLiteral("Missing.qtz"));
    delegate->importQuartzComposition();
    EXPECT_TRUE(documents().empty());
    EXPECT_EQ(presenter->errors.size(), 1u);
    EXPECT_FALSE(delegate->importFromURL().has_value());
}

TEST_F(QCImportCommandTest, TheImportOpensAnUntitledDocumentWithItsErrorsWindow)
{
    presenter->fileToOpen = path;
    delegate->importQuartzComposition();
    EXPECT_FALSE(delegate->importFromURL().has_value());
    ASSERT_EQ(documents().size(), 1u);
    Document* document = documents().front();
    EXPECT_TRUE(document->filePath().isEmpty());
    ASSERT_TRUE(document->qcImporter());
    ASSERT_FALSE(document->qcImporter()->errors().empty());
    EXPECT_TRUE(reported(QStringLiteral("quartz.import")));

    // The errors window opens by itself once the windows are up.
    ASSERT_TRUE(tkapptest::processUntil([&] { return !document->importErrorsWindow.isNull(); }));
    QWidget* window = document->importErrorsWindow;
    EXPECT_EQ(window->windowTitle(), document->displayName() + QStringLiteral(" - Import Errors"));
    const auto* view = window->findChild<ImportErrorView*>();
    ASSERT_TRUE(view);
    const ImportErrorDictionary shown = view->errors();
    EXPECT_EQ(shown, ImportErrorList(*document->qcImporter()).humanReadableErrorDictionary());

    // Asked again it is raised, not made anew, and keeps its snapshot.
    document->qcImporter()->setErrors({});
    document->showImportErrorsWindow();
    EXPECT_EQ(document->importErrorsWindow.data(), window);
    EXPECT_EQ(window->findChild<ImportErrorView*>()->errors(), shown);

    // Closing the document closes it.
    document->close();
    EXPECT_FALSE(window->isVisible());
}

TEST_F(QCImportCommandTest, TheSameFileThroughOpenGetsNoErrorsWindow)
{
    Document* document = delegate->documentController().openDocument(path);
    ASSERT_TRUE(document);
    EXPECT_FALSE(document->qcImporter());
    tkapptest::endTurns(5);
    EXPECT_TRUE(document->importErrorsWindow.isNull());
    document->showImportErrorsWindow();
    EXPECT_TRUE(document->importErrorsWindow.isNull());
}

} // namespace
