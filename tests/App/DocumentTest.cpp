/*
 * Checks how documents are read, edited, saved and autosaved, using files in a temporary folder
 * that belongs to the running test. Most tests copy a fixture there or build a composition, save
 * it, and then decode or reopen the file to compare the disk with the memory. Failures are tried
 * on a bare Document, for the reason it gives, and through a DocumentController, where a recording
 * presenter stands in for the dialogs. The parameterized suites describe their cases as functions
 * that run inside the test, once the folder exists. Settings, patch registration and diagnostics
 * are shared by the process, so tests set up what they need before opening anything.
 */
#include "Document/Document.h"

#include "App/DocumentController.h"
#include "Document/AutosaveFile.h"
#include "Document/ObservableDictionary.h"
#include "TKAppTestSupport.h"
#include "TKLogCategoryCapture.h"

#include "TKComposition.h"
#include "TKCompositionConstants.h"
#include "TKLog.h"
#include "TKPatch.h"
#include "TKPatchRoot.h"
#include "TKPropertyList.h"
#include "TKRecordWriter.h"
#include "TKStructure.h"
#include "TKMetalImage.h"
#include "Patches/Image/TKPatchImageWithString.h"
#include "Patches/Render/TKPatchBillboard.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include "Editor/UndoManager.h"

#include <gtest/gtest.h>

namespace {

using C = TKCompositionConstants;
using namespace tkapptest;

// Base of the plain tests and of both parameterized suites, so each case starts with reset
// settings and an empty folder.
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
        // The second name matters when a test depends on the extension or the display name; left
        // empty, the copy keeps the fixture's name.
        const QString path = dir.filePath(as.isEmpty() ? name : as);
        // QFile::copy() does not overwrite, so a file of that name has to go first.
        QFile::remove(path);
        // EXPECT is used because the fatal ASSERT macros cannot stand in a function that returns a
        // value.
        EXPECT_TRUE(QFile::copy(fixturePath(name), path));
        // A copy takes over the permissions of its source, which may be read-only. The tests save
        // over the copy, so its owner must be able to write.
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
        return path;
    }

    // An empty result means either an empty file or one that cannot be opened, such as a folder or
    // a missing path. The failure tests therefore compare existence as well as contents.
    static QByteArray contents(const QString& path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // Reads the disk without a Document, so that values still held in memory cannot hide what was
    // written.
    static TKDictionaryPtr readTop(const QString& path) { return TKComposition::decodeTopDictionary(contents(path)); }

    QTemporaryDir dir;
};

// One case of the unreadable files. The name becomes part of the test's name, so it has to be
// unique and made of letters and digits.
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

// Runs each case twice: through a controller, which must tell the user once, and on a bare
// document, which must give a reason and stay empty.
TEST_P(DocumentUnreadableFile, IsReportedAndNotOpened)
{
    ScopedRecordingPresenter presenter;
    const QString path = GetParam().make(dir);
    // Existence, bytes and time are noted before the first attempt to open, since the checks below
    // are about what that attempt leaves behind.
    const bool existed = QFileInfo::exists(path);
    const QByteArray before = contents(path);
    const QDateTime modified = QFileInfo(path).lastModified();

    DocumentController controller;
    TKPrintCapture capture;
    EXPECT_EQ(controller.openDocument(path), nullptr);
    EXPECT_TRUE(controller.documents().empty());
    // Exactly one report, with the file name in its title, so the user hears of the failure once
    // and can tell which file it concerns.
    ASSERT_EQ(presenter->errors.size(), 1u);
    EXPECT_TRUE(presenter->errors[0].title.contains(QFileInfo(path).fileName())) << presenter->errors[0].title.toStdString();
    EXPECT_FALSE(presenter->errors[0].message.isEmpty());

    // The file is as it was (or still absent), and nothing was autosaved for it.
    EXPECT_EQ(QFileInfo::exists(path), existed);
    EXPECT_EQ(contents(path), before);
    // A missing file has no modification time to compare, and folders are left out of this check.
    if (existed && !QFileInfo(path).isDir()) {
        EXPECT_EQ(QFileInfo(path).lastModified(), modified);
    }
    EXPECT_TRUE(QDir(AutosaveFile::directory()).entryList(QDir::Files).isEmpty());

    // The reason without a dialog.
    Document document;
    QString reason;
    EXPECT_FALSE(document.readFromFile(path, &reason));
    EXPECT_FALSE(reason.isEmpty());
    // A failed read must leave neither a composition nor a path, or the document would seem to
    // belong to a file it never read.
    EXPECT_EQ(document.composition(), nullptr);
    EXPECT_TRUE(document.filePath().isEmpty());
}

