// Grants of local files: the notice a composition's request shows in its own document's viewer,
// whose Allow grants exactly the path asked for, and paths typed into a string input, which grant
// their file (or, for the Directory Scanner, their folder) only once editing ended.

#include "Document/Document.h"

#include "App/DocumentController.h"
#include "App/DocumentWindowSet.h"
#include "Editor/PortValueBinding.h"
#include "Editor/Views/PortValuePopover.h"
#include "Editor/Views/PortValueView.h"
#include "TKAppTestPatches.h"
#include "TKAppTestSupport.h"
#include "TKLocalFileAccess.h"

#include "Patches/Data/TKDataLoader.h"
#include "Patches/Data/TKPatchDirectoryScanner.h"
#include "Patches/Data/TKPatchJSONImporter.h"
#include "Patches/Image/TKPatchImageLoader.h"
#include "Patches/Render/TKPatchBillboard.h"
#include "Patches/Render/TKPatchMeshLoader.h"
#include "TKComposerCore.h"
#include "TKComposition.h"
#include "TKCompositionConstants.h"
#include "TKPropertyList.h"
#include "TKStructure.h"

#include "GPU/Device.h"

#include <QAbstractButton>
#include <QDir>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <QWindow>

#include <gtest/gtest.h>

using namespace tkapptest;

namespace {

using C = TKCompositionConstants;

class DocumentFileAccessTest : public testing::Test {
protected:
    void SetUp() override
    {
        resetSettings();
        TKLocalFileAccess::shared().reset();
        // Allow is enabled at once, unless a test says otherwise.
        DocumentWindowSet::setFileAccessAllowDelay(0);
        ASSERT_TRUE(dir.isValid());
    }
    void TearDown() override
    {
        TKLocalFileAccess::shared().reset();
        DocumentWindowSet::setFileAccessAllowDelay(DocumentWindowSet::kDefaultFileAccessAllowDelay);
    }

    QString touch(const QString& name)
    {
        const QString path = dir.filePath(name);
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(R"({"feed": [1, 2, 3]})");
        return path;
    }
    static bool granted(const QString& path) { return TKLocalFileAccess::shared().isGranted(path); }
    static QAbstractButton* allowButton(const Document* document)
    {
        QWidget* viewer = document->renderingWindow();
        return viewer ? viewer->findChild<QAbstractButton*>(QStringLiteral("fileAccessAllow")) : nullptr;
    }

    QTemporaryDir dir;
};

} // namespace

