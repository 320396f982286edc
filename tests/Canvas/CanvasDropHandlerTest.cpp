// Drops on the canvas as the window system delivers them (drag enter, then drop) on a zoomed and
// scrolled view: patch types from the library, image and model files, several files at once, and
// what is refused or makes nothing.

#include "TKCanvasTestSupport.h"

#include "Canvas/CanvasDropHandler.h"
#include "Editor/PatchDragItem.h"
#include "Maker/ZRDiagnostics.h"

#include "Patches/Image/TKPatchImageLoader.h"
#include "Patches/Numeric/TKPatchLFO.h"
#include "Patches/Render/TKPatchMeshLoader.h"
#include "TKPatchManager.h"

#include <QDir>
#include <QDropEvent>
#include <QFile>
#include <QImage>
#include <QMimeData>
#include <QScrollBar>
#include <QSettings>
#include <QTemporaryDir>
#include <QUrl>

#include <algorithm>

#include <gtest/gtest.h>

namespace {

using tkcanvastest::CanvasFixture;

// Stands in for the image loader: takes the path it is given.
class TKPatchCanvasDropTestImageLoader : public TKPatch {
    TK_PATCH_CLASS(TKPatchCanvasDropTestImageLoader)
public:
    static QString patchTypeIdentifier() { return CanvasDropHandler::imageLoaderTypeIdentifier; }
    static QString localizedName() { return QStringLiteral("Image Loader Stand-in"); }
    QString imagePath;
    void setImagePath(const QString& path) { imagePath = path; }
};

// The settings the diagnostics consent is read from, private to this test program.
void useDropTestSettings()
{
    // Static, so that the folder lasts as long as the program: the settings path is set for the
    // whole process, and a folder that went with one test would leave the later ones pointing at a
    // removed place.
    static QTemporaryDir dir;
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir.path());
}

// A canvas zoomed to 2 and scrolled, with one patch far off, on which each test drops its data.
// Patches are told apart by comparing the sub-patches after a drop with those noted at the end of
// SetUp. The class registry, the path assigners and the diagnostics belong to the whole process,
// so what a test changes in them is put back in TearDown.
class CanvasDropHandlerTest : public CanvasFixture {
protected:
    void SetUp() override
    {
        CanvasFixture::SetUp();
        ASSERT_TRUE(files.isValid());
        // Comes before the consent is granted below, so that the grant goes to the test's own
        // settings and not to the user's.
        useDropTestSettings();
        ZRDiagnostics::shared().reset();
        ZRDiagnostics::shared().permissions().setGranted(true);
        m_registered = TKPatchManager::shared().registeredPatchClasses();
        m_builtInImageAssigner = CanvasDropHandler::pathAssigner(CanvasDropHandler::imageLoaderTypeIdentifier);

        // Far enough away that the zoomed canvas scrolls.
        addProcessor(QPointF(2500, 1800));
        makeView();
        // Zoom and scroll are both set away from their neutral values, so a drop that left out
        // either one would land in the wrong place. The canvas settles first, since the scroll
        // bars need their new range before they can take a value.
        controller->setZoomFactor(2);
        settle();
        view->horizontalScrollBar()->setValue(view->horizontalScrollBar()->value() + 230);
        view->verticalScrollBar()->setValue(view->verticalScrollBar()->value() + 170);
        settle();
        // Without this a canvas that failed to scroll would let the position checks pass while
        // proving nothing about scrolling.
        ASSERT_NE(view->contentOffset(), QSizeF(0, 0));
        // Noted after the far patch was added, so that patch does not count as dropped.
        existing = root()->subnodes();
        before = existing.size();
    }

    void TearDown() override
    {
        TKPatchManager::shared().setRegisteredPatchClasses(m_registered);
        // The built-in assigner back in place of the stand-in's.
        CanvasDropHandler::setPathAssigner(CanvasDropHandler::imageLoaderTypeIdentifier, m_builtInImageAssigner);
        ZRDiagnostics::shared().permissions().setGranted(false);
        ZRDiagnostics::shared().reset();
        CanvasFixture::TearDown();
    }

    void registerImageLoaderStandIn()
    {
        TKPatchManager::shared().registerNodeClass(TKPatchCanvasDropTestImageLoader::staticPatchClass(),
                                                   CanvasDropHandler::imageLoaderTypeIdentifier);
        // Assigners are set by type identifier, apart from the registered class, so both have to
        // be replaced: the built-in one is made for the real loader. The cast leaves any other
        // kind of patch untouched.
        CanvasDropHandler::setPathAssigner(CanvasDropHandler::imageLoaderTypeIdentifier,
                                           [](TKPatch& patch, const QString& path, const CanvasDropHandler::Refusal&) {
                                               if (auto* loader = dynamic_cast<TKPatchCanvasDropTestImageLoader*>(&patch))
                                                   loader->setImagePath(path);
                                           });
    }

