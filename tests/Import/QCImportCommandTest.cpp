#include "App/AppDelegate.h"
#include "App/DocumentController.h"
#include "App/TKAppTestSupport.h"
#include "Definitions/QCImporter.h"
#include "Document/Document.h"
#include "Document/ImportErrorView.h"
#include "Editor/EditorController.h"
#include "Editor/ParameterGroup.h"
#include "Editor/ParameterPort.h"
#include "QCFixtures.h"

#include "GPU/Device.h"
#include "TKComposition.h"
#include "TKCompositionConstants.h"
#include "TKLog.h"

#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <optional>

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

    // The sample with three clears, two of whose colours are published as "kqGroup_Back_Drop__..."
    // and one as "plain", written as a Quartz Composer file.
    QString writeGroupedSample()
    {
        using C = TKCompositionConstants;
        const TKDictionaryPtr top = qcfixtures::sampleComposition();
        const TKDictionaryPtr rootState =
            top->value(C::TKCompositionRootPatchKey).dictionary()->value(C::TKCompositionPatchStateKey).dictionary();
        EXPECT_TRUE(rootState);
        if (!rootState)
            return QString();
        const TKArrayPtr nodes = rootState->value(C::TKCompositionPatchNodesKey).array();
        EXPECT_TRUE(nodes);
        if (!nodes)
            return QString();
        for (const char* key : {"Clear_2", "Clear_3"})
            nodes->push_back(TKValue(qcfixtures::node(QString::fromUtf8(key), QStringLiteral("QCClear"), TKDictionary::make())));
        const auto published = std::make_shared<TKArray>();
        const std::pair<const char*, const char*> publications[] = {
            {"kqGroup_Back_Drop__Clear_Color_TypeFontColor", "Clear_1"},
            {"kqGroup_Back_Drop__Second", "Clear_2"},
            {"plain", "Clear_3"},
        };
        for (const auto& [key, node] : publications) {
            published->push_back(TKValue(TKDictionary::make({{QStringLiteral("key"), QString::fromUtf8(key)},
                                                             {QStringLiteral("node"), QString::fromUtf8(node)},
                                                             {QStringLiteral("port"), QStringLiteral("inputColor")}})));
        }
        rootState->insert(C::TKCompositionPatchPublishedInputPortsKey, TKValue(published));
        const QString grouped = dir.filePath(QStringLiteral("Grouped.qtz"));
        QFile file(grouped);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(qcfixtures::xml(top));
        return grouped;
    }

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

// Open (as the command line and a file manager open files) shows the errors as Import does: the
// sample, and a file whose nodes are stored as their authors' files store them.
TEST_F(QCImportCommandTest, TheSameFileThroughOpenShowsItsErrorsWindow)
{
    const QString authored = dir.filePath(QStringLiteral("Authored.qtz"));
    QFile file(authored);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(qcfixtures::binary(qcfixtures::authoredComposition()));
    file.close();
    for (const QString& opened : {path, authored}) {
        Document* document = delegate->documentController().openDocument(opened);
        ASSERT_TRUE(document) << opened.toStdString();
        EXPECT_EQ(document->filePath(), QFileInfo(opened).absoluteFilePath());
        ASSERT_TRUE(document->qcImporter());
        ASSERT_FALSE(document->qcImporter()->errors().empty());
        ASSERT_TRUE(tkapptest::processUntil([&] { return !document->importErrorsWindow.isNull(); })) << opened.toStdString();
        const auto* view = document->importErrorsWindow->findChild<ImportErrorView*>();
        ASSERT_TRUE(view);
        EXPECT_EQ(view->errors(), ImportErrorList(*document->qcImporter()).humanReadableErrorDictionary());
        EXPECT_TRUE(document->importErrorsWindow->isVisible());
    }
    // A native file has no Quartz Composer importer; what reading it reports (the placeholder's
    // class is still unknown) is listed in its errors window.
    const QString native = dir.filePath(QStringLiteral("Native.tkcomposition"));
    ASSERT_TRUE(documents().front()->saveToPath(native, Document::SaveOperation::saveTo, nullptr));
    Document* nativeDocument = delegate->documentController().openDocument(native);
    ASSERT_TRUE(nativeDocument);
    EXPECT_FALSE(nativeDocument->qcImporter());
    ASSERT_TRUE(nativeDocument->importErrorsImporter());
    ASSERT_TRUE(tkapptest::processUntil([&] { return !nativeDocument->importErrorsWindow.isNull(); }));
    const auto* nativeView = nativeDocument->importErrorsWindow->findChild<ImportErrorView*>();
    ASSERT_TRUE(nativeView);
    EXPECT_EQ(nativeView->errors(), ImportErrorList(*nativeDocument->importErrorsImporter()).humanReadableErrorDictionary());
    EXPECT_FALSE(nativeView->errors().isEmpty());
}