// Allow grants the path the request names, the file or the folder a scanner lists, and nothing
// around it.
TEST_F(DocumentFileAccessTest, AllowGrantsExactlyTheRequestedPath)
{
    registerTestPatches();
    if (!gpu::Device::systemDefault())
        GTEST_SKIP() << "no GPU device: " << gpu::Device::lastError();
    ScopedRecordingPresenter presenter;
    DocumentController controller;
    Document* document = controller.newDocument();
    ASSERT_TRUE(document);
    const TKFileAccessRequester requester = document->composition()->rootPatch();
    touch(QStringLiteral("data/other.json"));
    touch(QStringLiteral("pictures/a.png"));
    touch(QStringLiteral("elsewhere.json"));

    struct Case {
        const char* what;
        QString requested;
        QStringList nowGranted;
        QStringList stillRefused;
    };
    const Case cases[] = {
        {"a file", touch(QStringLiteral("data/feed.json")), {dir.filePath(QStringLiteral("data/feed.json"))},
         {dir.filePath(QStringLiteral("data/other.json")), dir.filePath(QStringLiteral("data")), dir.path()}},
        {"a scanner's folder", dir.filePath(QStringLiteral("pictures")),
         {dir.filePath(QStringLiteral("pictures")), dir.filePath(QStringLiteral("pictures/a.png"))},
         {dir.filePath(QStringLiteral("elsewhere.json")), dir.path()}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TKLocalFileAccess::shared().requestAccess(c.requested, requester);
        ASSERT_TRUE(processUntil([&] { return allowButton(document) && allowButton(document)->isEnabled(); }));
        EXPECT_EQ(document->fileAccessRequest(), TKLocalFileAccess::resolvedPath(c.requested));
        EXPECT_FALSE(granted(c.requested));

        allowButton(document)->click();
        for (const QString& path : c.nowGranted)
            EXPECT_TRUE(granted(path)) << path.toStdString();
        for (const QString& path : c.stillRefused)
            EXPECT_FALSE(granted(path)) << path.toStdString();
        EXPECT_TRUE(document->fileAccessRequest().isEmpty());
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_FALSE(allowButton(document));
    }
    ASSERT_TRUE(controller.closeDocument(document));
}

namespace {

const QString kNoticePrefix = QStringLiteral("This composition wants to read ");

// The text of the viewer's notice; none without a notice.
QLabel* noticeLabel(const Document* document)
{
    QWidget* viewer = document->renderingWindow();
    QWidget* notice = viewer ? viewer->findChild<QWidget*>(QStringLiteral("fileAccessNotice")) : nullptr;
    return notice ? notice->findChild<QLabel*>(QStringLiteral("fileAccessText")) : nullptr;
}

// The path the viewer's notice names (whole in its tool tip); empty without a notice.
QString noticedPath(const Document* document)
{
    const QLabel* text = noticeLabel(document);
    return text ? text->toolTip() : QString();
}

} // namespace

// Allow grants only what its notice showed, never "/", the home folder nor a folder holding it
// (which are not even asked for), and stays disabled for a moment after the notice appears or
// changes, so that a request arriving just before a click does not take it. Once one path is
// allowed, the notice shows the next still asked for.
TEST_F(DocumentFileAccessTest, AllowGrantsOnlyTheShownPathOnceItHasBeenShownAMoment)
{
    registerTestPatches();
    if (!gpu::Device::systemDefault())
        GTEST_SKIP() << "no GPU device: " << gpu::Device::lastError();
    ScopedRecordingPresenter presenter;
    DocumentController controller;
    Document* document = controller.newDocument();
    ASSERT_TRUE(document);
    const TKPatchPtr root = document->composition()->rootPatch();
    TKLocalFileAccess& access = TKLocalFileAccess::shared();
    int asked = 0;
    const TKSignalConnection heard = access.accessRequested().connect([&](const TKFileAccessRequest&) { ++asked; });

    // What holds everything of the user's is never asked for, and Allow on it grants nothing.
    const QString home = QDir::homePath();
    for (const QString& broad : {QStringLiteral("/"), home, QFileInfo(home).path()}) {
        SCOPED_TRACE(broad.toStdString());
        if (!TKLocalFileAccess::isTooBroadToGrant(broad))
            continue; // a home folder at the root has no parent to hold it
        const uint64_t grants = access.grantCount();
        access.requestAccess(broad, root);
        endTurns(5);
        EXPECT_TRUE(document->fileAccessRequest().isEmpty());
        document->allowFileAccess(TKLocalFileAccess::resolvedPath(broad));
        EXPECT_EQ(access.grantCount(), grants);
        EXPECT_FALSE(granted(broad));
    }
    // An importer of the composition naming the root asks nothing either; a scanner naming the
    // home folder says why it may not.
    auto importer = std::make_shared<TKPatchJSONImporter>();
    importer->generatePorts();
    auto scanner = std::make_shared<TKPatchDirectoryScanner>();
    scanner->generatePorts();
    {
        TKPatch::GraphLock lock(*root);
        root->addSubnode(importer);
        root->addSubnode(scanner);
        importer->setValueForInputKey(TKValue(true), TKImporterPorts::UpdateSignalKey);
        for (const QString& location : {QStringLiteral("/"), QStringLiteral("file:///")}) {
            importer->setValueForInputKey(TKValue(location), TKImporterPorts::LocationKey);
            importer->execute(0, 0, nullptr);
        }
        scanner->setValueForInputKey(TKValue(home), TKPatchDirectoryScanner::DirectoryLocationInputPortKey);
        scanner->execute(0, 0, nullptr);
    }
    scanner->waitForScan();
    {
        TKPatch::GraphLock lock(*root);
        scanner->execute(1, 0, nullptr);
        EXPECT_EQ(scanner->getValueForOutputKey(TKPatchDirectoryScanner::ErrorOutputPortKey).toString(),
                  TKLocalFileAccess::tooBroadErrorText(home));
    }
    endTurns(5);
    EXPECT_EQ(asked, 0);
    EXPECT_TRUE(document->fileAccessRequest().isEmpty());

    // Disabled while the moment lasts (a long one here): neither a click nor the path of a notice
    // replaced meanwhile grants anything.
    DocumentWindowSet::setFileAccessAllowDelay(60 * 60 * 1000);
    const QString first = touch(QStringLiteral("first.json"));
    const QString second = touch(QStringLiteral("second.json"));
    const QString third = touch(QStringLiteral("third.json"));
    access.requestAccess(first, root);
    ASSERT_TRUE(processUntil([&] { return noticedPath(document) == TKLocalFileAccess::resolvedPath(first); }));
    ASSERT_TRUE(allowButton(document));
    EXPECT_FALSE(allowButton(document)->isEnabled());
    allowButton(document)->click();
    access.requestAccess(second, root);
    ASSERT_TRUE(processUntil([&] { return noticedPath(document) == TKLocalFileAccess::resolvedPath(second); }));
    EXPECT_FALSE(allowButton(document)->isEnabled());
    document->allowFileAccess(TKLocalFileAccess::resolvedPath(first));
    EXPECT_FALSE(granted(first));
    EXPECT_FALSE(granted(second));

    // Enabled after the moment: Allow grants the path shown, then the notice shows the newest
    // other request, each in turn.
    DocumentWindowSet::setFileAccessAllowDelay(0);
    access.requestAccess(third, root);
    for (const QString& path : {third, second, first}) {
        SCOPED_TRACE(path.toStdString());
        ASSERT_TRUE(processUntil([&] {
            return noticedPath(document) == TKLocalFileAccess::resolvedPath(path) && allowButton(document)->isEnabled();
        }));
        allowButton(document)->click();
        EXPECT_TRUE(granted(path));
    }
    EXPECT_TRUE(document->fileAccessRequest().isEmpty());
    endTurns(5);
    EXPECT_EQ(noticedPath(document), QString());
    ASSERT_TRUE(controller.closeDocument(document));
}

// An opened composition whose Image Loader and Mesh Loader name files the user never chose: the
// loaders read nothing and ask through the notice; each Allow lets its loader read its file.
TEST_F(DocumentFileAccessTest, LoadersOfAnOpenedCompositionAskBeforeReading)
{
    registerTestPatches();
    if (!gpu::Device::systemDefault())
        GTEST_SKIP() << "no GPU device: " << gpu::Device::lastError();
    ScopedRecordingPresenter presenter;
    const QString picture = dir.filePath(QStringLiteral("pictures/private.png"));
    QDir().mkpath(QFileInfo(picture).path());
    QImage red(4, 4, QImage::Format_RGBA8888);
    red.fill(Qt::red);
    ASSERT_TRUE(red.save(picture, "PNG"));
    const QString model = dir.filePath(QStringLiteral("models/cube.obj"));
    QDir().mkpath(QFileInfo(model).path());
    ASSERT_TRUE(QFile::copy(QStringLiteral(TK_FIXTURES_DIR "/models/cube.obj"), model));

    const auto node = [](const QString& key, const QString& patchClass, const TKDictionaryPtr& state) {
        return TKValue(TKDictionary::make({{C::TKCompositionPatchNodeKeyKey, key}, {C::TKCompositionPatchClassKey, patchClass},
                                           {C::TKCompositionPatchStateKey, state}}));
    };
    const TKDictionaryPtr top = TKDictionary::make({
        {C::TKCompositionFileFrameworkVersion, "1.0"},
        {C::TKCompositionRootPatchKey,
         TKDictionary::make({
             {C::TKCompositionPatchClassKey, "teskComposer.patch.root"},
             {C::TKCompositionPatchNodeKeyKey, "root"},
             {C::TKCompositionPatchStateKey,
              TKDictionary::make({
                  {C::TKCompositionPatchNodesKey,
                   TKMakeArray({node("image", TKPatchImageLoader::patchTypeIdentifier(),
                                     TKDictionary::make({{TKPatchImageLoader::ImagePathSettingsKey, picture}})),
                                node("billboard", TKPatchBillboard::patchTypeIdentifier(), TKDictionary::make()),
                                node("mesh", TKPatchMeshLoader::patchTypeIdentifier(),
                                     TKDictionary::make({{TKPatchMeshLoader::MeshPathSettingsKey, model}}))})},
                  {C::TKCompositionPatchConnectionsKey,
                   TKMakeArray({TKValue(TKDictionary::make({{C::TKCompositionPatchConnectionSourceNodeKey, "image"},
                                                            {C::TKCompositionPatchConnectionSourcePortKey, "Image"},
                                                            {C::TKCompositionPatchConnectionDestinationNodeKey, "billboard"},
                                                            {C::TKCompositionPatchConnectionDestinationPortKey, "Image"}}))})},
              })},
         })},
    });
    const QString path = dir.filePath(QStringLiteral("sent.tkcomposition"));
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(TKPropertyList::writeXML(TKValue(top)).value_or(QByteArray()));
    }

    DocumentController controller;
    Document* document = controller.openDocument(path);
    ASSERT_TRUE(document);
    const TKPatchPtr root = document->composition()->rootPatch();
    std::shared_ptr<TKPatchImageLoader> imageLoader;
    std::shared_ptr<TKPatchMeshLoader> meshLoader;
    for (const TKPatchPtr& patch : root->subnodes()) {
        if (auto image = std::dynamic_pointer_cast<TKPatchImageLoader>(patch))
            imageLoader = image;
        if (auto mesh = std::dynamic_pointer_cast<TKPatchMeshLoader>(patch))
            meshLoader = mesh;
    }
    ASSERT_TRUE(imageLoader && meshLoader);
    const auto imageShown = [&] {
        TKPatch::GraphLock lock(*root);
        return imageLoader->getValueForOutputKey(TKPatchImageLoader::ImageOutputPortKey).image() != nullptr;
    };

    // Both ask while the composition plays; nothing is read meanwhile.
    const QStringList wanted{TKLocalFileAccess::resolvedPath(picture), TKLocalFileAccess::resolvedPath(model)};
    ASSERT_TRUE(processUntil([&] { return wanted.contains(noticedPath(document)); }));
    endTurns(20);
    EXPECT_FALSE(imageShown());
    EXPECT_EQ(imageLoader->shownBytes(), std::nullopt);
    EXPECT_EQ(meshLoader->loadState(), TKPatchMeshLoader::LoadState::none);
    EXPECT_FALSE(meshLoader->meshes());

    // Allow, once for each: each loader reads its own file.
    for (int allowed = 0; allowed < 2; ++allowed) {
        ASSERT_TRUE(processUntil([&] { return wanted.contains(noticedPath(document)) && allowButton(document)->isEnabled(); }));
        allowButton(document)->click();
    }
    EXPECT_TRUE(granted(picture));
    EXPECT_TRUE(granted(model));
    EXPECT_FALSE(granted(dir.filePath(QStringLiteral("pictures"))));
    EXPECT_TRUE(processUntil([&] { return imageShown() && meshLoader->loadState() == TKPatchMeshLoader::LoadState::loaded; }, std::chrono::seconds(120)));
    ASSERT_TRUE(controller.closeDocument(document));
}

