#include "Document/Document.h"

#include "App/DocumentController.h"
#include "Document/ObservableDictionary.h"
#include "TKAppTestSupport.h"

#include "TKComposition.h"
#include "TKCompositionConstants.h"
#include "TKLog.h"
#include "TKPatch.h"
#include "TKPatchRoot.h"
#include "TKPropertyList.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include "Editor/UndoManager.h"

#include <gtest/gtest.h>

namespace {

using C = TKCompositionConstants;
using namespace tkapptest;

class DocumentTest : public testing::Test {
protected:
    void SetUp() override
    {
        resetSettings();
        registerTestPatches();
        ASSERT_TRUE(dir.isValid());
    }

    // A copy of a fixture in the test's folder.
    QString copyOfFixture(const QString& name, const QString& as = QString())
    {
        const QString path = dir.filePath(as.isEmpty() ? name : as);
        QFile::remove(path);
        EXPECT_TRUE(QFile::copy(fixturePath(name), path));
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
        return path;
    }

    static QByteArray contents(const QString& path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    static TKDictionaryPtr readTop(const QString& path) { return TKComposition::decodeTopDictionary(contents(path)); }

    QTemporaryDir dir;
};

struct UnreadableFile {
    const char* name;
    // Makes the file in the folder and answers its path.
    std::function<QString(const QTemporaryDir&)> make;
};

QString copied(const QTemporaryDir& dir, const QString& fixture)
{
    const QString path = dir.filePath(fixture);
    QFile::copy(fixturePath(fixture), path);
    return path;
}

class DocumentUnreadableFile : public DocumentTest, public testing::WithParamInterface<UnreadableFile> {};

TEST_P(DocumentUnreadableFile, IsReportedAndNotOpened)
{
    ScopedRecordingPresenter presenter;
    const QString path = GetParam().make(dir);
    const bool existed = QFileInfo::exists(path);
    const QByteArray before = contents(path);
    const QDateTime modified = QFileInfo(path).lastModified();

    DocumentController controller;
    TKPrintCapture capture;
    EXPECT_EQ(controller.openDocument(path), nullptr);
    EXPECT_TRUE(controller.documents().empty());
    ASSERT_EQ(presenter->errors.size(), 1u);
    EXPECT_TRUE(presenter->errors[0].title.contains(QFileInfo(path).fileName())) << presenter->errors[0].title.toStdString();
    EXPECT_FALSE(presenter->errors[0].message.isEmpty());

    // The file is as it was (or still absent), and nothing was autosaved for it.
    EXPECT_EQ(QFileInfo::exists(path), existed);
    EXPECT_EQ(contents(path), before);
    if (existed && !QFileInfo(path).isDir()) {
        EXPECT_EQ(QFileInfo(path).lastModified(), modified);
    }
    EXPECT_TRUE(QDir(Document::autosaveDirectory()).entryList(QDir::Files).isEmpty());

    // The reason without a dialog.
    Document document;
    QString reason;
    EXPECT_FALSE(document.readFromFile(path, &reason));
    EXPECT_FALSE(reason.isEmpty());
    EXPECT_EQ(document.composition(), nullptr);
    EXPECT_TRUE(document.filePath().isEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Files, DocumentUnreadableFile,
    testing::Values(UnreadableFile{"NotAPropertyList", [](const QTemporaryDir& d) { return copied(d, "not-a-plist.tkcomposition"); }},
                    UnreadableFile{"PropertyListWithoutDictionary", [](const QTemporaryDir& d) { return copied(d, "array.tkcomposition"); }},
                    UnreadableFile{"EmptyFile",
                                   [](const QTemporaryDir& d) {
                                       QFile file(d.filePath("empty.tkcomposition"));
                                       file.open(QIODevice::WriteOnly);
                                       return file.fileName();
                                   }},
                    UnreadableFile{"MissingFile", [](const QTemporaryDir& d) { return d.filePath("missing.tkcomposition"); }},
                    UnreadableFile{"Folder",
                                   [](const QTemporaryDir& d) {
                                       QDir(d.path()).mkdir("folder.tkcomposition");
                                       return d.filePath("folder.tkcomposition");
                                   }},
                    UnreadableFile{"QuartzComposerFileNotAPropertyList", [](const QTemporaryDir& d) {
                                       const QString path = d.filePath("import.qtz");
                                       QFile::copy(fixturePath("not-a-plist.tkcomposition"), path);
                                       return path;
                                   }}),
    [](const testing::TestParamInfo<UnreadableFile>& info) { return std::string(info.param.name); });

TEST_F(DocumentTest, ReadsTheCompositionAndItsSettings)
{
    const QString path = copyOfFixture("roundtrip.xml", "Round Trip.tkcomposition");
    Document document;
    QString reason;
    ASSERT_TRUE(document.readFromFile(path, &reason)) << reason.toStdString();
    ASSERT_TRUE(document.composition());
    EXPECT_EQ(document.filePath(), QFileInfo(path).absoluteFilePath());
    EXPECT_EQ(document.displayName(), QStringLiteral("Round Trip"));
    ASSERT_TRUE(document.documentSettings());
    EXPECT_TRUE(document.documentSettings()->contains(C::TKEditorSettingsKey));
    ASSERT_TRUE(document.parameterGroupsArray());
    EXPECT_EQ(document.parameterGroupsArray()->size(), 1u);
    EXPECT_FALSE(document.isDocumentEdited());
}

TEST_F(DocumentTest, SavingKeepsTheUserInfoWhenItWasNeverEdited)
{
    const QString path = copyOfFixture("roundtrip.xml", "keep.tkcomposition");
    const TKValue original = readTop(path)->value(QStringLiteral("userInfo"));
    Document document;
    ASSERT_TRUE(document.readFromFile(path, nullptr));
    QString reason;
    ASSERT_TRUE(document.saveToPath(path, Document::SaveOperation::save, &reason)) << reason.toStdString();
    const TKDictionaryPtr written = readTop(path);
    ASSERT_TRUE(written);
    EXPECT_EQ(written->value(QStringLiteral("userInfo")), original);
    EXPECT_EQ(written->value(QStringLiteral("userInfo")).dictionary()->count(), 3);
    EXPECT_EQ(document.composition()->userInfo()->value(QStringLiteral("name")).string(), QStringLiteral("Round Trip"));
}

TEST_F(DocumentTest, SavingWritesTheEditedUserInfo)
{
    const QString path = copyOfFixture("roundtrip.xml", "edit.tkcomposition");
    Document document;
    ASSERT_TRUE(document.readFromFile(path, nullptr));
    ObservableDictionary& userInfo = document.editableUserInfo();
    EXPECT_EQ(userInfo.keys(), (QStringList{"copyright", "description", "name"}));
    userInfo.setValue(QStringLiteral("name"), TKValue(QStringLiteral("Renamed")));
    userInfo.removeValue(QStringLiteral("copyright"));
    // The change is the document's (counted once the change is made).
    processUntil([&] { return document.isDocumentEdited(); }, std::chrono::milliseconds(2000));
    EXPECT_TRUE(document.isDocumentEdited());
    ASSERT_TRUE(document.saveToPath(path, Document::SaveOperation::save, nullptr));
    EXPECT_FALSE(document.isDocumentEdited());
    const TKDictionaryPtr written = readTop(path);
    const TKDictionaryPtr writtenUserInfo = written->value(QStringLiteral("userInfo")).dictionary();
    ASSERT_TRUE(writtenUserInfo);
    EXPECT_EQ(writtenUserInfo->value(QStringLiteral("name")).string(), QStringLiteral("Renamed"));
    EXPECT_FALSE(writtenUserInfo->contains(QStringLiteral("copyright")));
    EXPECT_EQ(written->value(C::TKCompositionFileFrameworkVersion).string(), QStringLiteral("1.0"));
}

struct FailedSave {
    const char* name;
    // Prepares the document and answers the path to save to.
    std::function<QString(const QTemporaryDir&, Document&)> prepare;
};

class DocumentFailedSave : public DocumentTest, public testing::WithParamInterface<FailedSave> {};

TEST_P(DocumentFailedSave, IsReportedAndLeavesTheFileAsItWas)
{
    ZRDiagnostics::shared().permissions().setGranted(true);
    const QString existing = copyOfFixture("roundtrip.xml", "existing.tkcomposition");
    Document document;
    ASSERT_TRUE(document.readFromFile(existing, nullptr));
    const QString path = GetParam().prepare(dir, document);
    const QByteArray before = contents(path);
    const bool existed = QFileInfo::exists(path);
    document.updateChangeCount();

    TKPrintCapture capture;
    QString reason;
    EXPECT_FALSE(document.saveToPath(path, Document::SaveOperation::save, &reason));
    EXPECT_FALSE(reason.isEmpty());
    EXPECT_TRUE(capture.lines().join(QLatin1Char('\n')).contains(QStringLiteral("File couldn't be saved at "))) << capture.lines().join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(capture.lines().join(QLatin1Char('\n')).contains(QStringLiteral("didSave(with:)\n:::\nwith error:Optional(")));
    EXPECT_EQ(QFileInfo::exists(path), existed);
    EXPECT_EQ(contents(path), before);
    // Still unsaved, still the same file; the save is reported all the same.
    EXPECT_TRUE(document.isDocumentEdited());
    EXPECT_EQ(document.filePath(), QFileInfo(existing).absoluteFilePath());
    const auto events = ZRDiagnostics::shared().events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].name, QStringLiteral("document.save"));
    // Leftovers of the attempt: none.
    EXPECT_EQ(QDir(QFileInfo(path).path()).entryList(QDir::Files | QDir::Hidden).filter(QStringLiteral(".tkcomposition.")).size(), 0);

