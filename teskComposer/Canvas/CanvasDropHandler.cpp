/*
 * Turns dropped mime data into patches of the open graph. handleDrop first gathers the patches,
 * one from a library item and one for each local file whose type has an assigner, and then adds
 * them together under the graph lock. The assigners sit in one static table that all handlers
 * share. An image load can report back after the drop has ended, so its callbacks hold the patch
 * and the editor weakly.
 */
#include "CanvasDropHandler.h"

#include "Canvas/GraphView.h"
#include "Editor/EditorController.h"
#include "Editor/PatchDragItem.h"
#include "Maker/ZRDiagnostics.h"

#include "Patches/Image/TKPatchImageLoader.h"
#include "Patches/Render/TKPatchMeshLoader.h"
#include "TKNativeImporter.h"
#include "TKPatch.h"
#include "TKPatchManager.h"

#include <QFileInfo>
#include <QMimeData>
#include <QMimeDatabase>
#include <QUrl>

#include <algorithm>
#include <variant>
#include <vector>

namespace {

// A class's path assigner: casts the patch and calls the setter.
template <typename PatchClass>
CanvasDropHandler::PathAssigner dropPathSetter(void (PatchClass::*setter)(const QString&))
{
    // A patch of another class is left unchanged. The refusal callback goes unused, so an assigner
    // made here never reports a refused file.
    return [setter](TKPatch& patch, const QString& path, const CanvasDropHandler::Refusal&) {
        if (auto* typed = dynamic_cast<PatchClass*>(&patch))
            (typed->*setter)(path);
    };
}

// The user named the file: the image loader reads and checks it off the main thread and takes its
// bytes (a refused file is kept out and named); the bytes are an edit of the document.
CanvasDropHandler::PathAssigner imageLoaderDropPathSetter()
{
    return [](TKPatch& patch, const QString& path, const CanvasDropHandler::Refusal& refused) {
        auto* loader = dynamic_cast<TKPatchImageLoader*>(&patch);
        if (!loader)
            return;
        // Weak, so that the callback does not keep a removed patch alive while its file is being
        // read.
        const std::weak_ptr<TKPatch> weakLoader = loader->weak_from_this();
        loader->loadImagePath(path, [weakLoader, refused](const std::optional<QString>& refusal) {
            const TKPatchPtr taken = weakLoader.lock();
            // Only a file that was taken, by a patch that still exists, counts as an edit. A
            // refusal is passed on below even when the patch has gone.
            if (taken && !refusal)
                EditorController::noteEditOfTree(*taken->rootPatch());
            if (refusal && refused)
                refused(*refusal);
        });
    };
}

bool isImageType(const QMimeType& type)
{
    if (type.name().startsWith(QLatin1String("image/")))
        return true;
    // A type whose own name lies outside image/ still counts when it inherits from an image type,
    // directly or through several parents.
    const QStringList ancestors = type.allAncestors();
    return std::any_of(ancestors.begin(), ancestors.end(),
                       [](const QString& name) { return name.startsWith(QLatin1String("image/")); });
}

// A new patch of the registered type, set up empty and placed at the point; none when no class
// is registered for the type.
std::shared_ptr<TKPatch> makeDroppedPatch(const QString& patchTypeIdentifier, const QPointF& point)
{
    const TKPatchClass* patchClass = TKPatchManager::shared().nodeClass(patchTypeIdentifier);
    // An unregistered type and a create that yields nothing both end as null, which handleDrop
    // tests before it uses the patch.
    std::shared_ptr<TKPatch> patch = patchClass ? patchClass->create() : nullptr;
    if (!patch)
        return nullptr;
    patch->setUp(TKDictionary::make(), TKNativeImporter::shared());
    patch->setPosition(point);
    return patch;
}

} // namespace

// The canvas is held by reference and must outlive the handler, while the controller is shared and
// stays alive with it.
CanvasDropHandler::CanvasDropHandler(GraphView& canvas, std::shared_ptr<EditorController> controller)
    : m_canvas(canvas)
    , m_controller(std::move(controller))
{
}

QHash<QString, CanvasDropHandler::PathAssigner>& CanvasDropHandler::pathAssigners()
{
    // Filled on first use and changed in place afterwards. The table has no lock of its own, so it
    // must be used from the main thread only.
    static QHash<QString, PathAssigner> assigners{
        {TKPatchMeshLoader::patchTypeIdentifier(), dropPathSetter(&TKPatchMeshLoader::setMeshPath)},
        {TKPatchImageLoader::patchTypeIdentifier(), imageLoaderDropPathSetter()},
    };
    return assigners;
}