// However narrow the viewer, the notice's text ends with the file's name: what gives way is the
// middle of the sentence and the folders ("…"); the tool tip holds the path whole.
TEST_F(DocumentFileAccessTest, NoticeKeepsTheFileNameInSightWhenNarrow)
{
    registerTestPatches();
    if (!gpu::Device::systemDefault())
        GTEST_SKIP() << "no GPU device: " << gpu::Device::lastError();
    ScopedRecordingPresenter presenter;
    DocumentController controller;
    Document* document = controller.newDocument();
    ASSERT_TRUE(document);
    const QString name = QStringLiteral("holiday-photo-from-the-beach.json");
    const QString wanted = touch(QStringLiteral("a/rather/long/way/down/through/many/folders/to/the/pictures/") + name);
    const QString resolved = TKLocalFileAccess::resolvedPath(wanted);
    TKLocalFileAccess::shared().requestAccess(wanted, document->composition()->rootPatch());
    ASSERT_TRUE(processUntil([&] { return noticeLabel(document) != nullptr; }));
    QLabel* label = noticeLabel(document);
    EXPECT_EQ(label->toolTip(), resolved);
    QWidget* viewer = document->renderingWindow();
    const QString whole = kNoticePrefix + resolved;

    bool elided = false;
    for (const int width : {3000, 900, 600, 420, 300}) {
        SCOPED_TRACE(width);
        viewer->resize(width, viewer->height());
        endTurns(10);
        const QFontMetrics metrics(label->font());
        const int room = label->contentsRect().width();
        const QString text = label->text();
        EXPECT_TRUE(text.endsWith(QLatin1Char('/') + name)) << text.toStdString();
        EXPECT_EQ(label->toolTip(), resolved);
        if (metrics.horizontalAdvance(whole) <= room) {
            EXPECT_EQ(text, whole);
        } else {
            elided = true;
            EXPECT_TRUE(text.contains(QChar(0x2026))) << text.toStdString();
            EXPECT_LE(metrics.horizontalAdvance(text), room) << text.toStdString();
        }
    }
    // The narrow widths did make it give way, and the Allow button is still there.
    EXPECT_TRUE(elided);
    ASSERT_TRUE(allowButton(document));
    EXPECT_FALSE(allowButton(document)->isHidden());
    ASSERT_TRUE(controller.closeDocument(document));
}