    // Through the controller the user hears of it.
    ScopedRecordingPresenter presenter;
    presenter->savePath = path;
    DocumentController controller;
    auto* opened = controller.openDocument(existing);
    ASSERT_TRUE(opened);
    GetParam().prepare(dir, *opened);
    EXPECT_FALSE(controller.saveDocumentAs(opened));
    EXPECT_EQ(presenter->errors.size(), 1u);
    EXPECT_EQ(contents(path), before);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DocumentFailedSave,
    testing::Values(FailedSave{"PathIsAFolder",
                               [](const QTemporaryDir& d, Document&) {
                                   QDir(d.path()).mkdir("folder.tkcomposition");
                                   return d.filePath("folder.tkcomposition");
                               }},
                    FailedSave{"FolderIsMissing", [](const QTemporaryDir& d, Document&) { return d.filePath("missing/x.tkcomposition"); }},
                    FailedSave{"ValueWithoutFileForm", [](const QTemporaryDir& d, Document& document) {
                                   // A user-info value that no property list holds: the existing
                                   // file must survive.
                                   auto userInfo = document.composition()->userInfo()->copy();
                                   userInfo->insert(QStringLiteral("colour"), TKValue(TKColor{1, 0, 0, 1}));
                                   document.composition()->setUserInfo(userInfo);
                                   return d.filePath("existing.tkcomposition");
                               }}),
    [](const testing::TestParamInfo<FailedSave>& info) { return std::string(info.param.name); });

TEST_F(DocumentTest, SaveTraceAndPatchCount)
{
    ZRDiagnostics::shared().permissions().setGranted(true);
    Document document;
    auto composition = TKComposition::make();
    const TKPatchPtr root = composition->rootPatch();
    root->addSubnode(std::make_shared<TKPatchTestAllPorts>());
    root->addSubnode(std::make_shared<TKPatchTestAllPorts>());
    auto box = std::make_shared<TKPatchTestContainer>();
    for (int i = 0; i < 3; ++i)
        box->addSubnode(std::make_shared<TKPatchTestAllPorts>());
    root->addSubnode(box);
    document.setComposition(composition);
    EXPECT_EQ(Document::countPatches(*root), 6);
    EXPECT_EQ(Document::countPatches(*root->subnodes()[0]), 0);

    const QString path = dir.filePath("count.tkcomposition");
    TKPrintCapture capture;
    ASSERT_TRUE(document.saveToPath(path, Document::SaveOperation::saveAs, nullptr));
    const QString text = capture.lines().join(QLatin1Char('\n')) + QLatin1Char('\n');
    EXPECT_TRUE(text.startsWith(QStringLiteral("save(to:ofType:for:completionHandler:)\n:::\nwith url:file://"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("\nwillSave()\n")));
    EXPECT_TRUE(text.contains(QStringLiteral("write(to:ofType:)\n:::\nwith url:file://")));
    EXPECT_TRUE(text.contains(QStringLiteral("didSave(with:)\n:::\nwith error:nil")));
    const auto events = ZRDiagnostics::shared().events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].name, QStringLiteral("document.save"));
    EXPECT_EQ(events[0].properties.value(QStringLiteral("patchCount")).toLongLong(), 6);
    EXPECT_EQ(events[0].severity, 0);
    // Saved as: the file is the document's now.
    EXPECT_EQ(document.filePath(), QFileInfo(path).absoluteFilePath());
    EXPECT_EQ(document.displayName(), QStringLiteral("count"));
    // A document saved before it has windows: empty frames, empty settings and groups.
    const TKDictionaryPtr top = readTop(path);
    const TKDictionaryPtr settings = top->value(C::TKDocumentSettingsKey).dictionary();
    ASSERT_TRUE(settings);
    EXPECT_EQ(settings->value(C::TKEditorEditorWindowFrameKey).string(), QString());
    EXPECT_EQ(settings->value(C::TKEditorRenderWindowFrameKey).string(), QString());
    EXPECT_TRUE(top->value(C::TKCompositionPatchParameterGroups).isDictionary());
}

