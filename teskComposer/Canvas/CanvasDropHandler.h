#pragma once

#include <QHash>
#include <QPointF>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class EditorController;
class GraphView;
class QMimeData;
class QUrl;
class TKPatch;

// What the canvas makes of a drop: a patch type from the patch library becomes a patch of that
// type; an image file an image loader that shows it; a model file (obj, stl, ply) a mesh loader
// that draws it. Every patch lands at the drop point in graph coordinates, and all the patches
// of one drop are one undo step. Dropped patch types are reported as the usage event "patch.add".
//
// A file becomes a patch through the maker of its patch type: the type's class from the
// registry, set up empty, then given the file's path by the type's path assigner. A type with no
// registered class or no assigner makes nothing. A file the patch refuses (an image loader reads
// and checks its file off the main thread) is named, with why, in the editor's status line: the
// words the patch's panel shows.
//
// Main thread.
class CanvasDropHandler {
public:
    // Called on the main thread, possibly after the drop, with why the patch refused its file.
    using Refusal = std::function<void(const QString& why)>;
    // Gives a new patch of a file-loading type the file's path.
    using PathAssigner = std::function<void(TKPatch& patch, const QString& path, const Refusal& refused)>;

    static inline const QString imageLoaderTypeIdentifier = QStringLiteral("teskComposer.patch.imageloader");

    CanvasDropHandler(GraphView& canvas, std::shared_ptr<EditorController> controller);

    // Whether a drag carries a type the canvas takes: a patch type or a local file.
    static bool acceptsDrag(const QMimeData& data);
    // Adds what the drop carries at the graph point; true when it carried a type the canvas
    // takes, also when nothing could be made of it (an unreadable item, an unknown patch type, a
    // file of another kind).
    bool handleDrop(const QMimeData& data, const QPointF& graphPoint);

    // The patch type a dropped file makes: image files the image loader, model files the mesh
    // loader; none for other files, directories and URLs that are not local files.
    static std::optional<QString> patchTypeForFile(const QUrl& url);

    // The path assigner of a patch type (the mesh and image loaders' are built in); an empty one
    // removes it.
    static void setPathAssigner(const QString& patchTypeIdentifier, PathAssigner assigner);
    static PathAssigner pathAssigner(const QString& patchTypeIdentifier);

private:
    static QHash<QString, PathAssigner>& pathAssigners();

    GraphView& m_canvas;
    std::shared_ptr<EditorController> m_controller;
};
