/*
 * Turns the Diameter port and two subdivision counts into an uploaded mesh, and queues one indexed
 * draw of it per executed frame. execute() compares the Diameter, the generation of the counts and
 * the device with those of the mesh it holds, calls makeMesh() only when one differs, then
 * snapshots the ports into a Frame. The closure it queues passes that Frame to draw() later, so
 * drawing reads the snapshot and not the ports. The setters of the counts do not touch the mesh:
 * they store a count and raise the generation, which the next execute() notices.
 */
#include "TKPatchPrimitive.h"

#include "TKCompositionImporterProtocol.h"
#include "TKMatrix.h"
#include "TKMetalImage.h"
#include "TKPortAttributes.h"
#include "TKPortColor.h"
#include "TKPortImage.h"
#include "TKPortIndex.h"
#include "TKPortNumber.h"

#include "GPU/Device.h"
#include "GPU/Library.h"
#include "GPU/RenderCommandEncoder.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

namespace {

using C = TKCompositionConstants;
using PrimitivePatch = TKPatchPrimitive;

// Built once, on the first call, and shared by all primitives. The key list and the per-key
// attributes both come from these tables, so a port added here appears in both.
const TKPortAttributeTables& primitiveInputTables()
{
    static const TKPortAttributeTables tables{
        TKPlacementPorts::placementPortAttributes(),
        TKColorImagePorts::colorImagePortAttributes(),
        TKDrawingModePorts::drawingModePortAttributes(),
        {TKPortAttributes(PrimitivePatch::DiameterInputPortKey, C::TKPortTypeNumber).defaultValue(1.0)},
    };
    return tables;
}

// The same Diameter: equal, or both not numbers (a NaN that stays must not rebuild every frame).
bool sameDiameter(float a, float b)
{
    // NaN compares unequal to itself, hence the second test; without it execute() would drop the
    // mesh on each frame that reads NaN.
    return a == b || (std::isnan(a) && std::isnan(b));
}

// The base with the primitive's vertex function, unless it is a shader patch's base, whose vertex
// function stays. A library without the function keeps the base's.
QString primitiveVertexFunction(gpu::RenderPipelineDescriptor& descriptor, const gpu::DevicePtr& device)
{
    // The label must be tested before it is overwritten below. An empty string means no error.
    if (descriptor.label == PrimitivePatch::ShaderPatchPipelineLabel)
        return {};
    auto library = device->newDefaultLibrary();
    if (!library)
        return QString::fromStdString(library.error());
    // The label changes even when the function is not found and the base's vertex function stays.
    if (gpu::FunctionPtr function = library.value()->newFunction(PrimitivePatch::PrimitiveVertexFunctionName))
        descriptor.vertexFunction = std::move(function);
    descriptor.label = PrimitivePatch::PrimitivePipelineLabel;
    return {};
}

} // namespace

// What one execute hands to its render closure.
struct TKPatchPrimitive::Frame {
    // Shared ownership keeps this mesh alive for a queued closure after execute() has put another
    // in its place.
    std::shared_ptr<const PrimitiveMesh> mesh;
    TKPlacement placement;
    TKFloat4 color;
    TKMetalImagePtr image;
    TKDrawingModes modes;
};

// The stack count is stored as given, since only the setters clamp; a subclass passes one within
// its own range.
TKPatchPrimitive::TKPatchPrimitive(int64_t minimumStacks, int64_t stacks)
    : m_minimumNumberOfStacks(minimumStacks), m_numberOfStacks(stacks)
{
}

std::optional<QStringList> TKPatchPrimitive::sortedPropertyInputPortKeys() const
{
    return primitiveInputTables().keys();
}

TKDictionaryPtr TKPatchPrimitive::inputPortAttributes(const QString& key) const
{
    return primitiveInputTables().find(key);
}

void TKPatchPrimitive::addInputPort(const TKPortPtr& port)
{
    TKPatchRendering::addInputPort(port);
    bindPlacementPort(port);
    bindColorImagePort(port);
    bindDrawingModePort(port);
    bindPort(port, DiameterInputPortKey, m_diameterInputPort);
}