// The cases fail for different reasons: contents that are no property list, a property list whose
// top is an array, no contents, no file, and a folder where a file is expected.
INSTANTIATE_TEST_SUITE_P(
    Files, DocumentUnreadableFile,
    testing::Values(UnreadableFile{"NotAPropertyList", [](const QTemporaryDir& d) { return copied(d, "not-a-plist.tkcomposition"); }},
                    UnreadableFile{"PropertyListWithoutDictionary", [](const QTemporaryDir& d) { return copied(d, "array.tkcomposition"); }},
                    UnreadableFile{"EmptyFile",
                                   [](const QTemporaryDir& d) {
                                       // Opening for writing creates the file, and the local
                                       // object closes it on return with nothing written.
                                       // fileName() gives back the full path.
                                       QFile file(d.filePath("empty.tkcomposition"));
                                       file.open(QIODevice::WriteOnly);
                                       return file.fileName();
                                   }},
                    UnreadableFile{"MissingFile", [](const QTemporaryDir& d) { return d.filePath("missing.tkcomposition"); }},
                    UnreadableFile{"Folder",
                                   [](const QTemporaryDir& d) {
                                       // The path exists and has the right extension, yet cannot
                                       // be read as a file.
                                       QDir(d.path()).mkdir("folder.tkcomposition");
                                       return d.filePath("folder.tkcomposition");
                                   }},
                    UnreadableFile{"QuartzComposerFileNotAPropertyList", [](const QTemporaryDir& d) {
                                       // The same unusable bytes under the .qtz extension, so that
                                       // files of that kind are also shown to be refused with a
                                       // report.
                                       const QString path = d.filePath("import.qtz");
                                       QFile::copy(fixturePath("not-a-plist.tkcomposition"), path);
                                       return path;
                                   }}),
    [](const testing::TestParamInfo<UnreadableFile>& info) { return std::string(info.param.name); });

TEST_F(DocumentTest, ReadsTheCompositionAndItsSettings)
{
    // The display name drops the composition extension, so the copy is named to give "Round Trip".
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
    // Filling in the settings and groups while reading must not count as an edit.
    EXPECT_FALSE(document.isDocumentEdited());
}

TEST_F(DocumentTest, SavingKeepsTheUserInfoWhenItWasNeverEdited)
{
    const QString path = copyOfFixture("roundtrip.xml", "keep.tkcomposition");
    // Taken before the document is saved, because the save writes over the same file.
    const TKValue original = readTop(path)->value(QStringLiteral("userInfo"));
    Document document;
    ASSERT_TRUE(document.readFromFile(path, nullptr));
    QString reason;
    ASSERT_TRUE(document.saveToPath(path, Document::SaveOperation::save, &reason)) << reason.toStdString();
    const TKDictionaryPtr written = readTop(path);
    ASSERT_TRUE(written);
    EXPECT_EQ(written->value(QStringLiteral("userInfo")), original);
    // If the key were missing before and after, the comparison above would still hold. The count
    // of three shows that there was something to keep.
    EXPECT_EQ(written->value(QStringLiteral("userInfo")).dictionary()->count(), 3);
    EXPECT_EQ(document.composition()->userInfo()->value(QStringLiteral("name")).string(), QStringLiteral("Round Trip"));
}