TEST_F(DocumentTest, DisplayNames)
{
    Document document;
    EXPECT_EQ(document.displayName(), QStringLiteral("Untitled"));
    QStringList names;
    QObject::connect(&document, &Document::displayNameChanged, [&](const QString& name) { names << name; });
    document.setUntitledName(QStringLiteral("Untitled 2"));
    document.setFilePath(dir.filePath("My Sketch.tkcomposition"));
    document.setFilePath(dir.filePath("notes.txt"));
    EXPECT_EQ(names, (QStringList{"Untitled 2", "My Sketch", "notes.txt"}));
}

TEST_F(DocumentTest, AutosaveWritesTheDocumentsOwnFile)
{
    const QString path = copyOfFixture("roundtrip.xml", "auto.tkcomposition");
    Document document;
    ASSERT_TRUE(document.readFromFile(path, nullptr));
    const TKPatchPtr first = document.composition()->rootPatch()->subnodeForId(QStringLiteral("first"));
    ASSERT_TRUE(first);
    ASSERT_TRUE(document.setValueForInputPort(first->getPortForInputKey(QStringLiteral("Number")), TKValue(0.875)));
    EXPECT_TRUE(document.isDocumentEdited());
    ASSERT_TRUE(document.autosave(nullptr));
    EXPECT_FALSE(document.isDocumentEdited());
    EXPECT_TRUE(document.autosavePath().isEmpty());
    EXPECT_EQ(readTop(path)->value(C::TKCompositionRootPatchKey).dictionary()->count(), 3);
    const TKDictionaryPtr written = readTop(path);
    const TKArrayPtr nodes = written->value(C::TKCompositionRootPatchKey).dictionary()->value(C::TKCompositionPatchStateKey).dictionary()->value(C::TKCompositionPatchNodesKey).array();
    ASSERT_TRUE(nodes);
    EXPECT_EQ((*nodes)[0].dictionary()->value(C::TKCompositionPatchStateKey).dictionary()->value(QStringLiteral("inputPortStates")).dictionary()->value(QStringLiteral("Number")).dictionary()->value(QStringLiteral("value")).toDouble(), 0.875);
    // Undo is a change again.
    document.undoManager()->undo();
    EXPECT_TRUE(document.isDocumentEdited());
}