void TKPatchPrimitive::setUp(const TKDictionaryPtr& attributes, TKCompositionImporterProtocol& importer)
{
    // Files written before the counts were read back may lack them: the defaults, silently.
    if (hasSubdivisions() && attributes) {
        // Going through the setters clamps a saved count and marks the mesh stale: 1 slice becomes
        // 3, and 1000 becomes 256.
        const TKValue* slices = attributes->find(importer.translateIvarKey(NumberOfSlicesSettingsKey, this));
        if (slices && slices->isInteger())
            setNumberOfSlices(slices->toInt64());
        const TKValue* stacks = attributes->find(importer.translateIvarKey(NumberOfStacksSettingsKey, this));
        if (stacks && stacks->isInteger())
            setNumberOfStacks(stacks->toInt64());
    }
    TKPatchRendering::setUp(attributes, importer);
}

TKDictionaryPtr TKPatchPrimitive::stateDictionary() const
{
    if (!hasSubdivisions())
        return nullptr;
    return TKDictionary::make({{NumberOfSlicesSettingsKey, numberOfSlices()}, {NumberOfStacksSettingsKey, numberOfStacks()}});
}

void TKPatchPrimitive::setNumberOfSlices(int64_t count)
{
    notifyChanged(TKPatchProperty::other);
    GraphLock graph(*this);
    // Stored before the generation is raised, so a frame that sees the new generation also sees
    // the new count.
    m_numberOfSlices.store(std::clamp(count, kMinimumNumberOfSlices, kMaximumSubdivisions), std::memory_order_release);
    countsChanged();
}

void TKPatchPrimitive::setNumberOfStacks(int64_t count)
{
    notifyChanged(TKPatchProperty::other);
    GraphLock graph(*this);
    m_numberOfStacks.store(std::clamp(count, m_minimumNumberOfStacks, kMaximumSubdivisions), std::memory_order_release);
    countsChanged();
}

void TKPatchPrimitive::countsChanged()
{
    m_countsGeneration.fetch_add(1, std::memory_order_acq_rel);
}

std::shared_ptr<const TKPatchPrimitive::PrimitiveMesh> TKPatchPrimitive::mesh() const
{
    // The lock covers only the copy of the pointer; the caller's copy then keeps the mesh alive
    // without it.
    std::lock_guard lock(m_meshLock);
    return m_mesh;
}

void TKPatchPrimitive::setMesh(std::shared_ptr<const PrimitiveMesh> mesh)
{
    std::lock_guard lock(m_meshLock);
    m_mesh = std::move(mesh);
}

// Returns null when the shape has no vertices or indices, or when the upload fails. The caller
// passes the generation it loaded before the counts are read here: a count set in between gives a
// mesh with an older generation, which costs one more build on the next frame instead of leaving a
// stale mesh.
std::shared_ptr<const TKPatchPrimitive::PrimitiveMesh> TKPatchPrimitive::makeMesh(const gpu::DevicePtr& device,
                                                                                   uint64_t generation)
{
    auto made = std::make_shared<PrimitiveMesh>();
    made->diameter = m_diameter;
    made->slices = numberOfSlices();
    made->stacks = numberOfStacks();
    made->generation = generation;

    geometry::Model model;
    model.meshes.push_back(createPrimitive(m_diameter, uint32_t(made->slices), uint32_t(made->stacks)));
    const geometry::Mesh& shape = model.meshes.front();
    if (shape.vertices.empty() || shape.submeshes.empty() || shape.submeshes.front().indices.empty())
        return nullptr;
    made->vertexCount = uint32_t(shape.vertices.size());
    made->indexCount = uint32_t(shape.submeshes.front().indices.size());
    // The box starts inside out, so the first vertex sets both corners: with x values -0.5 and
    // 0.5, low.x goes from infinity to -0.5 and high.x from -infinity to -0.5, then 0.5.
    const float inf = std::numeric_limits<float>::infinity();
    made->low = TKFloat3(inf, inf, inf);
    made->high = TKFloat3(-inf, -inf, -inf);
    for (const geometry::Vertex& vertex : shape.vertices) {
        const float* p = vertex.position;
        made->low = TKFloat3(std::min(made->low.x, p[0]), std::min(made->low.y, p[1]), std::min(made->low.z, p[2]));
        made->high = TKFloat3(std::max(made->high.x, p[0]), std::max(made->high.y, p[1]), std::max(made->high.z, p[2]));
    }

    QString error;
    made->buffers = TKMeshBuffers::make(model, device, error);
    if (!made->buffers) {
        m_uploadFailure.print(u"upload", QStringLiteral("The primitive's mesh could not be uploaded: ") + error);
        return nullptr;
    }
    m_uploadFailure.clear();
    m_meshBuildCount.fetch_add(1, std::memory_order_relaxed);
    return made;
}