TEST_F(DocumentTest, SavingWritesTheEditedUserInfo)
{
    const QString path = copyOfFixture("roundtrip.xml", "edit.tkcomposition");
    Document document;
    ASSERT_TRUE(document.readFromFile(path, nullptr));
    // A reference to the document's own dictionary: the edits below reach the save without being
    // handed back.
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
    // A removed key must be absent from the file, not stored with an empty value.
    EXPECT_FALSE(writtenUserInfo->contains(QStringLiteral("copyright")));
    // Editing the user info must leave the rest of the top dictionary alone.
    EXPECT_EQ(written->value(C::TKCompositionFileFrameworkVersion).string(), QStringLiteral("1.0"));
}

// One way for a save to fail. The document is passed along because one case spoils a value in it,
// while the others only choose a path that cannot be written.
struct FailedSave {
    const char* name;
    // Prepares the document and answers the path to save to.
    std::function<QString(const QTemporaryDir&, Document&)> prepare;
};

class DocumentFailedSave : public DocumentTest, public testing::WithParamInterface<FailedSave> {};

// Tries the failing save on a bare document first, then on a newly opened one through a
// controller. In both, the target must keep its earlier contents.
TEST_P(DocumentFailedSave, IsReportedAndLeavesTheFileAsItWas)
{
    ZRDiagnostics::shared().permissions().setGranted(true);
    const QString existing = copyOfFixture("roundtrip.xml", "existing.tkcomposition");
    Document document;
    ASSERT_TRUE(document.readFromFile(existing, nullptr));
    // Comes after the read, since a case may change the composition, which exists only from then
    // on.
    const QString path = GetParam().prepare(dir, document);
    // Taken after the preparation, which may itself create something at the path.
    const QByteArray before = contents(path);
    const bool existed = QFileInfo::exists(path);
    // Marks the document as edited, so that the check below can show that a failed save does not
    // clear the mark.
    document.updateChangeCount();

    tktest::TKLogCategoryCapture capture({QStringLiteral("tk.document.save")});
    QString reason;
    EXPECT_FALSE(document.saveToPath(path, Document::SaveOperation::save, &reason));
    EXPECT_FALSE(reason.isEmpty());
    EXPECT_TRUE(capture.text().contains(QStringLiteral("File couldn't be saved at "))) << capture.text().toStdString();
    EXPECT_TRUE(capture.text().contains(QStringLiteral("didSave(with:)\n:::\nwith error:Optional(")));
    EXPECT_EQ(QFileInfo::exists(path), existed);
    EXPECT_EQ(contents(path), before);
    // Still unsaved, still the same file; the save is reported all the same.
    EXPECT_TRUE(document.isDocumentEdited());
    // The path of the failed attempt must not become the document's path, even where it differs
    // from the file that was read.
    EXPECT_EQ(document.filePath(), QFileInfo(existing).absoluteFilePath());
    const auto events = ZRDiagnostics::shared().events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].name, QStringLiteral("document.save"));
    // Leftovers of the attempt: none.
    EXPECT_EQ(QDir(QFileInfo(path).path()).entryList(QDir::Files | QDir::Hidden).filter(QStringLiteral(".tkcomposition.")).size(), 0);

    // Through the controller the user hears of it.
    ScopedRecordingPresenter presenter;
    // The answer the presenter gives when saveDocumentAs() asks where to save.
    presenter->savePath = path;
    DocumentController controller;
    // Opening the file again works only because the failed save left it intact.
    auto* opened = controller.openDocument(existing);
    ASSERT_TRUE(opened);
    // The change to the user info lived only in the first document, so the new one has to be
    // prepared too. Where the folder already exists, making it again does nothing.
    GetParam().prepare(dir, *opened);
    EXPECT_FALSE(controller.saveDocumentAs(opened));
    EXPECT_EQ(presenter->errors.size(), 1u);
    EXPECT_EQ(contents(path), before);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DocumentFailedSave,
    testing::Values(FailedSave{"PathIsAFolder",
                               [](const QTemporaryDir& d, Document&) {
                                   // A folder already holds the name, so no file can be written
                                   // there.
                                   QDir(d.path()).mkdir("folder.tkcomposition");
                                   return d.filePath("folder.tkcomposition");
                               }},
                    FailedSave{"FolderIsMissing", [](const QTemporaryDir& d, Document&) { return d.filePath("missing/x.tkcomposition"); }},
                    FailedSave{"ValueWithoutFileForm", [](const QTemporaryDir& d, Document& document) {
                                   // A user-info value that no property list holds: the existing
                                   // file must survive.
                                   auto userInfo = document.composition()->userInfo()->copy();
                                   // A property list has no type for a colour, so this value
                                   // cannot be written. The target is the file that was opened, so
                                   // the test would notice if it were emptied or half written
                                   // before the value was refused.
                                   userInfo->insert(QStringLiteral("colour"), TKValue(TKColor{1, 0, 0, 1}));
                                   document.composition()->setUserInfo(userInfo);
                                   return d.filePath("existing.tkcomposition");
                               }}),
    [](const testing::TestParamInfo<FailedSave>& info) { return std::string(info.param.name); });

