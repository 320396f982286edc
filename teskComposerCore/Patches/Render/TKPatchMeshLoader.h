#pragma once

#include "TKMeshBuffers.h"
#include "TKDrawingPorts.h"
#include "TKPatchRendering.h"

#include <QStringList>
#include <QUrl>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

class TKPortColor;
class TKPortImage;
class TKPortNumber;

// Draws the meshes of a 3D model file, placed by its position and rotation ports (degrees),
// tinted by its colour and textured by its image, with the frame's current pipeline. The file is
// named by meshPath (no port), a setting of the composition file. Not moved by the transformation
// containers around it.
//
// Loading: the first frame that has a device after the path was set asks the shared model loader
// for the file, which is read and uploaded on the loader's thread; frames go on meanwhile and draw
// the meshes of the path before (or nothing), and the new meshes from the frame after they are
// ready. A file that is refused is reported once (one line) and asked for again only when the
// path is set again. A path the composition stored (set-up) is read only under a grant of the
// user's (TKLocalFileAccess): until one covers it, nothing is loaded, and the composition asks
// for the file through the notice; a path the user names (setMeshPath: a drop) needs none. The
// loader opens the file when it reads it (under its grant, following no link: a link put in its
// place after the check is refused) and reads what it opened; the extension is that of the file
// opened. The material libraries a model names are read only under a grant that covers them (a
// grant of their folder or the model's, not of the model file alone); one that is not is left
// out, the model loads without it, and a line says which and why.
//
// Threads: meshPath is set on any thread (the main thread while the composition plays) under the
// graph lock; execute runs on the composition thread; the loader's completion on its thread; the
// render closure draws the meshes it was queued with.
class TKPatchMeshLoader : public TKPatchRendering, public TKPlacementPorts, public TKColorImagePorts {
    TK_PATCH_CLASS(TKPatchMeshLoader)
public:
    // Settings key of the model file's path.
    static inline const QString MeshPathSettingsKey = QStringLiteral("meshPath");
    // The line printed when a model file is refused, followed by ": ", the path, ": " and why.
    static inline const QString LoadFailureText = QStringLiteral("MeshLoader could not extract meshes from Model I/O asset");
    // The line printed for each material library a model was read without, followed by ": ",
    // the model's path, ": " and the library with why.
    static inline const QString MaterialLeftOutText = QStringLiteral("MeshLoader read the model without a material library");

    // The file-name extensions (lower case) of the model files a mesh loader is made for when
    // they are dropped on the canvas.
    static inline const QStringList ModelFileExtensions{QStringLiteral("obj"), QStringLiteral("stl"), QStringLiteral("ply")};

    static QString patchTypeIdentifier() { return QStringLiteral("teskComposer.patch.meshloader"); }
    static QString localizedName() { return QStringLiteral("Mesh Loader"); }
    static QString localizedDescription() { return QStringLiteral("Loads a .obj mesh."); }

    std::optional<QStringList> sortedPropertyInputPortKeys() const override;
    TKDictionaryPtr inputPortAttributes(const QString& key) const override;
    void addInputPort(const TKPortPtr& port) override;

    // Reads "meshPath" as stored; a relative path is resolved against the composition file's
    // folder. The file is loaded once a grant covers it. Then the base set-up.
    void setUp(const TKDictionaryPtr& attributes, TKCompositionImporterProtocol& importer) override;
    // {"meshPath": meshPath}, as it was given: a relative path stays relative.
    TKDictionaryPtr stateDictionary() const override;
    // Asks for the model when it is due and queues the drawing of the meshes it has; true when
    // there are meshes to draw.
    bool execute(double time, int64_t iteration, const TKFrameArguments& arguments) override;

    QString meshPath() const;
    // Takes the file at the path that the user named: meshURL (a relative path is resolved
    // against the folder of the composition file the patch was read from, else against the
    // working directory), the display name (the file's name without its last extension) and the
    // model to load. An empty path names no file. Every assignment loads again, also of the same
    // path. Takes the graph lock.
    void setMeshPath(const QString& path);
    std::optional<QUrl> meshURL() const;

    enum class LoadState {
        none,    // no file, or no frame with a device since the path was set, or no grant
        loading, // the loader reads the file
        loaded,  // meshes() are the file's
        failed,  // the file was refused (and reported)
    };
    LoadState loadState() const;
    // The meshes drawn: the current file's once loaded; while it loads, those of the file before.
    std::shared_ptr<const TKMeshBuffers> meshes() const;


    // The model matrix of the position and the rotations in degrees: translation, then rotations
    // about x, y and z (a vertex turns about z first), each angle negated.
    static TKFloat4x4 modelMatrix(TKFloat3 position, TKFloat3 rotation);

private:
    struct Frame;
    void assignPath(const QString& path, bool stored);
    // Whether the file may be read: a stored path under a grant (asking for it once per grant
    // made, and only when it names a file). Composition thread.
    bool mayRead(const QString& path);
    void loadIfDue(const gpu::DevicePtr& device);
    void loaded(uint64_t generation, const gpu::DevicePtr& device, std::shared_ptr<const TKMeshBuffers> meshes,
                const QString& path, const QString& error, const QStringList& notes);
    void draw(const Frame& frame, const TKFrameArguments& arguments) const;


    // Guards what follows (never held while a file is read).
    mutable std::mutex m_meshLock;
    QString m_meshPath;
    // The folder of the composition file the patch was read from (empty: none).
    QString m_baseFolder;
    std::optional<QUrl> m_meshURL;
    uint64_t m_pathGeneration = 0; // counts path assignments
    bool m_pathStored = false;     // the path came with the composition: read only under a grant
    std::optional<uint64_t> m_refusedAtGrantCount; // composition thread
    LoadState m_loadState = LoadState::none;
    gpu::DevicePtr m_loadDevice; // the device of the load asked for or done
    std::shared_ptr<const TKMeshBuffers> m_meshes;
};
