// The document with its undo manager and editor controller: edited state, undoable input values,
// editor settings read and written, and the controller playing a real view.

#include "Document/Document.h"

#include "App/DocumentController.h"
#include "Editor/EditorController.h"
#include "Editor/UndoManager.h"
#include "TKAppTestSupport.h"

#include "TKComposition.h"
#include "TKCompositionConstants.h"
#include "TKPatch.h"
#include "TKPort.h"
#include "TKPropertyList.h"
#include "TKView.h"

#include "GPU/Device.h"

#include <QDir>
#include <QFile>
#include <QMainWindow>
#include <QMenuBar>
#include <QPointer>

#include <gtest/gtest.h>

#include <dirent.h>

namespace {

using C = TKCompositionConstants;
using namespace tkapptest;

TKDictionaryPtr readTop(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? TKComposition::decodeTopDictionary(file.readAll()) : nullptr;
}

class DocumentEditorTest : public testing::Test {
protected:
    void SetUp() override
    {
        resetSettings();
        registerTestPatches();
        ASSERT_TRUE(dir.isValid());
    }

    // A copy of a fixture whose document settings hold the given "editorSettings" entry (none
    // leaves the fixture's).
    QString fixtureWithEditorSettings(const QString& fixture, const QString& name, const TKValue& editorSettings = TKValue())
    {
        const TKDictionaryPtr top = TKComposition::decodeTopDictionary(readFixture(fixture));
        EXPECT_TRUE(top);
        if (!editorSettings.isNone()) {
            TKDictionaryPtr settings = top->value(C::TKDocumentSettingsKey).dictionary();
            settings = settings ? settings->copy() : TKDictionary::make();
            settings->insert(C::TKEditorSettingsKey, editorSettings);
            top->insert(C::TKDocumentSettingsKey, TKValue(settings));
        }
        const QString path = dir.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(*TKPropertyList::writeXML(TKValue(top), nullptr));
        return path;
    }