// Follows one successful save through its trace, its diagnostics event and the file it leaves.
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
    // Two patches in the root, the container, and three patches inside it make 2 + 1 + 3 = 6. The
    // root itself is not counted.
    EXPECT_EQ(Document::countPatches(*root), 6);
    // In the same way, a patch without subnodes counts as zero and not as one.
    EXPECT_EQ(Document::countPatches(*root->subnodes()[0]), 0);

    const QString path = dir.filePath("count.tkcomposition");
    tktest::TKLogCategoryCapture capture({QStringLiteral("tk.document.save")});
    TKPrintCapture printed;
    ASSERT_TRUE(document.saveToPath(path, Document::SaveOperation::saveAs, nullptr));
    // Traced, not printed.
    EXPECT_TRUE(printed.lines().isEmpty()) << printed.lines().join(QLatin1Char('\n')).toStdString();
    // The added line end lets a search for a whole line, such as the one for willSave(), also
    // match at the end of the text.
    const QString text = capture.text() + QLatin1Char('\n');
    // Only this entry is tied to a position, the very start; the ones below may stand anywhere in
    // the trace.
    EXPECT_TRUE(text.startsWith(QStringLiteral("save(to:ofType:for:completionHandler:)\n:::\nwith url:file://"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("\nwillSave()\n")));
    EXPECT_TRUE(text.contains(QStringLiteral("write(to:ofType:)\n:::\nwith url:file://")));
    EXPECT_TRUE(text.contains(QStringLiteral("didSave(with:)\n:::\nwith error:nil")));
    const auto events = ZRDiagnostics::shared().events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].name, QStringLiteral("document.save"));
    // The same six that countPatches() gave for the root, nested patches included.
    EXPECT_EQ(events[0].properties.value(QStringLiteral("patchCount")).toLongLong(), 6);
    EXPECT_EQ(events[0].severity, 0);
    // Saved as: the file is the document's now.
    EXPECT_EQ(document.filePath(), QFileInfo(path).absoluteFilePath());
    EXPECT_EQ(document.displayName(), QStringLiteral("count"));
    // A document saved before it has windows: empty frames, empty settings and groups.
    const TKDictionaryPtr top = readTop(path);
    const TKDictionaryPtr settings = top->value(C::TKDocumentSettingsKey).dictionary();
    ASSERT_TRUE(settings);
    // Qt treats a null and an empty string as equal, so this holds whichever of the two comes
    // back.
    EXPECT_EQ(settings->value(C::TKEditorEditorWindowFrameKey).string(), QString());
    EXPECT_EQ(settings->value(C::TKEditorRenderWindowFrameKey).string(), QString());
    // Without groups the value is a dictionary and not an array, so code reading the file has to
    // accept both.
    EXPECT_TRUE(top->value(C::TKCompositionPatchParameterGroups).isDictionary());
}