TEST_F(DocumentTest, UntitledChangesAreAutosavedAndOfferedAtTheNextStart)
{
    ScopedRecordingPresenter presenter;
    QString autosavePath;
    {
        Document document;
        document.setComposition(TKComposition::make());
        document.composition()->rootPatch()->addSubnode(std::make_shared<TKPatchTestAllPorts>());
        document.updateChangeCount();
        ASSERT_TRUE(document.autosave(nullptr));
        autosavePath = document.autosavePath();
        ASSERT_FALSE(autosavePath.isEmpty());
        EXPECT_TRUE(QFileInfo::exists(autosavePath));
        // Still unsaved: the autosave is no save.
        EXPECT_TRUE(document.isDocumentEdited());
        // While this run holds it, a start does not offer it.
        DocumentController other;
        other.restoreAutosavedDocuments();
        EXPECT_TRUE(other.documents().empty());
        // A run that ends without closing the document leaves the autosave behind.
        QFile::copy(autosavePath, autosavePath + QStringLiteral(".keep"));
        QFile::copy(QFileInfo(autosavePath).path() + "/" + QFileInfo(autosavePath).completeBaseName() + ".json",
                    autosavePath + QStringLiteral(".json.keep"));
    }
    // The document closed: its autosave went with it. Put back what a crashed run leaves.
    EXPECT_FALSE(QFileInfo::exists(autosavePath));
    QFile::rename(autosavePath + QStringLiteral(".keep"), autosavePath);
    QFile::rename(autosavePath + QStringLiteral(".json.keep"),
                  QFileInfo(autosavePath).path() + "/" + QFileInfo(autosavePath).completeBaseName() + ".json");

    presenter->restoreAnswer = true;
    DocumentController controller;
    controller.restoreAutosavedDocuments();
    ASSERT_EQ(controller.documents().size(), 1u);
    Document* restored = controller.documents().front();
    EXPECT_TRUE(restored->isDocumentEdited());
    EXPECT_TRUE(restored->filePath().isEmpty());
    EXPECT_EQ(Document::countPatches(*restored->composition()->rootPatch()), 1);
}

} // namespace