// A request shows in the viewer of the document whose composition made it, and in no other; one
// from a patch of no document shows nowhere.
TEST_F(DocumentFileAccessTest, RequestShowsOnlyInTheRequestingDocument)
{
    registerTestPatches();
    if (!gpu::Device::systemDefault())
        GTEST_SKIP() << "no GPU device: " << gpu::Device::lastError();
    ScopedRecordingPresenter presenter;
    DocumentController controller;
    Document* asking = controller.newDocument();
    ASSERT_TRUE(asking);
    // The other document, read from a file, without windows.
    Document other;
    const TKDictionaryPtr top = TKDictionary::make({
        {C::TKCompositionFileFrameworkVersion, "1.0"},
        {C::TKCompositionRootPatchKey, TKDictionary::make({{C::TKCompositionPatchClassKey, "teskComposer.patch.root"},
                                                          {C::TKCompositionPatchNodeKeyKey, "root"}})},
    });
    QString reason;
    ASSERT_TRUE(other.readFromData(TKPropertyList::writeXML(TKValue(top)).value_or(QByteArray()), &reason)) << reason.toStdString();
    ASSERT_TRUE(other.composition() && other.composition()->rootPatch());
    const QString wanted = touch(QStringLiteral("wanted.json"));

    auto loose = std::make_shared<TKPatchJSONImporter>();
    TKLocalFileAccess::shared().requestAccess(wanted, TKFileAccessRequester(loose));
    TKLocalFileAccess::shared().requestAccess(wanted, asking->composition()->rootPatch());
    ASSERT_TRUE(processUntil([&] { return allowButton(asking) != nullptr; }));
    endTurns(5);
    EXPECT_EQ(asking->fileAccessRequest(), TKLocalFileAccess::resolvedPath(wanted));
    EXPECT_TRUE(other.fileAccessRequest().isEmpty());

    // The same path asked by the other document's composition shows there too.
    TKLocalFileAccess::shared().requestAccess(wanted, other.composition()->rootPatch());
    ASSERT_TRUE(processUntil([&] { return !other.fileAccessRequest().isEmpty(); }));
    EXPECT_EQ(other.fileAccessRequest(), TKLocalFileAccess::resolvedPath(wanted));
    other.allowFileAccess(other.fileAccessRequest());
    EXPECT_TRUE(granted(wanted));
    ASSERT_TRUE(controller.closeDocument(asking));
}