// The name comes from the untitled name until a path is set, and from the file name after that.
TEST_F(DocumentTest, DisplayNames)
{
    Document document;
    EXPECT_EQ(document.displayName(), QStringLiteral("Untitled"));
    QStringList names;
    QObject::connect(&document, &Document::displayNameChanged, [&](const QString& name) { names << name; });
    document.setUntitledName(QStringLiteral("Untitled 2"));
    document.setFilePath(dir.filePath("My Sketch.tkcomposition"));
    document.setFilePath(dir.filePath("notes.txt"));
    // The composition extension is dropped and another one is kept, as in "notes.txt". The exact
    // list also shows that each change was announced once.
    EXPECT_EQ(names, (QStringList{"Untitled 2", "My Sketch", "notes.txt"}));
}

// An input value no file holds is left out: the save succeeds, names the input, and everything
// else reads back as it was.
TEST_F(DocumentTest, AValueWithoutFileFormIsLeftOutAndNamed)
{
    ScopedRecordingPresenter presenter;
    const QString path = copyOfFixture("roundtrip.xml", "colour.tkcomposition");
    DocumentController controller;
    Document* document = controller.openDocument(path);
    ASSERT_TRUE(document);
    // The id is stored with the patch, so the same lookup finds its counterpart in the reloaded
    // document.
    const TKPatchPtr first = document->composition()->rootPatch()->subnodeForId(QStringLiteral("first"));
    ASSERT_TRUE(first);
    auto structure = std::make_shared<TKStructure>();
    // The colour inside the structure is what cannot be written. In the user info such a value
    // makes the whole save fail, but in an input only that input is left out.
    structure->setStructure(TKValue(TKDictionary::make({{"tint", TKValue(TKColor{1, 0, 0, 1})}})));
    ASSERT_TRUE(document->setValueForInputPort(first->getPortForInputKey(QStringLiteral("Structure")), TKValue(structure)));
    // 0.375 is 3/8, which a binary number holds exactly, so the equality check after reading is
    // not upset by rounding.
    ASSERT_TRUE(document->setValueForInputPort(first->getPortForInputKey(QStringLiteral("Number")), TKValue(0.375)));

    // Leaving out a value is still a successful save: the result is true and the document no
    // longer counts as edited.
    EXPECT_TRUE(controller.saveDocument(document));
    EXPECT_FALSE(document->isDocumentEdited());
    EXPECT_EQ(document->valuesLeftOut(), QStringList{QStringLiteral("the structure of input “Structure” of “Ports first”")});
    ASSERT_EQ(presenter->errors.size(), 1u);
    EXPECT_TRUE(presenter->errors[0].message.contains(QStringLiteral("the structure of input “Structure” of “Ports first”")))
        << presenter->errors[0].message.toStdString();

    Document reloaded;
    ASSERT_TRUE(reloaded.readFromFile(path, nullptr));
    const TKPatchPtr readFirst = reloaded.composition()->rootPatch()->subnodeForId(QStringLiteral("first"));
    EXPECT_EQ(readFirst->getPortForInputKey(QStringLiteral("Number"))->getValue().toDouble(), 0.375);
    // Equal but for the input left out (and the root's own key, made anew at each reading).
    first->getPortForInputKey(QStringLiteral("Structure"))->setValue(readFirst->getPortForInputKey(QStringLiteral("Structure"))->getValue());
    auto rootState = [](Document& from) {
        // Takes only the state out of the root's record, which keeps the root's own key out of the
        // comparison.
        return TKRecordWriter().dictionaryRepresentation(*from.composition()->rootPatch())->value(C::TKCompositionPatchStateKey);
    };
    const TKValue saved = rootState(*document);
    const TKValue read = rootState(reloaded);
    // Two missing states must not pass as equal, and both are dereferenced below.
    ASSERT_TRUE(saved.dictionary() && read.dictionary());
    EXPECT_TRUE(saved.dictionary()->isEqual(*read.dictionary()));
}

