#pragma once

#include "Patches/Render/TKDrawingPorts.h"
#include "Patches/Render/TKPatchRendering.h"
#include "TKMeshBuffers.h"

#include "Geometry/Mesh.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

class TKPortColor;
class TKPortImage;
class TKPortIndex;
class TKPortNumber;

// Base of the patches that draw a primitive shape (sphere, capsule, ...): a mesh of the Diameter
// and the slice and stack counts, turned by three rotations in degrees (z first, then y, then x),
// moved to its position and placed under the frame's model-view matrix, coloured by Color times
// its Image, drawn in one indexed draw with a pipeline of its own: the frame's base with the
// patch's blending and the vertex function "primitiveVertexShader" (inside a shader patch, whose
// base is labelled "metalShaderPatchPipelineStateDescriptor", the base's vertex function stays).
// A subclass says only which mesh to make (createPrimitive).
//
// The mesh: made and uploaded by execute() on the composition thread, for the frame's device, on
// the first frame with a device and again when the Diameter, the counts or the device changed.
// A Diameter that is not finite makes no mesh (execute answers false) until it changes.
//
// Threads: the counts are set on any thread (the inspector's, the main thread): the setter
// announces the change, takes the graph lock, stores the clamped count and marks the mesh stale,
// so the next frame draws the new mesh. A render closure draws the mesh it was queued with; a
// mesh is never replaced under a draw.
class TKPatchPrimitive : public TKPatchRendering,
    public TKPlacementPorts,
    public TKColorImagePorts,
    public TKDrawingModePorts {
public:
    static inline const QString DiameterInputPortKey = QStringLiteral("Diameter");

    // Settings keys of the counts.
    static inline const QString NumberOfSlicesSettingsKey = QStringLiteral("numberOfSlices");
    static inline const QString NumberOfStacksSettingsKey = QStringLiteral("numberOfStacks");
    // The counts' ranges; the Cone takes a single stack.
    static constexpr int64_t kMinimumNumberOfSlices = 3;
    static constexpr int64_t kMinimumNumberOfStacks = 2;
    static constexpr int64_t kMaximumSubdivisions = 256;

    // The vertex function of the pipeline and the label of its descriptor; the label under which
    // the base's vertex function is kept.
    static inline const std::string PrimitiveVertexFunctionName = "primitiveVertexShader";
    static inline const std::string PrimitivePipelineLabel = "primitivePipelineStateDescriptor";
    static inline const std::string ShaderPatchPipelineLabel = "metalShaderPatchPipelineStateDescriptor";

    std::optional<QStringList> sortedPropertyInputPortKeys() const override;
    std::optional<QStringList> sortedPropertyOutputPortKeys() const override { return std::nullopt; }
    TKDictionaryPtr inputPortAttributes(const QString& key) const override;
    void addInputPort(const TKPortPtr& port) override;

    // Reads the saved counts under the importer's translations of their keys (whole numbers,
    // clamped; an absent or mistyped value keeps the current count), then the base set-up.
    void setUp(const TKDictionaryPtr& attributes, TKCompositionImporterProtocol& importer) override;
    // {"numberOfSlices", "numberOfStacks"}; none for a shape without counts.
    TKDictionaryPtr stateDictionary() const override;

    // Makes the mesh when it is due and queues its drawing; false when there is no mesh.
    bool execute(double time, int64_t iteration, const TKFrameArguments& arguments) override;

    int64_t numberOfSlices() const { return m_numberOfSlices.load(std::memory_order_acquire); }
    int64_t numberOfStacks() const { return m_numberOfStacks.load(std::memory_order_acquire); }
    // Clamp to the range, announce and mark the mesh stale, also for the same count. Any thread;
    // take the graph lock.
    void setNumberOfSlices(int64_t count);
    void setNumberOfStacks(int64_t count);
    int64_t minimumNumberOfStacks() const { return m_minimumNumberOfStacks; }
    // The shape uses the counts (and saves them).
    virtual bool hasSubdivisions() const { return true; }

    // The shape of that diameter and those counts.
    virtual geometry::Mesh createPrimitive(float diameter, uint32_t slices, uint32_t stacks) const = 0;

    // A mesh as it is drawn, with what it was made of.
    struct PrimitiveMesh {
        std::shared_ptr<const TKMeshBuffers> buffers;
        float diameter = 0;
        int64_t slices = 0;
        int64_t stacks = 0;
        uint64_t generation = 0; // of the counts
        uint32_t vertexCount = 0;
        uint32_t indexCount = 0;
        TKFloat3 low;  // the corners of its box
        TKFloat3 high;
    };
    // The mesh the next frame draws (none: none yet).
    std::shared_ptr<const PrimitiveMesh> mesh() const;
    // How many meshes were made.
    uint64_t meshBuildCount() const { return m_meshBuildCount.load(std::memory_order_relaxed); }
    // The cached pipeline (read only while no frame of this patch is being drawn).
    const TKDrawingPipeline& pipeline() const { return m_pipeline; }

    std::shared_ptr<TKPortNumber> diameterInputPort() const { return m_diameterInputPort.lock(); }

protected:
    // Counts of 24 slices and `stacks` stacks, at least `minimumStacks`.
    explicit TKPatchPrimitive(int64_t minimumStacks = kMinimumNumberOfStacks, int64_t stacks = 12);

private:
    struct Frame;
    std::shared_ptr<const PrimitiveMesh> makeMesh(const gpu::DevicePtr& device, uint64_t generation);
    void setMesh(std::shared_ptr<const PrimitiveMesh> mesh);
    void countsChanged();
    void draw(const Frame& frame, const TKFrameArguments& arguments);

    TKPortRef<TKPortNumber> m_diameterInputPort;

    const int64_t m_minimumNumberOfStacks;
    std::atomic<int64_t> m_numberOfSlices{24};
    std::atomic<int64_t> m_numberOfStacks;
    // Counts assignments: a mesh of another generation is stale.
    std::atomic<uint64_t> m_countsGeneration{0};
    std::atomic<uint64_t> m_meshBuildCount{0};

    // The Diameter the mesh is for (composition thread).
    float m_diameter = 1.0f;
    // Written by execute only; the lock lets other threads look.
    mutable std::mutex m_meshLock;
    std::shared_ptr<const PrimitiveMesh> m_mesh;
    TKRepeatedFailure m_uploadFailure;
    // Made and used by the render closures only.
    TKDrawingPipeline m_pipeline;
};