    // A file (or, ending in "/", a folder) in the test's folder, as a file URL.
    QUrl file(const QString& name)
    {
        const QString path = files.filePath(name);
        if (name.endsWith(QLatin1Char('/'))) {
            QDir().mkpath(path);
        } else {
            QFile out(path);
            EXPECT_TRUE(out.open(QIODevice::WriteOnly));
            // One byte is enough where only the name decides which loader is made. It is no valid
            // image, which the test of the refused file relies on.
            out.write("x");
        }
        return QUrl::fromLocalFile(path);
    }

    static std::unique_ptr<QMimeData> urls(const QList<QUrl>& list)
    {
        auto data = std::make_unique<QMimeData>();
        data->setUrls(list);
        return data;
    }

    // Enter and drop are answered separately, and a handler could take one and refuse the other.
    struct Outcome {
        bool enterAccepted = false;
        bool dropAccepted = false;
    };
    // Drag enter, then the drop, at a point of the visible area.
    Outcome drop(const QMimeData& data, const QPointF& at = QPointF(300, 200))
    {
        // The events hold only a pointer to the data, which has to live until the drop is done. A
        // temporary such as the one in drop(*urls({url})) does, as it lasts to the end of the
        // caller's full expression.
        Outcome outcome;
        QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        // Cleared before sending, so an accepted event afterwards means that the receiver accepted
        // it.
        enter.setAccepted(false);
        QCoreApplication::sendEvent(view->viewport(), &enter);
        outcome.enterAccepted = enter.isAccepted();
        QDropEvent dropped(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        dropped.setAccepted(false);
        QCoreApplication::sendEvent(view->viewport(), &dropped);
        outcome.dropAccepted = dropped.isAccepted();
        settle();
        return outcome;
    }

    // The sub-patches that were not there before, in sub-patch order.
    std::vector<std::shared_ptr<TKPatch>> addedSince(const std::vector<std::shared_ptr<TKPatch>>& earlier) const
    {
        // Compares the pointers, not the contents: a second patch of the same type counts as new.
        std::vector<std::shared_ptr<TKPatch>> patches;
        for (const auto& patch : root()->subnodes()) {
            if (std::find(earlier.begin(), earlier.end(), patch) == earlier.end())
                patches.push_back(patch);
        }
        return patches;
    }
    std::vector<std::shared_ptr<TKPatch>> added() const { return addedSince(existing); }

    // Where a graph point shows in the visible area.
    QPointF shownAt(const QPointF& graphPoint) const { return view->viewportTransform().map(graphPoint); }

    QTemporaryDir files;
    std::vector<std::shared_ptr<TKPatch>> existing;
    size_t before = 0;

private:
    QHash<QString, const TKPatchClass*> m_registered;
    CanvasDropHandler::PathAssigner m_builtInImageAssigner;
};

TEST_F(CanvasDropHandlerTest, PatchTypeLandsUnderThePointerAsOneUndoStep)
{
    // The unique_ptr takes over the mime data that the drag item hands out as a plain pointer.
    const std::unique_ptr<QMimeData> data(PatchDragItem(TKPatchLFO::patchTypeIdentifier()).mimeData());
    const QPointF at(310, 205);
    const size_t steps = undoManager->undoStepCount();
    const Outcome outcome = drop(*data, at);
    EXPECT_TRUE(outcome.enterAccepted);
    EXPECT_TRUE(outcome.dropAccepted);

    const auto patches = added();
    ASSERT_EQ(patches.size(), 1u);
    EXPECT_NE(std::dynamic_pointer_cast<TKPatchLFO>(patches[0]), nullptr);
    // The patch arrives with its ports made, ready to be connected, not just constructed.
    EXPECT_FALSE(patches[0]->inputPorts().empty());
    // The graph position is mapped back to the visible area, which takes in zoom and scroll at
    // once. The tolerance is for floating-point error only.
    const QPointF shown = shownAt(patches[0]->position());
    EXPECT_NEAR(shown.x(), at.x(), 1e-6);
    EXPECT_NEAR(shown.y(), at.y(), 1e-6);
    EXPECT_NE(view->itemForPatch(patches[0].get()), nullptr);

    // One event for the drop, with the type identifier as its only property.
    const auto events = ZRDiagnostics::shared().events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].name, QStringLiteral("patch.add"));
    EXPECT_EQ(events[0].properties, (QVariantMap{{QStringLiteral("droppedPatch"), TKPatchLFO::patchTypeIdentifier()}}));
    EXPECT_EQ(events[0].severity, 0);

    // Making and placing the patch count as one step, so a single undo brings the canvas back to
    // its former number of patches.
    EXPECT_EQ(undoManager->undoStepCount(), steps + 1);
    ASSERT_TRUE(undoManager->undo());
    settle();
    EXPECT_EQ(root()->subnodes().size(), before);
}