// A save warns only of values it really drops. Inputs fed by a connection (to them, or to the port
// that publishes them) hold what the last frame gave them, images among them, and lose nothing;
// an image input's image is no loss either. What is dropped is named with the input as the editor
// shows it and its patch's title: its name, else its class's.
TEST_F(DocumentTest, TheSaveWarnsOnlyOfValuesReallyDropped)
{
    ScopedRecordingPresenter presenter;
    const QString path = copyOfFixture("clear.tkcomposition", "mine.tkcomposition");
    DocumentController controller;
    Document* document = controller.openDocument(path);
    ASSERT_TRUE(document);
    const TKPatchPtr root = document->composition()->rootPatch();
    // The ports have to exist before the patches are connected or published, as those steps look
    // them up by key.
    const auto make = [](TKPatchPtr patch) {
        patch->generatePorts();
        return patch;
    };
    const TKPatchPtr text = make(std::make_shared<TKPatchImageWithString>());
    const TKPatchPtr billboard = make(std::make_shared<TKPatchBillboard>());
    const TKPatchPtr source = make(std::make_shared<TKPatchTestAllPorts>());
    const TKPatchPtr box = make(std::make_shared<TKPatchTestContainer>());
    const TKPatchPtr inner = make(std::make_shared<TKPatchTestAllPorts>());
    const TKPatchPtr unnamed = make(std::make_shared<TKPatchTestAllPorts>());
    const auto input = [](const TKPatchPtr& patch, const char* key) { return patch->getPortForInputKey(QString::fromUtf8(key)); };
    const auto output = [](const TKPatchPtr& patch, const char* key) {
        // An unknown key gives null, where reading through the end iterator would be undefined.
        const auto found = patch->outputPortsByKey().find(QString::fromUtf8(key));
        return found != patch->outputPortsByKey().end() ? found->second : nullptr;
    };
    // Makes a new structure at each call, so the inputs do not share one object.
    const auto structureWithAColour = [] {
        auto structure = std::make_shared<TKStructure>();
        structure->setStructure(TKValue(TKDictionary::make({{"tint", TKValue(TKColor{1, 0, 0, 1})}})));
        return TKValue(structure);
    };
    // Only the kind of value matters here. The pixels are never looked at, and QImage leaves them
    // uninitialised.
    const TKValue picture(TKMetalImage::fromImage(QImage(4, 4, QImage::Format_RGBA8888)));
    {
        // The lock is held while the graph is built and released at the end of the block, before
        // values are set and the document is saved.
        std::lock_guard graph(root->graphLock());
        for (const TKPatchPtr& patch : {text, billboard, source, box, unnamed})
            root->addSubnode(patch);
        box->addSubnode(inner);
        for (const char* key : {"Image", "Mask"})
            ASSERT_TRUE(root->connect(output(text, "Image"), input(billboard, key)));
        // The inner input has no connection of its own; the container's published port "Table" has
        // one. The save has to follow the publication outwards to see that the input is fed.
        const auto published = box->publishSubnodeInputPort(input(inner, "Generic"), inner, QStringLiteral("Table"));
        ASSERT_TRUE(published);
        ASSERT_TRUE(root->connect(output(source, "Result"), published));
        ASSERT_TRUE(root->connect(output(source, "Result"), input(unnamed, "Data")));
    }
    // What a frame leaves on the connected inputs; an image set on an input without a picture.
    for (const char* key : {"Image", "Mask"})
        input(billboard, key)->setValue(picture);
    // Neither this structure nor the bytes below could be written, but both inputs are fed by
    // connections, so no report is due.
    input(inner, "Generic")->setValue(structureWithAColour());
    input(unnamed, "Data")->setValue(TKValue(QByteArray("bytes")));
    // The two inputs set to the picture from here on are not connected. They show that an image
    // goes unreported by its kind alone, whether the input is an image input or a generic one.
    input(source, "Image")->setValue(picture);
    input(unnamed, "Generic")->setValue(picture);

    ASSERT_TRUE(controller.saveDocument(document));
    EXPECT_TRUE(document->valuesLeftOut().isEmpty()) << document->valuesLeftOut().join(", ").toStdString();
    EXPECT_TRUE(presenter->errors.empty()) << (presenter->errors.empty() ? "" : presenter->errors[0].message.toStdString());

    // Really dropped: named by what they are, their inputs' names and their patches' titles.
    input(unnamed, "Structure")->setDisplayName(QStringLiteral("Tints"));
    // This input is not connected, so its value is the user's own and leaving it out is a real
    // loss.
    input(unnamed, "Structure")->setValue(structureWithAColour());
    source->setDisplayName(QStringLiteral("Source"));
    // The same bytes went unreported on the other patch, where "Data" is connected. Here nothing
    // feeds the input, so they are named.
    input(source, "Data")->setValue(TKValue(QByteArray("bytes")));
    ASSERT_TRUE(controller.saveDocument(document));
    const QStringList dropped{QStringLiteral("the data of input “Data” of “Source”"),
                              QStringLiteral("the structure of input “Tints” of “All Ports”")};
    EXPECT_EQ(document->valuesLeftOut(), dropped) << document->valuesLeftOut().join(", ").toStdString();
    // The first save added no report, so the single one comes from the second save and covers both
    // values together.
    ASSERT_EQ(presenter->errors.size(), 1u);
    EXPECT_EQ(presenter->errors[0].title, QStringLiteral("Some values of “mine” were not saved."));
    EXPECT_TRUE(presenter->errors[0].message.contains(dropped.join(QStringLiteral(", "))))
        << presenter->errors[0].message.toStdString();
}