bool TKPatchPrimitive::execute(double, int64_t, const TKFrameArguments& arguments)
{
    // A new Diameter drops the mesh; without a Diameter port there is nothing to make.
    const TKPortNumber* diameterPort = m_diameterInputPort.get();
    if (diameterPort) {
        const float diameter = diameterPort->getFloatValue();
        if (!sameDiameter(diameter, m_diameter)) {
            // Recorded even when it is not finite, so the mesh is dropped once and the isfinite
            // test below holds off a new one until the value changes.
            m_diameter = diameter;
            setMesh(nullptr);
        }
    }

    const TKRenderContextPtr context = TKRenderContext::fromArguments(arguments);
    const gpu::DevicePtr device = context ? context->device : nullptr;
    std::shared_ptr<const PrimitiveMesh> current = mesh();
    const uint64_t generation = m_countsGeneration.load(std::memory_order_acquire);
    // The null test comes first because the others dereference the mesh. Its buffers need no test:
    // makeMesh() returns no mesh without them.
    const bool due = !current || current->generation != generation || current->buffers->device != device;
    if (device && diameterPort && due && std::isfinite(m_diameter)) {
        current = makeMesh(device, generation);
        // A failed build stores null, which makes the mesh due again on the next frame.
        setMesh(current);
    }
    if (!current)
        return false;

    Frame frame;
    frame.mesh = current;
    frame.placement = readPlacement();
    // White stands in for an absent colour, so multiplying by it leaves the image as it is.
    frame.color = generateMetalColor(readColor().value_or(TKColor::white()));
    frame.image = readImage();
    frame.modes = readDrawingModes();

    // Without a context an existing mesh still counts as success, but nothing is queued.
    if (!context)
        return true;
    // Collected before the closure's capture moves the frame away.
    TKArray dependencies;
    if (frame.image)
        dependencies.push_back(TKValue(frame.image));
    // The weak reference lets the patch be destroyed while its drawing is queued; the closure then
    // does nothing.
    context->addRendering(dependencies, [weakPatch = weakSelf<TKPatchPrimitive>(), frame = std::move(frame)](
                                            const TKFrameArguments& arguments) {
        if (const auto patch = weakPatch.lock())
            patch->draw(frame, arguments);
    });
    return true;
}

void TKPatchPrimitive::draw(const Frame& frame, const TKFrameArguments& arguments)
{
    const std::optional<DrawingTarget> target = drawingTarget(arguments);
    if (!target)
        return;
    // Buffers of another device cannot be drawn here (the next frame makes the mesh for this one).
    const TKMeshBuffers& buffers = *frame.mesh->buffers;
    if (buffers.device != target->device || buffers.meshes.empty() || buffers.meshes.front().submeshes.empty())
        return;

    const gpu::RenderPipelineStatePtr pipelineState =
        m_pipeline.stateFor(target->device, target->pipelineStateDescriptor, frame.modes.blending, primitiveVertexFunction);
    if (!pipelineState)
        return;

    // The model-view matrix is taken from the context at drawing time, while the placement dates
    // from execute().
    Uniforms uniforms = frame.placement.uniforms(target->context->modelViewMatrix);
    uniforms.color = frame.color;
    const gpu::TexturePtr texture = frame.image ? frame.image->metalTextureForDevice(target->device) : nullptr;

    // Only the first submesh of the first mesh is drawn, so createPrimitive() has to put all its
    // triangles there.
    const TKMeshBuffers::Mesh& mesh = buffers.meshes.front();
    const TKMeshBuffers::Submesh& submesh = mesh.submeshes.front();
    gpu::RenderCommandEncoder& encoder = *target->encoder;
    encoder.setRenderPipelineState(pipelineState);
    encoder.setVertexBuffer(mesh.vertexBuffer, mesh.vertexBufferOffset, TKPatchGeneralShaderInputIndexVertices);
    encoder.setFragmentTexture(texture, 0);
    encoder.setVertexBytes(&uniforms, sizeof uniforms, TKPatchGeneralShaderInputIndexUniforms);
    setDepthAndCulling(encoder, target->device, frame.modes, target->fillMode);
    encoder.drawIndexedPrimitives(gpu::PrimitiveType::Triangle, submesh.indexCount, submesh.indexType,
                                  submesh.indexBuffer, submesh.indexBufferOffset);
    // Patches such as TKPatchLineFamily draw with whatever pipeline is bound, so the one set above
    // must not stay. The early returns need no restore, as they come before the encoder is
    // touched.
    restoreCurrentRenderPipeline(arguments, encoder);
}
