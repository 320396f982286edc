/*
 * Checks the boundary between a document and the windows it is given. RecordingDocumentWindows
 * implements the DocumentWindows interface, logs the requests that create, show, title, restore or
 * close windows, and answers with plain widgets and fixed frame strings. The tests hand it to a
 * Document and compare the log with the expected sequence, so the order of the calls is itself
 * under test. Two further tests cover a document without windows and scan the document sources for
 * application includes.
 */
#include "Document/Document.h"
#include "Document/DocumentWindows.h"

#include "TKAppTestSupport.h"

#include "Editor/EditorController.h"
#include "TKComposition.h"
#include "TKCompositionConstants.h"
#include "TKView.h"

#include "GPU/Device.h"

#include <QDirIterator>
#include <QFile>
#include <QPointer>
#include <QRegularExpression>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>

namespace {

using namespace tkapptest;

// Windows that record what the document asks of them.
class RecordingDocumentWindows : public DocumentWindows {
public:
    // Keeps only a reference, so the document has to outlive this object. That holds in the test
    // below, where the document takes ownership of it.
    explicit RecordingDocumentWindows(Document& document) : document(document) {}
    // The view has no parent widget to delete it. If something else has already done so, the
    // QPointer is null and the delete does nothing.
    ~RecordingDocumentWindows() override { delete view.data(); }

    TKView* makeViewerWindow() override
    {
        calls << QStringLiteral("viewer");
        view = new TKView();
        // Keeps the view from starting to render by itself, as the test is about calls and not
        // frames.
        view->setAutostartsRendering(false);
        return view;
    }
    void makeEditorWindow() override
    {
        // The editor controller exists by then, over the view made first.
        calls << (document.editorController() ? QStringLiteral("editor") : QStringLiteral("editor without controller"));
    }
    // The kind is logged as its enum number, for instance "open 1" for the value 1, and the
    // expected list is built from the same conversion.
    QWidget* openAuxiliaryWindow(Auxiliary window) override
    {
        calls << QStringLiteral("open %1").arg(int(window));
        // The document deletes its auxiliary windows when it goes.
        return new QWidget();
    }
    // Logs whether there was a window at all, so a request made with null shows up as a different
    // entry.
    void bringToFront(QWidget* window) override { calls << (window ? QStringLiteral("front") : QStringLiteral("front of none")); }

    QWidget* viewerWindow() const override { return viewer.get(); }
    QWidget* editorWindow() const override { return editor.get(); }
    // There are no controllers or editor content behind these windows, so this and the next two
    // getters return null.
    RenderWindowController* renderWindowController() const override { return nullptr; }
    EditorWindowController* editorWindowController() const override { return nullptr; }
    EditorWindowContent* editorWindowContent() const override { return nullptr; }
    void showViewerWindow() override { calls << QStringLiteral("show viewer"); }
    void showEditorWindow() override { calls << QStringLiteral("show editor"); }
    void updateTitles(const QString& displayName) override { calls << QStringLiteral("titles ") + displayName; }

    // Each window gets its own text, so frames stored under each other's key would be noticed.
    // Whatever is not the editor counts as the viewer.
    QString savedFrame(const QWidget* window) const override
    {
        return window == editor.get() ? QStringLiteral("editor frame") : QStringLiteral("viewer frame");
    }
    void restoreFrame(QWidget* window, const QString& frame) override
    {
        calls << QStringLiteral("restore %1 %2").arg(window == editor.get() ? QStringLiteral("editor") : QStringLiteral("viewer"), frame);
    }
    // Only logs the request. The two widgets live until this object is destroyed, so their
    // pointers remain valid after a close.
    void closeWindows() override { calls << QStringLiteral("close"); }