// Stages a crash within one process: the autosave is copied while its document lives, put back
// after the document is gone, and then offered to a new controller.
TEST_F(DocumentTest, UntitledChangesAreAutosavedAndOfferedAtTheNextStart)
{
    ScopedRecordingPresenter presenter;
    QString autosavePath;
    {
        Document document;
        document.setComposition(TKComposition::make());
        document.composition()->rootPatch()->addSubnode(std::make_shared<TKPatchTestAllPorts>());
        document.updateChangeCount();
        // The document has no file, so the autosave goes to a path of its own, which
        // autosavePath() gives afterwards.
        ASSERT_TRUE(document.autosave(nullptr));
        autosavePath = document.autosavePath();
        ASSERT_FALSE(autosavePath.isEmpty());
        EXPECT_TRUE(QFileInfo::exists(autosavePath));
        // Still unsaved: the autosave is no save.
        EXPECT_TRUE(document.isDocumentEdited());
        // While this run holds it, a start does not offer it.
        DocumentController other;
        // A second controller plays the part of another start while the first document still holds
        // its autosave.
        other.restoreAutosavedDocuments();
        EXPECT_TRUE(other.documents().empty());
        // A run that ends without closing the document leaves the autosave behind.
        QFile::copy(autosavePath, autosavePath + QStringLiteral(".keep"));
        // An autosave is a pair: the composition and a .json file with the same base name beside
        // it. Both are copied, because both go when the document closes.
        QFile::copy(QFileInfo(autosavePath).path() + "/" + QFileInfo(autosavePath).completeBaseName() + ".json",
                    autosavePath + QStringLiteral(".json.keep"));
    }
    // The document closed: its autosave went with it. Put back what a crashed run leaves.
    EXPECT_FALSE(QFileInfo::exists(autosavePath));
    // Both files get their old names back, so that they form a pair again before the next
    // controller looks for them.
    QFile::rename(autosavePath + QStringLiteral(".keep"), autosavePath);
    QFile::rename(autosavePath + QStringLiteral(".json.keep"),
                  QFileInfo(autosavePath).path() + "/" + QFileInfo(autosavePath).completeBaseName() + ".json");

    // Agrees to the offer to restore. It has to be set before restoreAutosavedDocuments() asks.
    presenter->restoreAnswer = true;
    DocumentController controller;
    controller.restoreAutosavedDocuments();
    ASSERT_EQ(controller.documents().size(), 1u);
    Document* restored = controller.documents().front();
    // The restored document is edited and has no path: its contents are in no file the user chose,
    // so they still have to be saved.
    EXPECT_TRUE(restored->isDocumentEdited());
    EXPECT_TRUE(restored->filePath().isEmpty());
    // The one patch added before the autosave; the root is not counted.
    EXPECT_EQ(Document::countPatches(*restored->composition()->rootPatch()), 1);
}

} // namespace
