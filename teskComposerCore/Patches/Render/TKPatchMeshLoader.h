#pragma once

#include "TKMeshAsset.h"
#include "TKPatchRendering.h"

#include <QUrl>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

class TKPortColor;
class TKPortImage;
class TKPortNumber;

// Draws the meshes of a 3D model file, placed by its position and rotation ports (degrees),
// tinted by its colour and textured by its image, with the frame's current pipeline. The file is
// named by meshPath (no port): the model is read and uploaded once, in the first frame that has
// a device after the path was set, and a new path replaces it. A file that cannot be read is
// reported once and tried again only when the path changes. The path is a setting of the
// composition file. Not moved by the transformation containers around it.
//
// Threads: meshPath may be set on any thread (the main thread while the composition plays);
// loading runs in execute on the composition thread; the render closure draws the meshes it was
// queued with.
class TKPatchMeshLoader : public TKPatchRendering {
    TK_PATCH_CLASS(TKPatchMeshLoader)
public:
    static inline const QString XPositionInputPortKey = QStringLiteral("X Position");
    static inline const QString YPositionInputPortKey = QStringLiteral("Y Position");
    static inline const QString ZPositionInputPortKey = QStringLiteral("Z Position");
    static inline const QString XRotationInputPortKey = QStringLiteral("X Rotation");
    static inline const QString YRotationInputPortKey = QStringLiteral("Y Rotation");
    static inline const QString ZRotationInputPortKey = QStringLiteral("Z Rotation");
    static inline const QString ColorInputPortKey = QStringLiteral("Color");
    static inline const QString ImageInputPortKey = QStringLiteral("Image");
    // Settings key of the model file's path.
    static inline const QString MeshPathSettingsKey = QStringLiteral("meshPath");

    static QString patchTypeIdentifier() { return QStringLiteral("teskComposer.patch.meshloader"); }
    static QString localizedName() { return QStringLiteral("Mesh Loader"); }
    static QString localizedDescription() { return QStringLiteral("Loads a .obj mesh."); }

    std::optional<QStringList> sortedPropertyInputPortKeys() const override;
    TKDictionaryPtr inputPortAttributes(const QString& key) const override;
    void addInputPort(const TKPortPtr& port) override;

    // Reads "meshPath" (a relative path is taken from the composition file's folder), then the
    // base set-up.
    void setUp(const TKDictionaryPtr& attributes, TKCompositionImporterProtocol& importer) override;
    // {"meshPath": meshPath}.
    TKDictionaryPtr stateDictionary() const override;
    // Loads the model when it is due and queues its drawing; true when there are meshes to draw.
    bool execute(double time, int64_t iteration, const TKFrameArguments& arguments) override;

    QString meshPath() const;
    // Takes the file at the path (relative: from the working directory): meshURL, the display name
    // (the file's name without its last extension), and the model to load. An empty path names no
    // file. Every assignment drops the loaded model, also of the same path.
    void setMeshPath(const QString& path);
    std::optional<QUrl> meshURL() const;

    // The meshes in buffers of the device they were loaded for.
    struct LoadedMeshes {
        gpu::DevicePtr device;
        std::vector<TKMeshAsset::MetalMesh> meshes;
    };
    // The loaded model of the current path (none while nothing is loaded).
    std::shared_ptr<const LoadedMeshes> meshes() const;
    // Reads the file and uploads its meshes to the device; none after printing why it failed. A
    // file without triangles gives no meshes.
    static std::shared_ptr<const LoadedMeshes> loadMesh(const QUrl& meshURL, const gpu::DevicePtr& device);

    std::shared_ptr<TKPortNumber> xPositionInputPort() const { return m_xPositionInputPort.lock(); }
    std::shared_ptr<TKPortNumber> yPositionInputPort() const { return m_yPositionInputPort.lock(); }
    std::shared_ptr<TKPortNumber> zPositionInputPort() const { return m_zPositionInputPort.lock(); }
    std::shared_ptr<TKPortNumber> xRotationInputPort() const { return m_xRotationInputPort.lock(); }
    std::shared_ptr<TKPortNumber> yRotationInputPort() const { return m_yRotationInputPort.lock(); }
    std::shared_ptr<TKPortNumber> zRotationInputPort() const { return m_zRotationInputPort.lock(); }
    std::shared_ptr<TKPortColor> colorInputPort() const { return m_colorInputPort.lock(); }
    std::shared_ptr<TKPortImage> imageInputPort() const { return m_imageInputPort.lock(); }

    // The model matrix of the position and the rotations in degrees: translation, then rotations
    // about x, y and z (a vertex turns about z first), each angle negated.
    static TKFloat4x4 modelMatrix(TKFloat3 position, TKFloat3 rotation);

private:
    struct Frame;
    void loadIfDue(const gpu::DevicePtr& device);
    void draw(const Frame& frame, const TKFrameArguments& arguments) const;

    std::weak_ptr<TKPortNumber> m_xPositionInputPort;
    std::weak_ptr<TKPortNumber> m_yPositionInputPort;
    std::weak_ptr<TKPortNumber> m_zPositionInputPort;
    std::weak_ptr<TKPortNumber> m_xRotationInputPort;
    std::weak_ptr<TKPortNumber> m_yRotationInputPort;
    std::weak_ptr<TKPortNumber> m_zRotationInputPort;
    std::weak_ptr<TKPortColor> m_colorInputPort;
    std::weak_ptr<TKPortImage> m_imageInputPort;

    // Guards the path, the model and the load bookkeeping (never held while a file is read).
    mutable std::mutex m_meshLock;
    QString m_meshPath;
    std::optional<QUrl> m_meshURL;
    uint64_t m_pathGeneration = 0;   // counts path assignments
    uint64_t m_failedGeneration = 0; // the assignment whose file failed to load (0: none)
    std::shared_ptr<const LoadedMeshes> m_meshes;
};