    Document& document;
    // Requests in the order they came. The test clears the list between its stages to compare each
    // one alone.
    QStringList calls;
    QPointer<TKView> view;
    std::unique_ptr<QWidget> viewer = std::make_unique<QWidget>();
    std::unique_ptr<QWidget> editor = std::make_unique<QWidget>();
};

// The document layer lies below the application: none of its sources includes an application header.
TEST(DocumentWindows, TheDocumentLayerIncludesNothingOfTheApplication)
{
    const QString documentFolder = QStringLiteral(TK_FIXTURES_DIR "/../../teskComposer/Document");
    // MultilineOption lets ^ match at the start of each line, not just of the file. The pattern
    // allows spaces around the hash sign, so "#  include "App/WindowFrames.h"" matches, while an
    // include of "Editor/EditorController.h" does not.
    const QRegularExpression applicationInclude(QStringLiteral(R"(^\s*#\s*include\s*"App/)"),
                                                QRegularExpression::MultilineOption);
    // Counts the files read. With a wrong folder the loop would not run once and the test would
    // pass without having checked anything.
    int sources = 0;
    for (QDirIterator it(documentFolder, {QStringLiteral("*.h"), QStringLiteral("*.cpp")}, QDir::Files); it.hasNext();) {
        QFile file(it.next());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << file.fileName().toStdString();
        ++sources;
        EXPECT_FALSE(applicationInclude.match(QString::fromUtf8(file.readAll())).hasMatch()) << file.fileName().toStdString();
    }
    EXPECT_GT(sources, 0) << documentFolder.toStdString();
}

// Without windows the window set-up and the window commands do nothing.
TEST(DocumentWindows, ADocumentWithoutWindowsMakesNone)
{
    ensureApplication();
    Document document;
    // No setWindows call came before this, so there is nobody to ask for a view or an editor.
    document.makeWindowControllers();
    EXPECT_FALSE(document.view());
    EXPECT_FALSE(document.editorController());
    EXPECT_FALSE(document.renderingWindow());
    EXPECT_FALSE(document.editorWindow());
    document.showViewerWindow();
    document.showEditorWindow();
    document.showFileAttributes();
    EXPECT_TRUE(document.fileAttributesWindow.isNull());
    document.close();
}

// The document asks for its windows in the order of its set-up, opens each auxiliary window once,
// writes and restores the frames the windows give, and closes them with itself.
TEST(DocumentWindows, TheDocumentAsksTheApplicationForItsWindows)
{
    ensureApplication();
    if (!gpu::Device::systemDefault())
        GTEST_SKIP() << "no GPU device: " << gpu::Device::lastError();
    using C = TKCompositionConstants;
    Document document;
    document.setUntitledName(QStringLiteral("Sketch"));
    auto owned = std::make_unique<RecordingDocumentWindows>(document);
    // Taken before ownership moves to the document. Moving the unique_ptr does not move the
    // object, so the reference remains good while the document keeps it.
    RecordingDocumentWindows& windows = *owned;
    document.setWindows(std::move(owned));
    EXPECT_EQ(document.windows(), &windows);

    document.makeWindowControllers();
    // The view comes first because the editor controller works over it. A controller made too late
    // would be logged as "editor without controller". The titles follow once both windows exist.
    EXPECT_EQ(windows.calls, (QStringList{"viewer", "editor", "titles Sketch"}));
    EXPECT_EQ(document.view(), windows.view.data());
    EXPECT_EQ(document.renderingWindow(), windows.viewer.get());
    EXPECT_EQ(document.editorWindow(), windows.editor.get());
    // Made once.
    document.makeWindowControllers();
    EXPECT_EQ(windows.calls.size(), 3);

    windows.calls.clear();
    document.showViewerWindow();
    document.showEditorWindow();
    document.showFileAttributes();
    // Remembers the first window, to show that the second request brings back the same one.
    const QPointer<QWidget> attributes = document.fileAttributesWindow;
    document.showFileAttributes();
    EXPECT_EQ(document.fileAttributesWindow, attributes);
    // No importer: no import errors window.
    document.showImportErrorsWindow();
    const QString attributesKind = QString::number(int(DocumentWindows::Auxiliary::attributes));
    // Two requests for the attributes leave one "open" but two "front" entries, and the import
    // errors request leaves none.
    EXPECT_EQ(windows.calls, (QStringList{"show viewer", "show editor", "open " + attributesKind, "titles Sketch", "front", "front"}));
    EXPECT_EQ(attributes->windowTitle(), QStringLiteral("Sketch - Attributes"));

    // The frames reach the settings through savedFrame, each under its own key.
    const TKDictionaryPtr settings = document.fileDictionary()->value(C::TKDocumentSettingsKey).dictionary();
    ASSERT_TRUE(settings);
    EXPECT_EQ(settings->value(C::TKEditorEditorWindowFrameKey).string(), QStringLiteral("editor frame"));
    EXPECT_EQ(settings->value(C::TKEditorRenderWindowFrameKey).string(), QStringLiteral("viewer frame"));

    windows.calls.clear();
    document.close();
    // A second close has to be harmless: the log still holds a single "close".
    document.close();
    EXPECT_EQ(windows.calls, (QStringList{"close"}));
}

} // namespace