TEST_F(CanvasDropHandlerTest, FilesMakeTheirLoadersByKind)
{
    registerImageLoaderStandIn();
    struct Case {
        const char* name;
        QString patchType; // empty: nothing is made
    };
    // Upper-case endings count like lower-case ones. The folder is named like an image to show
    // that the ending alone does not make a loader.
    const Case cases[] = {
        {"photo.png", CanvasDropHandler::imageLoaderTypeIdentifier},
        {"photo.JPEG", CanvasDropHandler::imageLoaderTypeIdentifier},
        {"model.obj", TKPatchMeshLoader::patchTypeIdentifier()},
        {"model.STL", TKPatchMeshLoader::patchTypeIdentifier()},
        {"scan.ply", TKPatchMeshLoader::patchTypeIdentifier()},
        {"notes.txt", {}},
        {"no-extension", {}},
        {"folder.png/", {}},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        const QUrl url = file(QString::fromLatin1(testCase.name));
        // Noted anew for each case: the patches of earlier cases stay on the canvas, and added()
        // would count them again.
        const std::vector<std::shared_ptr<TKPatch>> earlier = root()->subnodes();
        const Outcome outcome = drop(*urls({url}));
        // A local file is taken, whether or not anything is made of it.
        EXPECT_TRUE(outcome.enterAccepted);
        EXPECT_TRUE(outcome.dropAccepted);
        const auto made = addedSince(earlier);
        if (testCase.patchType.isEmpty()) {
            EXPECT_TRUE(made.empty());
            continue;
        }
        ASSERT_EQ(made.size(), 1u);
        const auto patch = made.front();
        EXPECT_EQ(patch->patchClass().patchTypeIdentifier, testCase.patchType);
        EXPECT_NEAR(shownAt(patch->position()).x(), 300, 1e-6);
        EXPECT_NEAR(shownAt(patch->position()).y(), 200, 1e-6);
        if (auto loader = std::dynamic_pointer_cast<TKPatchCanvasDropTestImageLoader>(patch)) {
            EXPECT_EQ(loader->imagePath, url.toLocalFile());
        } else if (auto mesh = std::dynamic_pointer_cast<TKPatchMeshLoader>(patch)) {
            EXPECT_EQ(mesh->meshPath(), url.toLocalFile());
        } else {
            // Fails for a patch that is neither loader, which would otherwise pass without its
            // path having been checked.
            ADD_FAILURE() << "not a loader";
        }
    }
    // Files report no usage event.
    EXPECT_TRUE(ZRDiagnostics::shared().events().empty());
}

TEST_F(CanvasDropHandlerTest, ImageFileMakesALoaderThatEmbedsItAsOneUndoStep)
{
    // The real loader, with the built-in assigner.
    ASSERT_TRUE(CanvasDropHandler::pathAssigner(CanvasDropHandler::imageLoaderTypeIdentifier));
    // Two dots in the name: only the last ending is dropped for the display name, which leaves
    // "Sunset.final".
    const QString path = files.filePath(QStringLiteral("Sunset.final.png"));
    QImage picture(6, 4, QImage::Format_RGB32);
    picture.fill(Qt::red);
    ASSERT_TRUE(picture.save(path, "PNG"));
    QFile written(path);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    // The bytes as they are on disk, to show that the loader embeds the file itself and not a
    // newly encoded picture.
    const QByteArray bytes = written.readAll();

    const size_t steps = undoManager->undoStepCount();
    EXPECT_TRUE(drop(*urls({QUrl::fromLocalFile(path)})).dropAccepted);
    const auto patches = added();
    ASSERT_EQ(patches.size(), 1u);
    const auto loader = std::dynamic_pointer_cast<TKPatchImageLoader>(patches[0]);
    ASSERT_NE(loader, nullptr);
    EXPECT_EQ(loader->imagePath(), path);
    EXPECT_EQ(loader->displayName(), std::make_optional(QStringLiteral("Sunset.final")));
    // Read and decoded off the main thread, then taken with its image.
    ASSERT_TRUE(tkeditortest::processUntil([&] { return loader->imageData().has_value(); }));
    EXPECT_EQ(loader->imageData(), std::make_optional(bytes));
    EXPECT_EQ(loader->thumbnail().state, TKPatchImageLoader::Thumbnail::State::decoded);
    // A decode on the main thread would hold up the editor during a drop.
    EXPECT_EQ(loader->mainThreadDecodeCount(), 0u);
    EXPECT_TRUE(controller->statusMessage().isEmpty());
    // Counted after the image has come in, so it also shows that the late arrival adds no undo
    // step of its own.
    EXPECT_EQ(undoManager->undoStepCount(), steps + 1);
    ASSERT_TRUE(undoManager->undo());
    settle();
    EXPECT_EQ(root()->subnodes().size(), before);
}

