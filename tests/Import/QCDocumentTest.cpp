/*
 * Checks that a Quartz Composer file can be opened, played and edited while its bytes on disk stay
 * as they were. The fixture puts a private copy of sample.qtz in a temporary directory and keeps
 * its bytes in original, which the tests compare with the copy after steps that might write. One
 * test drives a Document directly, one shows that the extension decides which reader runs, and the
 * last goes through DocumentController. The order in the last test matters, since later checks
 * rest on the state that the edit, the autosave and the declined save left.
 */
#include "Document/Document.h"

#include "App/DocumentController.h"
#include "App/TKAppTestSupport.h"
#include "Document/AutosaveFile.h"
#include "QCFixtures.h"

#include "Patches/Numeric/TKPatchLFO.h"
#include "TKComposition.h"
#include "TKCompositionConstants.h"
#include "TKLog.h"
#include "TKNativeImporter.h"
#include "TKPatchGeneric.h"
#include "Patches/Render/TKPatchMacro.h"
#include "TKView.h"

#include "GPU/Device.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using C = TKCompositionConstants;

namespace {

// An unreadable file and an empty one both give an empty array, so equal contents prove something
// only once one side is known not to be empty. SetUp makes sure of that for original.
QByteArray contents(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

class QCDocumentTest : public testing::Test {
protected:
    void SetUp() override
    {
        tkapptest::resetSettings();
        path = dir.filePath(QStringLiteral("Sample.qtz"));
        ASSERT_TRUE(QFile::copy(qcfixtures::fixturePath(QStringLiteral("sample.qtz")), path));
        // QFile::copy carries the permissions over, so a read-only fixture would give a read-only
        // copy. With the copy writable, a refused save comes from the document and not from the
        // file system.
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
        original = contents(path);
        ASSERT_FALSE(original.isEmpty());
    }

    QTemporaryDir dir;
    QString path;
    QByteArray original;
    TKPrintCapture quiet;
};

TEST_F(QCDocumentTest, AQuartzComposerFileIsTranslatedAndOnlyRead)
{
    Document document;
    QString reason;
    ASSERT_TRUE(document.readFromFile(path, &reason)) << reason.toStdString();
    EXPECT_EQ(document.displayName(), QStringLiteral("Sample"));
    EXPECT_FALSE(document.savesToItsFile());
    EXPECT_TRUE(std::dynamic_pointer_cast<TKPatchMacro>(document.composition()->rootPatch()->subnodeForId(QStringLiteral("Macro_1"))));

    // Neither a save nor an autosave writes it.
    EXPECT_FALSE(document.saveToPath(path, Document::SaveOperation::save, &reason));
    EXPECT_FALSE(reason.isEmpty());
    EXPECT_FALSE(document.saveToPath(path, Document::SaveOperation::autosave, nullptr));
    EXPECT_EQ(contents(path), original);
    EXPECT_EQ(document.filePath(), QFileInfo(path).absoluteFilePath());
}

TEST_F(QCDocumentTest, OnlyTheExactExtensionIsImported)
{
    const QString upper = dir.filePath(QStringLiteral("Upper.QTZ"));
    ASSERT_TRUE(QFile::copy(path, upper));
    Document document;
    ASSERT_TRUE(document.readFromFile(upper, nullptr));
    // The native reader knows no Quartz Composer class: placeholders throughout.
    EXPECT_TRUE(std::dynamic_pointer_cast<TKPatchGeneric>(document.composition()->rootPatch()->subnodeForId(QStringLiteral("Macro_1"))));
    // The same bytes read natively make a document that saves in place, unlike the .qtz.
    EXPECT_TRUE(document.savesToItsFile());
}

// The application opens the file and plays it; edits autosave beside the other untitled work, and
// Save asks for a new composition file. The Quartz Composer file keeps its bytes throughout.
TEST_F(QCDocumentTest, OpensPlaysAndSavesAsANewFile)
{
    // Without a device no frame would come, and the wait below would fail.
    if (!gpu::Device::systemDefault())
        GTEST_SKIP() << "no GPU device: " << gpu::Device::lastError();
    tkapptest::ScopedRecordingPresenter presenter;
    DocumentController controller;
    Document* document = controller.openDocument(path);
    ASSERT_TRUE(document);
    EXPECT_TRUE(presenter->errors.empty());
    TKView* view = document->view();
    ASSERT_TRUE(view);
    ASSERT_TRUE(tkapptest::processUntil([&] { return view->isRendering() && !view->lastFrameImage().isNull(); }));

    // An edit: the wave generator's period.
    const auto wave = [](const TKCompositionPtr& composition) {
        // Walks the keys from the root to the wave generator and gives null once one is missing,
        // so it serves both the open document and the composition read back after the save.
        TKPatchPtr patch = composition ? composition->rootPatch() : nullptr;
        for (const char* id : {"Macro_1", "Macro_2", "LFO_1"})
            patch = patch ? patch->subnodeForId(QString::fromUtf8(id)) : nullptr;
        return patch;
    };
    const TKPatchPtr edited = wave(document->composition());
    ASSERT_TRUE(edited);
    ASSERT_TRUE(document->setValueForInputPort(edited->getPortForInputKey(TKPatchLFO::PeriodInputPortKey), TKValue(4.0)));
    QString reason;
    ASSERT_TRUE(document->autosave(&reason)) << reason.toStdString();
    // The autosave goes to the shared autosave directory, and the document still counts as edited.
    EXPECT_TRUE(document->autosavePath().startsWith(AutosaveFile::directory()));
    EXPECT_TRUE(document->isDocumentEdited());
    EXPECT_EQ(contents(path), original);

    // Save asks where; declining writes nothing.
    presenter->savePath = std::nullopt;
    EXPECT_FALSE(controller.saveDocument(document));
    EXPECT_EQ(contents(path), original);

    const QString native = dir.filePath(QStringLiteral("Sample.tkcomposition"));
    presenter->savePath = native;
    ASSERT_TRUE(controller.saveDocument(document));
    EXPECT_TRUE(presenter->errors.empty());
    // Saving under a new path moves the document there, so it now saves in place and its autosave
    // path is empty.
    EXPECT_EQ(document->filePath(), QFileInfo(native).absoluteFilePath());
    EXPECT_TRUE(document->savesToItsFile());
    EXPECT_FALSE(document->isDocumentEdited());
    EXPECT_TRUE(document->autosavePath().isEmpty());
    EXPECT_EQ(contents(path), original);
    const TKDictionaryPtr written = TKComposition::decodeTopDictionary(contents(native));
    ASSERT_TRUE(written);
    EXPECT_TRUE(written->value(C::TKCompositionRootPatchKey).isDictionary());
    // The new file holds the edit.
    const TKPatchPtr saved = wave(TKNativeImporter::shared().convertData(contents(native)));
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->getValueForInputKey(TKPatchLFO::PeriodInputPortKey).toDouble(), 4.0);

    EXPECT_TRUE(view->isRendering());
    ASSERT_TRUE(controller.closeDocument(document));
    EXPECT_EQ(contents(path), original);
}

} // namespace