    QTemporaryDir dir;
};

TEST_F(DocumentEditorTest, EditedStateFollowsEditUndoRedoAndSave)
{
    const QString path = fixtureWithEditorSettings(QStringLiteral("roundtrip.xml"), QStringLiteral("edited.tkcomposition"));
    Document document;
    ASSERT_TRUE(document.readFromFile(path, nullptr));
    std::vector<bool> editedStates;
    QObject::connect(&document, &Document::documentEditedChanged, &document, [&](bool edited) { editedStates.push_back(edited); });
    const TKPatchPtr first = document.composition()->rootPatch()->subnodeForId(QStringLiteral("first"));
    ASSERT_TRUE(first);
    const auto number = [&] { return first->getValueForInputKey(QStringLiteral("Number")).toDouble(); };
    const double original = number();

    ASSERT_TRUE(document.setValueForInputPort(first->getPortForInputKey(QStringLiteral("Number")), TKValue(0.25)));
    EXPECT_TRUE(document.isDocumentEdited());
    QCoreApplication::sendPostedEvents();
    ASSERT_TRUE(document.saveToPath(path, Document::SaveOperation::save, nullptr));
    EXPECT_FALSE(document.isDocumentEdited());

    ASSERT_TRUE(document.undoManager()->undo());
    EXPECT_EQ(number(), original);
    EXPECT_TRUE(document.isDocumentEdited());
    ASSERT_TRUE(document.undoManager()->redo());
    EXPECT_EQ(number(), 0.25);
    EXPECT_FALSE(document.isDocumentEdited());

    // An edit without undo is unsaved too, until the next save.
    document.updateChangeCount();
    EXPECT_TRUE(document.isDocumentEdited());
    ASSERT_TRUE(document.saveToPath(path, Document::SaveOperation::save, nullptr));
    EXPECT_FALSE(document.isDocumentEdited());
    EXPECT_EQ(editedStates, (std::vector<bool>{true, false, true, false, true, false}));
}

TEST_F(DocumentEditorTest, InputValueUndoFindsThePortAgain)
{
    Document document;
    document.setComposition(TKComposition::make());
    const TKPatchPtr root = document.composition()->rootPatch();
    auto box = std::make_shared<TKPatchTestContainer>();
    root->addSubnode(box);
    auto inside = std::make_shared<TKPatchTestAllPorts>();
    inside->generatePorts();
    box->addSubnode(inside);
    const TKPortPtr before = inside->getPortForInputKey(QStringLiteral("String"));
    ASSERT_TRUE(before);

    ASSERT_TRUE(document.setValueForInputPort(before, TKValue(QStringLiteral("edited"))));
    QCoreApplication::sendPostedEvents();
    // The patch makes its ports anew: the undo reaches the new port.
    inside->generatePorts();
    const TKPortPtr after = inside->getPortForInputKey(QStringLiteral("String"));
    ASSERT_NE(after, before);
    EXPECT_EQ(after->getValue().string(), QStringLiteral("edited"));
    ASSERT_TRUE(document.undoManager()->undo());
    EXPECT_EQ(after->getValue().string(), QString());
    ASSERT_TRUE(document.undoManager()->redo());
    EXPECT_EQ(after->getValue().string(), QStringLiteral("edited"));

    // A value that changes nothing, an output, and a port of another composition: no edit.
    EXPECT_FALSE(document.setValueForInputPort(after, TKValue(QStringLiteral("edited"))));
    EXPECT_FALSE(document.setValueForInputPort(inside->outputPortsByKey().at(QStringLiteral("Result")), TKValue(1.0)));
    auto stranger = std::make_shared<TKPatchTestAllPorts>();
    stranger->generatePorts();
    EXPECT_FALSE(document.setValueForInputPort(stranger->getPortForInputKey(QStringLiteral("String")), TKValue(QStringLiteral("x"))));
    EXPECT_FALSE(document.setValueForInputPort(nullptr, TKValue(1.0)));
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(document.undoManager()->undoStepCount(), 1u);

    // The patch is gone: undoing finds nothing and does nothing.
    box->deleteSubnode(inside);
    EXPECT_TRUE(document.undoManager()->undo());
    EXPECT_FALSE(document.undoManager()->canRedo());
}

// Without an editor controller (no windows), a save writes back the editor settings it read.
TEST_F(DocumentEditorTest, SavingWithoutAControllerKeepsTheEditorSettingsRead)
{
    const QString path = fixtureWithEditorSettings(QStringLiteral("roundtrip.xml"), QStringLiteral("settings.tkcomposition"));
    const TKValue read = readTop(path)->value(C::TKDocumentSettingsKey).dictionary()->value(C::TKEditorSettingsKey);
    ASSERT_TRUE(read.isDictionary());
    ASSERT_EQ(read.dictionary()->count(), 2);
    Document document;
    ASSERT_TRUE(document.readFromFile(path, nullptr));
    ASSERT_FALSE(document.editorController());
    ASSERT_TRUE(document.saveToPath(path, Document::SaveOperation::save, nullptr));
    EXPECT_EQ(readTop(path)->value(C::TKDocumentSettingsKey).dictionary()->value(C::TKEditorSettingsKey), read);
}

int threadsNamed(const QString& name)
{
    int count = 0;
    if (DIR* tasks = opendir("/proc/self/task")) {
        while (const dirent* entry = readdir(tasks)) {
            if (entry->d_name[0] == '.')
                continue;
            QFile comm(QStringLiteral("/proc/self/task/%1/comm").arg(QString::fromUtf8(entry->d_name)));
            if (comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == name.toUtf8())
                ++count;
        }
        closedir(tasks);
    }
    return count;
}

QAction* menuAction(QWidget* window, const QString& textStart)
{
    auto* mainWindow = qobject_cast<QMainWindow*>(window);
    if (!mainWindow)
        return nullptr;
    for (QAction* action : mainWindow->menuBar()->findChildren<QAction*>()) {
        if (action->text().startsWith(textStart))
            return action;
    }
    return nullptr;
}

class DocumentEditorWindowTest : public DocumentEditorTest {
protected:
    void SetUp() override
    {
        DocumentEditorTest::SetUp();
        if (!gpu::Device::systemDefault())
            GTEST_SKIP() << "no GPU device: " << gpu::Device::lastError();
    }
};

// Opened with its editor settings restored, the document plays through its controller; a save
// writes the controller's settings, and closing ends the view's threads.
TEST_F(DocumentEditorWindowTest, OpensRestoredAndPlayingAndClosesEveryThread)
{
    ScopedRecordingPresenter presenter;
    const int compositionThreads = threadsNamed(QStringLiteral("tkComposition"));
    const int metalThreads = threadsNamed(QStringLiteral("tkMetalRenderer"));
    const QString path = fixtureWithEditorSettings(
        QStringLiteral("clear.tkcomposition"), QStringLiteral("settings.tkcomposition"),
        TKValue(TKDictionary::make({{C::TKEditorDebugModeKey, true}, {C::TKEditorMeshRenderModeKey, true}, {C::TKEditorAntiAliasedRenderModeKey, true}})));

    DocumentController documents;
    Document* document = documents.openDocument(path);
    ASSERT_TRUE(document);
    const std::shared_ptr<EditorController> controller = document->editorController();
    ASSERT_TRUE(controller);
    QPointer<TKView> view = document->view();
    ASSERT_TRUE(view);
    EXPECT_TRUE(controller->debugMode());
    EXPECT_TRUE(controller->meshRenderMode());
    EXPECT_TRUE(controller->antiAliasedRenderMode());
    EXPECT_EQ(view->tkViewDelegate(), controller);
    EXPECT_EQ(view->loadedComposition(), document->composition());
    EXPECT_EQ(controller->undoManager(), document->undoManager());

    ASSERT_TRUE(processUntil([&] { return controller->isRendering() && !view->lastFrameImage().isNull(); }));
    EXPECT_TRUE(view->isRendering());
    EXPECT_TRUE(controller->portsUpdateUITimerIsActive());
    EXPECT_EQ(threadsNamed(QStringLiteral("tkComposition")), compositionThreads + 1);

    // An edit the controller makes without undo is an unsaved change of the document.
    EXPECT_FALSE(document->isDocumentEdited());
    controller->noteEditWithoutUndo();
    EXPECT_TRUE(document->isDocumentEdited());

    controller->setDebugMode(false);
    ASSERT_TRUE(documents.saveDocument(document));
    EXPECT_FALSE(document->isDocumentEdited());
    const TKDictionaryPtr written = readTop(path)->value(C::TKDocumentSettingsKey).dictionary()->value(C::TKEditorSettingsKey).dictionary();
    ASSERT_TRUE(written);
    EXPECT_EQ(written->keys(), (QStringList{C::TKEditorDebugModeKey, C::TKEditorMeshRenderModeKey}));
    EXPECT_FALSE(written->value(C::TKEditorDebugModeKey).toBool());
    EXPECT_TRUE(written->value(C::TKEditorMeshRenderModeKey).toBool());

    ASSERT_TRUE(documents.closeDocument(document));
    EXPECT_TRUE(controller->isShutDown());
    EXPECT_FALSE(controller->portsUpdateUITimerIsActive());
    EXPECT_FALSE(controller->isRendering());
    ASSERT_TRUE(view);
    EXPECT_EQ(view->tkViewDelegate(), nullptr);
    EXPECT_FALSE(view->compositionRenderingThreadIsRunning());
    EXPECT_EQ(threadsNamed(QStringLiteral("tkComposition")), compositionThreads);
    EXPECT_EQ(threadsNamed(QStringLiteral("tkMetalRenderer")), metalThreads);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(view);
}

// "editorSettings" that is not a dictionary changes nothing; the document still opens and plays.
TEST_F(DocumentEditorWindowTest, EditorSettingsOfTheWrongKindAreSkipped)
{
    ScopedRecordingPresenter presenter;
    DocumentController documents;
    int index = 0;
    for (const TKValue& settings : {TKValue(QStringLiteral("debugMode")), TKValue(TKMakeArray({true, true})), TKValue(true)}) {
        const QString path = fixtureWithEditorSettings(QStringLiteral("clear.tkcomposition"),
                                                       QStringLiteral("wrong%1.tkcomposition").arg(index++), settings);
        Document* document = documents.openDocument(path);
        ASSERT_TRUE(document);
        const std::shared_ptr<EditorController> controller = document->editorController();
        ASSERT_TRUE(controller);
        EXPECT_FALSE(controller->debugMode() || controller->meshRenderMode() || controller->antiAliasedRenderMode());
        ASSERT_TRUE(processUntil([&] { return controller->isRendering(); }));
        ASSERT_TRUE(documents.closeDocument(document));
    }
}

// The Edit menu takes Undo and Redo, with their names, from the document's undo manager.
TEST_F(DocumentEditorWindowTest, EditMenuUndoesAndRedoes)
{
    ScopedRecordingPresenter presenter;
    DocumentController documents;
    Document* document = documents.newDocument();
    ASSERT_TRUE(document);
    QAction* undo = menuAction(document->renderingWindow(), QStringLiteral("&Undo"));
    QAction* redo = menuAction(document->renderingWindow(), QStringLiteral("&Redo"));
    ASSERT_TRUE(undo && redo);
    EXPECT_FALSE(undo->isEnabled());
    EXPECT_FALSE(redo->isEnabled());

    auto patch = std::make_shared<TKPatchTestAllPorts>();
    patch->generatePorts();
    document->composition()->rootPatch()->addSubnode(patch);
    document->undoManager()->setActionName(QStringLiteral("Change Value"));
    ASSERT_TRUE(document->setValueForInputPort(patch->getPortForInputKey(QStringLiteral("Boolean")), TKValue(true)));
    QCoreApplication::sendPostedEvents();
    EXPECT_TRUE(undo->isEnabled());
    EXPECT_EQ(undo->text(), QStringLiteral("&Undo Change Value"));

    undo->trigger();
    EXPECT_FALSE(patch->getValueForInputKey(QStringLiteral("Boolean")).toBool());
    EXPECT_FALSE(undo->isEnabled());
    EXPECT_TRUE(redo->isEnabled());
    EXPECT_EQ(redo->text(), QStringLiteral("&Redo Change Value"));
    redo->trigger();
    EXPECT_TRUE(patch->getValueForInputKey(QStringLiteral("Boolean")).toBool());
    presenter->saveChoice = DialogPresenter::SaveChoice::dontSave;
    EXPECT_TRUE(documents.closeAllDocuments());
}

} // namespace