// A file the loader refuses makes a loader without an image, and the status line says why in the
// words of the loader's panel.
TEST_F(CanvasDropHandlerTest, ARefusedImageFileIsNamedInTheStatusLine)
{
    const QUrl notes = file(QStringLiteral("notes.png")); // "x": no image
    EXPECT_TRUE(drop(*urls({notes})).dropAccepted);
    const auto patches = added();
    ASSERT_EQ(patches.size(), 1u);
    const auto loader = std::dynamic_pointer_cast<TKPatchImageLoader>(patches[0]);
    ASSERT_NE(loader, nullptr);
    // The refusal comes after the drop has returned, so the test waits for the message instead of
    // reading it at once.
    ASSERT_TRUE(tkeditortest::processUntil([&] { return !controller->statusMessage().isEmpty(); }));
    EXPECT_EQ(controller->statusMessage(), loader->refusal());
    EXPECT_EQ(loader->imageData(), std::nullopt);
    // The name comes from the file's name, so the loader has it even though the image was refused.
    EXPECT_EQ(loader->displayName(), std::make_optional(QStringLiteral("notes")));
}

TEST_F(CanvasDropHandlerTest, SeveralFilesAreOnePlaceAndOneUndoStep)
{
    registerImageLoaderStandIn();
    const size_t steps = undoManager->undoStepCount();
    // Four files, three patches: the text file makes nothing and does not stop the files after it.
    const Outcome outcome =
        drop(*urls({file(QStringLiteral("a.png")), file(QStringLiteral("b.txt")), file(QStringLiteral("c.obj")),
                    file(QStringLiteral("d.ply"))}));
    EXPECT_TRUE(outcome.dropAccepted);
    const auto patches = added();
    ASSERT_EQ(patches.size(), 3u);
    for (const auto& patch : patches)
        EXPECT_EQ(patch->position(), patches[0]->position());
    // One step for all three patches, so one undo removes them together and one redo brings them
    // back.
    EXPECT_EQ(undoManager->undoStepCount(), steps + 1);
    ASSERT_TRUE(undoManager->undo());
    settle();
    EXPECT_EQ(root()->subnodes().size(), before);
    ASSERT_TRUE(undoManager->redo());
    EXPECT_EQ(root()->subnodes().size(), before + 3);
}

TEST_F(CanvasDropHandlerTest, BadInputAddsNothing)
{
    // The right format with unreadable contents: it is taken for its format and fails only when
    // decoded.
    const auto garbled = [] {
        auto data = std::make_unique<QMimeData>();
        data->setData(PatchDragItem::mimeType(patchDragTypeId()), QByteArray("not a property list"));
        return data;
    };
    // A well-formed drag item whose type is not in the registry.
    const auto unknownType = [] {
        return std::unique_ptr<QMimeData>(PatchDragItem(QStringLiteral("teskComposer.patch.nosuchpatch")).mimeData());
    };
    const auto remote = [] { return urls({QUrl(QStringLiteral("https://example.com/photo.png"))}); };
    // A real patch type, but as plain text: the name alone is not enough, it has to come in the
    // drag item's format.
    const auto text = [] {
        auto data = std::make_unique<QMimeData>();
        data->setText(QStringLiteral("teskComposer.patch.lfo"));
        return data;
    };
    struct Case {
        const char* name;
        // A function, so that the data is made when its case runs. The case that removes the image
        // assigner thus changes nothing for those before it.
        std::function<std::unique_ptr<QMimeData>()> data;
        // Being taken and making something are separate: the drag item's format and local files
        // are accepted even when nothing comes of them, while remote URLs and text are refused at
        // enter already.
        bool taken; // accepted at enter and drop
    };
    const Case cases[] = {
        {"undecodable drag item", garbled, true},
        {"unregistered patch type", unknownType, true},
        // A type without a path assigner makes nothing of its files (TearDown puts it back).
        {"image whose type has no assigner",
         [this] {
             CanvasDropHandler::setPathAssigner(CanvasDropHandler::imageLoaderTypeIdentifier, {});
             return urls({file(QStringLiteral("photo.png"))});
         },
         true},
        {"URL that is no local file", remote, false},
        {"plain text", text, false},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        const size_t steps = undoManager->undoStepCount();
        const Outcome outcome = drop(*testCase.data());
        EXPECT_EQ(outcome.enterAccepted, testCase.taken);
        EXPECT_EQ(outcome.dropAccepted, testCase.taken);
        EXPECT_EQ(root()->subnodes().size(), before);
        // A drop that makes nothing must not leave an empty step, or the next undo would seem to
        // do nothing.
        EXPECT_EQ(undoManager->undoStepCount(), steps);
    }
    EXPECT_TRUE(ZRDiagnostics::shared().events().empty());
}

} // namespace