// Groups are built from the specially named inputs for the import command only: opened with
// Open, no group is built and every published input is left to assign.
TEST_F(QCImportCommandTest, TheSameFileThroughOpenGetsNoGroups)
{
    const QString grouped = writeGroupedSample();
    ASSERT_FALSE(grouped.isEmpty());
    Document* document = delegate->documentController().openDocument(grouped);
    ASSERT_TRUE(document);
    const std::shared_ptr<EditorController> controller = document->editorController();
    ASSERT_TRUE(controller);
    // Only the new controller's empty first group.
    for (const std::shared_ptr<ParameterGroup>& group : controller->parameterGroupsArray()) {
        EXPECT_NE(group->displayName(), QStringLiteral("Back Drop"));
        EXPECT_TRUE(group->ports().empty()) << group->displayName().toStdString();
    }
    QStringList keys;
    for (const auto& entry : controller->assignablePorts())
        keys << entry->portKey();
    keys.sort();
    EXPECT_EQ(keys, QStringList({"kqGroup_Back_Drop__Clear_Color_TypeFontColor", "kqGroup_Back_Drop__Second", "plain"}));
}

// An import whose published inputs are named "kqGroup_<group>__<property>" opens with those
// groups; closing its editor window closes the errors window with the document.
TEST_F(QCImportCommandTest, TheImportGroupsItsSpeciallyNamedInputs)
{
    const QString grouped = writeGroupedSample();
    ASSERT_FALSE(grouped.isEmpty());
    presenter->fileToOpen = grouped;
    delegate->importQuartzComposition();
    ASSERT_EQ(documents().size(), 1u);
    Document* document = documents().front();
    const std::shared_ptr<EditorController> controller = document->editorController();
    ASSERT_TRUE(controller);
    ASSERT_EQ(controller->parameterGroupsArray().size(), 1u);
    const std::shared_ptr<ParameterGroup> group = controller->parameterGroupsArray().front();
    EXPECT_EQ(group->displayName(), QStringLiteral("Back Drop"));
    // The group's entries, and the plain input left to assign.
    QStringList keys;
    for (const auto& entry : group->ports())
        keys << entry->portKey();
    keys.sort();
    EXPECT_EQ(keys, QStringList({"kqGroup_Back_Drop__Clear_Color_TypeFontColor", "kqGroup_Back_Drop__Second"}));
    ASSERT_EQ(controller->assignablePorts().size(), 1u);
    EXPECT_EQ(controller->assignablePorts().front()->portKey(), QStringLiteral("plain"));

    ASSERT_TRUE(tkapptest::processUntil([&] { return !document->importErrorsWindow.isNull(); }));
    const QPointer<QWidget> errors = document->importErrorsWindow;
    ASSERT_TRUE(errors->isVisible());
    // Seen as the document's close leaves it (the document, deleted on a later turn, takes it along).
    std::optional<bool> errorsShownWhenClosed;
    QObject::connect(document, &Document::closed, document, [&] { errorsShownWhenClosed = errors && errors->isVisible(); });
    presenter->saveChoice = DialogPresenter::SaveChoice::dontSave;
    document->editorWindow()->close();
    ASSERT_TRUE(tkapptest::processUntil([&] { return documents().empty(); }));
    EXPECT_EQ(errorsShownWhenClosed, std::optional<bool>(false));
}

} // namespace