void CanvasDropHandler::setPathAssigner(const QString& patchTypeIdentifier, PathAssigner assigner)
{
    // Inserting replaces an earlier assigner, the built-in ones included. An empty function is
    // never stored through here, so a type without an entry is the one form of "no assigner".
    if (assigner)
        pathAssigners().insert(patchTypeIdentifier, std::move(assigner));
    else
        pathAssigners().remove(patchTypeIdentifier);
}

CanvasDropHandler::PathAssigner CanvasDropHandler::pathAssigner(const QString& patchTypeIdentifier)
{
    // A type without an entry yields an empty function, which the caller must test before calling
    // it.
    return pathAssigners().value(patchTypeIdentifier);
}

bool CanvasDropHandler::acceptsDrag(const QMimeData& data)
{
    if (PatchDragItem::canRead(data))
        return true;
    const QList<QUrl> urls = data.urls();
    // One local file is enough, whatever its kind: a drag of a text file is accepted here, and
    // patchTypeForFile sorts it out at the drop.
    return std::any_of(urls.begin(), urls.end(), [](const QUrl& url) { return url.isLocalFile(); });
}

std::optional<QString> CanvasDropHandler::patchTypeForFile(const QUrl& url)
{
    if (!url.isLocalFile())
        return std::nullopt;
    const QString path = url.toLocalFile();
    const QFileInfo info(path);
    // A directory can be named like a file, such as "shots.png", so it is ruled out before the
    // extension is looked at.
    if (info.isDir())
        return std::nullopt;
    // By the name's extension alone: the file is the loader's to read.
    if (isImageType(QMimeDatabase().mimeTypeForFile(path, QMimeDatabase::MatchExtension)))
        return imageLoaderTypeIdentifier;
    // Only the part after the last dot counts, in lower case: "part.v2.STL" is looked up as "stl".
    // Images were tested first and win if both tests would match.
    if (TKPatchMeshLoader::ModelFileExtensions.contains(info.suffix().toLower()))
        return TKPatchMeshLoader::patchTypeIdentifier();
    return std::nullopt;
}

bool CanvasDropHandler::handleDrop(const QMimeData& data, const QPointF& graphPoint)
{
    bool accepted = false;
    std::vector<std::shared_ptr<TKPatch>> patches;
    QStringList droppedTypes;

    if (PatchDragItem::canRead(data)) {
        accepted = true;
        const PatchDragItem::ReadResult read = PatchDragItem::fromMimeData(data);
        // An item that could not be read leaves accepted true but adds no patch.
        if (const auto* item = std::get_if<PatchDragItem>(&read)) {
            if (std::shared_ptr<TKPatch> patch = makeDroppedPatch(item->patchIdentifier(), graphPoint)) {
                patches.push_back(std::move(patch));
                droppedTypes << item->patchIdentifier();
            }
        }
    }
    // A refused file is named in the status line, as long as the editor is there.
    const Refusal refused = [controller = std::weak_ptr<EditorController>(m_controller)](const QString& why) {
        if (const auto editor = controller.lock())
            editor->setStatusMessage(why);
    };
    for (const QUrl& url : data.urls()) {
        if (!url.isLocalFile())
            continue;
        accepted = true;
        const std::optional<QString> type = patchTypeForFile(url);
        // An empty assigner stands both for a file of no known type and for a type without an
        // assigner, so one test skips either.
        const PathAssigner assign = type ? pathAssigner(*type) : PathAssigner();
        if (!assign)
            continue;
        if (std::shared_ptr<TKPatch> patch = makeDroppedPatch(*type, graphPoint)) {
            // The path is given before the patch joins the graph and outside the graph lock. An
            // image may still be loading when its patch is added below.
            assign(*patch, url.toLocalFile(), refused);
            patches.push_back(std::move(patch));
        }
    }
    // Leaving here keeps a drop that made nothing from opening an empty undo group or resizing the
    // graph.
    if (patches.empty())
        return accepted;

    {
        // Held across the whole loop, so the patches go in under a single lock; the enclosing
        // block releases it before the reporting below.
        const auto lock = m_controller->lockGraph();
        UndoManager* undo = m_controller->undoManager();
        if (undo) {
            // With grouping by event off, the explicit group holds just these additions. It must
            // be closed before grouping by event is turned on again. Without an undo manager the
            // patches are added all the same.
            undo->setGroupsByEvent(false);
            undo->beginUndoGrouping();
        }
        for (const std::shared_ptr<TKPatch>& patch : patches)
            m_controller->undoable_addPatch(patch);
        if (undo) {
            undo->endUndoGrouping();
            undo->setGroupsByEvent(true);
        }
    }
    // Only patches made from a library item are reported; those made from files are not in this
    // list.
    for (const QString& type : droppedTypes)
        ZRDiagnostics::shared().reportEventWithName(QStringLiteral("patch.add"), {{QStringLiteral("droppedPatch"), type}}, 0);
    m_canvas.updateGraphDimensionsInNextRunLoopCycle();
    return accepted;
}