// Texts that grant nothing, whatever the port: the root, the home folder and what holds it,
// relative texts, missing paths, and a path of the other kind than the port reads.
TEST_F(DocumentFileAccessTest, TypedTextsThatGrantNothing)
{
    using Kind = PortValueBinding::TypedPathKind;
    const QString file = touch(QStringLiteral("typed.json"));
    const QString home = QDir::homePath();
    const QString homeParent = QFileInfo(home).path();
    const QString relative = QDir::current().relativeFilePath(file);
    struct Case {
        const char* what;
        QString text;
        Kind kind;
        bool grants;
    };
    const Case cases[] = {
        {"the root as a folder", QStringLiteral("/"), Kind::folder, false},
        {"the root as a file", QStringLiteral("/"), Kind::file, false},
        {"the home folder", home, Kind::folder, false},
        {"the home folder, with a trailing slash", home + QLatin1Char('/'), Kind::folder, false},
        {"the folder holding the home folder", homeParent, Kind::folder, false},
        {"a dot", QStringLiteral("."), Kind::folder, false},
        {"a relative name of an existing file", relative, Kind::file, false},
        {"a tilde", QStringLiteral("~/typed.json"), Kind::file, false},
        {"a missing file", dir.filePath(QStringLiteral("missing.json")), Kind::file, false},
        {"a folder where a file is read", dir.path(), Kind::file, false},
        {"a file where a folder is listed", file, Kind::folder, false},
        {"an http address", QStringLiteral("http://127.0.0.1") + file, Kind::file, false},
        {"an existing file", file, Kind::file, true},
        {"an existing folder for a scanner", dir.path(), Kind::folder, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TKLocalFileAccess::shared().reset();
        const uint64_t before = TKLocalFileAccess::shared().grantCount();
        EXPECT_EQ(PortValueBinding::grantTypedPath(c.text, c.kind), c.grants);
        EXPECT_EQ(TKLocalFileAccess::shared().grantCount() != before, c.grants);
    }
    // A file URL names its file; the file grant covers nothing beside it.
    TKLocalFileAccess::shared().reset();
    EXPECT_TRUE(PortValueBinding::grantTypedPath(QUrl::fromLocalFile(file).toString(), Kind::file));
    EXPECT_TRUE(granted(file));
    EXPECT_FALSE(granted(touch(QStringLiteral("beside.json"))));
    EXPECT_FALSE(granted(dir.path()));
}

// Typed key by key into the string popover of an importer's Location, the path grants nothing
// on the way ("/" included), then only its file at Return; into a scanner's location, its folder.
// A drop of a path ends editing as Return does.
TEST_F(DocumentFileAccessTest, TypingAPathGrantsItOnlyAtReturn)
{
    ensureApplication();
    TKComposerCore::shared();
    const QString file = touch(QStringLiteral("typed/feed.json"));
    const QString sibling = touch(QStringLiteral("typed/secret.json"));
    const QString folder = dir.filePath(QStringLiteral("typed"));

    auto importer = std::make_shared<TKPatchJSONImporter>();
    importer->generatePorts();
    auto scanner = std::make_shared<TKPatchDirectoryScanner>();
    scanner->generatePorts();
    struct Case {
        const char* what;
        TKPortPtr port;
        QString typed;
        QStringList nowGranted;
        QStringList stillRefused;
    };
    const Case cases[] = {
        {"an importer's Location", importer->getPortForInputKey(TKImporterPorts::LocationKey), file, {file}, {sibling, folder}},
        {"a scanner's location", scanner->getPortForInputKey(TKPatchDirectoryScanner::DirectoryLocationInputPortKey), folder,
         {folder, sibling}, {dir.path()}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TKLocalFileAccess::shared().reset();
        ASSERT_TRUE(c.port);
        PortValueView row(c.port, true, c.port->direction(), 100.0, QString(), [] {});
        row.show();
        QTest::mouseClick(row.valueLabel(), Qt::LeftButton);
        ASSERT_TRUE(row.stringPopover());
        auto* field = row.stringPopover()->findChild<QLineEdit*>();
        ASSERT_TRUE(field);
        field->setFocus();
        const uint64_t before = TKLocalFileAccess::shared().grantCount();
        for (const QChar character : c.typed) {
            QTest::keyClick(field, character.toLatin1());
            ASSERT_EQ(TKLocalFileAccess::shared().grantCount(), before) << "granted at " << field->text().toStdString();
        }
        EXPECT_EQ(c.port->getValue().toString(), c.typed); // every key wrote the port
        EXPECT_FALSE(granted(QStringLiteral("/")));
        EXPECT_FALSE(granted(c.typed));

        QTest::keyClick(field, Qt::Key_Return);
        for (const QString& path : c.nowGranted)
            EXPECT_TRUE(granted(path)) << path.toStdString();
        for (const QString& path : c.stillRefused)
            EXPECT_FALSE(granted(path)) << path.toStdString();
        if (row.stringPopover())
            row.stringPopover()->close();
    }

    // A path dropped on the field.
    TKLocalFileAccess::shared().reset();
    const TKPortPtr location = importer->getPortForInputKey(TKImporterPorts::LocationKey);
    PortValueView row(location, true, location->direction(), 100.0, QString(), [] {});
    row.show();
    QTest::mouseClick(row.valueLabel(), Qt::LeftButton);
    ASSERT_TRUE(row.stringPopover());
    auto* field = row.stringPopover()->findChild<QLineEdit*>();
    ASSERT_TRUE(field);
    field->clear();
    QMimeData data;
    data.setText(sibling);
    QDropEvent drop(QPointF(2, 2), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    // Delivered to the field itself: the application passes drops on only during a drag.
    static_cast<QObject*>(field)->event(&drop);
    EXPECT_EQ(location->getValue().toString(), sibling);
    EXPECT_TRUE(granted(sibling));
    EXPECT_FALSE(granted(file));
    row.stringPopover()->close();
}

// Under Xvfb: an importer of a document's composition asks to read a file; the notice's Allow
// button on that document's viewer, clicked with the pointer, grants the file and the importer
// then loads it. A click that comes while the notice has just appeared, or just been replaced by
// another request, grants nothing.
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
    const QString wanted = touch(QStringLiteral("data/feed.json"));
    QWidget* viewer = document->renderingWindow();
    ASSERT_TRUE(viewer);
    ASSERT_TRUE(processUntil([&] { return viewer->isVisible() && viewer->windowHandle() && viewer->windowHandle()->isExposed(); }));
    // A moment that outlasts the test, until it is shortened below.
    DocumentWindowSet::setFileAccessAllowDelay(60 * 60 * 1000);

    // The importer is refused and asks; the viewer shows the notice. Its executions hold the graph
    // lock, as the composition's own frames do.
    const TKPatchPtr root = document->composition()->rootPatch();
    auto importer = std::make_shared<TKPatchJSONImporter>();
    importer->generatePorts();
    {
        TKPatch::GraphLock lock(*root);
        root->addSubnode(importer);
        importer->setValueForInputKey(TKValue(wanted), TKImporterPorts::LocationKey);
        importer->setValueForInputKey(TKValue(true), TKImporterPorts::UpdateSignalKey);
        importer->execute(0, 0, nullptr);
        EXPECT_TRUE(importer->getValueForOutputKey(TKImporterPorts::ErrorKey).toString().startsWith(
            QStringLiteral("Reading local files needs your permission: ")));
    }
    const auto allow = [&] { return allowButton(document); };
    // The pointer goes down and up over the button's middle, through the viewer's window.
    const auto clickAllow = [&] {
        QAbstractButton* button = allow();
        QWidget* top = button->window();
        QTest::mouseClick(top->windowHandle(), Qt::LeftButton, {}, button->mapTo(top, button->rect().center()));
    };
    const auto shown = [&](const QString& path) {
        return noticedPath(document) == TKLocalFileAccess::resolvedPath(path) && allow() && allow()->isVisible();
    };
    ASSERT_TRUE(processUntil([&] { return shown(wanted); }));
    endTurns(10);
    EXPECT_FALSE(allow()->isEnabled());
    clickAllow();
    EXPECT_FALSE(granted(wanted));

    // Another request takes the notice's place under the pointer: its Allow is disabled too.
    const QString other = touch(QStringLiteral("data/other.json"));
    TKLocalFileAccess::shared().requestAccess(other, root);
    ASSERT_TRUE(processUntil([&] { return shown(other); }));
    clickAllow();
    EXPECT_FALSE(granted(other));
    EXPECT_FALSE(granted(wanted));

    // With the moment over, each click grants the path its notice shows, the newest request first.
    DocumentWindowSet::setFileAccessAllowDelay(0);
    const QString third = touch(QStringLiteral("data/third.json"));
    TKLocalFileAccess::shared().requestAccess(third, root);
    for (const QString& path : {third, other, wanted}) {
        SCOPED_TRACE(path.toStdString());
        ASSERT_TRUE(processUntil([&] { return shown(path) && allow()->isEnabled(); }));
        clickAllow();
        EXPECT_TRUE(granted(path));
    }
    EXPECT_FALSE(granted(dir.filePath(QStringLiteral("data"))));
    EXPECT_TRUE(document->fileAccessRequest().isEmpty());

    // The next executions load the file.
    const auto loaded = [&] {
        TKPatch::GraphLock lock(*root);
        importer->execute(1, 0, nullptr);
        const TKStructurePtr structure = importer->getValueForOutputKey(TKPatchJSONImporter::ParsedFileOutputPortKey).structure();
        return structure && structure->structureDictionary() && structure->structureDictionary()->contains(QStringLiteral("feed"));
    };
    EXPECT_TRUE(processUntil(loaded));
    EXPECT_TRUE(importer->getValueForOutputKey(TKImporterPorts::ErrorKey).toString().isEmpty());
    ASSERT_TRUE(controller.closeDocument(document));
}
