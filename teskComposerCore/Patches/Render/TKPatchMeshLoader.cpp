#include "TKPatchMeshLoader.h"

#include "TKCompositionImporterProtocol.h"
#include "TKLog.h"
#include "TKMatrix.h"
#include "TKMetalImage.h"
#include "TKPortAttributes.h"
#include "TKPortColor.h"
#include "TKPortImage.h"
#include "TKPortNumber.h"

#include "GPU/RenderCommandEncoder.h"

#include <QDir>
#include <QFileInfo>

#include <numbers>

namespace {

using C = TKCompositionConstants;

const TKPortAttributeTables& inputTables()
{
    static const TKPortAttributeTables tables{
        TKPortAttributes(TKPatchMeshLoader::XPositionInputPortKey, C::TKPortTypeNumber).defaultValue(0.0),
        TKPortAttributes(TKPatchMeshLoader::YPositionInputPortKey, C::TKPortTypeNumber).defaultValue(0.0),
        TKPortAttributes(TKPatchMeshLoader::ZPositionInputPortKey, C::TKPortTypeNumber).defaultValue(0.0),
        TKPortAttributes(TKPatchMeshLoader::XRotationInputPortKey, C::TKPortTypeNumber).defaultValue(0.0),
        TKPortAttributes(TKPatchMeshLoader::YRotationInputPortKey, C::TKPortTypeNumber).defaultValue(0.0),
        TKPortAttributes(TKPatchMeshLoader::ZRotationInputPortKey, C::TKPortTypeNumber).defaultValue(0.0),
        TKPortAttributes(TKPatchMeshLoader::ColorInputPortKey, C::TKPortTypeColor).defaultValue("r=1.0 g=1.0 b=1.0 a=1.0"),
        TKPortAttributes(TKPatchMeshLoader::ImageInputPortKey, C::TKPortTypeImage),
    };
    return tables;
}

const QString kLoadFailure = QStringLiteral("MeshLoader could not extract meshes from Model I/O asset");

// The last path component without its last extension ("scene.final.obj" -> "scene.final").
QString nameOfPath(QString path)
{
    while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    QString name = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot > 0)
        name.truncate(dot);
    return name;
}

} // namespace

// What one execute hands to its render closure.
struct TKPatchMeshLoader::Frame {
    std::shared_ptr<const LoadedMeshes> meshes;
    TKMetalImagePtr image;
    TKFloat4 color;
    TKFloat4x4 modelMatrix;
    TKFloat4x4 normalMatrix;
};

std::optional<QStringList> TKPatchMeshLoader::sortedPropertyInputPortKeys() const
{
    return inputTables().keys();
}

TKDictionaryPtr TKPatchMeshLoader::inputPortAttributes(const QString& key) const
{
    return inputTables().find(key);
}

void TKPatchMeshLoader::addInputPort(const TKPortPtr& port)
{
    TKPatchRendering::addInputPort(port);
    bindPort(port, XPositionInputPortKey, m_xPositionInputPort);
    bindPort(port, YPositionInputPortKey, m_yPositionInputPort);
    bindPort(port, ZPositionInputPortKey, m_zPositionInputPort);
    bindPort(port, XRotationInputPortKey, m_xRotationInputPort);
    bindPort(port, YRotationInputPortKey, m_yRotationInputPort);
    bindPort(port, ZRotationInputPortKey, m_zRotationInputPort);
    bindPort(port, ColorInputPortKey, m_colorInputPort);
    bindPort(port, ImageInputPortKey, m_imageInputPort);
}

void TKPatchMeshLoader::setUp(const TKDictionaryPtr& attributes, TKCompositionImporterProtocol& importer)
{
    // Files written before the path was saved have no entry: nothing to report.
    const QString key = importer.translateIvarKey(MeshPathSettingsKey, this);
    if (const TKValue* stored = attributes ? attributes->find(key) : nullptr) {
        if (!stored->isString()) {
            importer.reportError(TKImportErrorType::missingIvar,
                                 QStringLiteral("Can't find ivar 'meshPath' for Mesh Loader patch."));
        } else if (QString path = stored->string(); !path.isEmpty()) {
            const QUrl fileUrl = importer.compositionFileUrl();
            if (QDir::isRelativePath(path) && fileUrl.isLocalFile())
                path = QDir::cleanPath(QFileInfo(fileUrl.toLocalFile()).absoluteDir().filePath(path));
            setMeshPath(path);
        }
    }
    TKPatchRendering::setUp(attributes, importer);
}

TKDictionaryPtr TKPatchMeshLoader::stateDictionary() const
{
    return TKDictionary::make({{MeshPathSettingsKey, meshPath()}});
}

QString TKPatchMeshLoader::meshPath() const
{
    std::lock_guard lock(m_meshLock);
    return m_meshPath;
}

void TKPatchMeshLoader::setMeshPath(const QString& path)
{
    std::optional<QUrl> url;
    if (!path.isEmpty())
        url = QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath());
    {
        std::lock_guard lock(m_meshLock);
        m_meshPath = path;
        m_meshURL = url;
        ++m_pathGeneration;
        m_meshes.reset();
    }
    if (url)
        setDisplayName(nameOfPath(path));
}

std::optional<QUrl> TKPatchMeshLoader::meshURL() const
{
    std::lock_guard lock(m_meshLock);
    return m_meshURL;
}

std::shared_ptr<const TKPatchMeshLoader::LoadedMeshes> TKPatchMeshLoader::meshes() const
{
    std::lock_guard lock(m_meshLock);
    return m_meshes;
}

std::shared_ptr<const TKPatchMeshLoader::LoadedMeshes> TKPatchMeshLoader::loadMesh(const QUrl& meshURL,
                                                                                  const gpu::DevicePtr& device)
{
    const QString path = meshURL.toLocalFile();
    QString error;
    const std::optional<TKMeshAsset> asset = TKMeshAsset::read(path, error);
    std::optional<std::vector<TKMeshAsset::MetalMesh>> uploaded;
    if (asset)
        uploaded = asset->upload(device, error);
    if (!uploaded) {
        TKPrintLine(kLoadFailure);
        TKPrintLine(QStringLiteral("MeshLoader: ") + path + QStringLiteral(": ") + error);
        return nullptr;
    }
    if (uploaded->empty())
        TKPrintLine(QStringLiteral("MeshLoader: ") + path + QStringLiteral(": the file holds no triangles"));
    auto loaded = std::make_shared<LoadedMeshes>();
    loaded->device = device;
    loaded->meshes = std::move(*uploaded);
    return loaded;
}

void TKPatchMeshLoader::loadIfDue(const gpu::DevicePtr& device)
{
    QUrl url;
    uint64_t generation = 0;
    {
        std::lock_guard lock(m_meshLock);
        if (!m_meshURL)
            return;
        if (m_meshes ? m_meshes->device == device : m_failedGeneration == m_pathGeneration)
            return;
        // Not loaded yet, or loaded for another device.
        url = *m_meshURL;
        generation = m_pathGeneration;
    }
    std::shared_ptr<const LoadedMeshes> loaded = loadMesh(url, device);
    std::lock_guard lock(m_meshLock);
    // A path set while the file was read wins; its own load comes next frame.
    if (generation != m_pathGeneration)
        return;
    if (loaded && !loaded->meshes.empty()) {
        m_meshes = std::move(loaded);
    } else {
        m_meshes.reset();
        m_failedGeneration = generation;
    }
}

TKFloat4x4 TKPatchMeshLoader::modelMatrix(TKFloat3 position, TKFloat3 rotation)
{
    const float degrees = std::numbers::pi_v<float> / 180.0f;
    return matrix_identity() * matrix_translation(position) *
           matrix_rotation(TKFloat3(1, 0, 0), -rotation.x * degrees) *
           matrix_rotation(TKFloat3(0, 1, 0), -rotation.y * degrees) *
           matrix_rotation(TKFloat3(0, 0, 1), -rotation.z * degrees);
}

bool TKPatchMeshLoader::execute(double, int64_t, const TKFrameArguments& arguments)
{
    const TKRenderContextPtr context = TKRenderContext::fromArguments(arguments);
    if (context && context->device)
        loadIfDue(context->device);

    Frame frame;
    frame.meshes = meshes();
    if (!frame.meshes)
        return false;

    const auto number = [](const std::weak_ptr<TKPortNumber>& ref) {
        const std::shared_ptr<TKPortNumber> port = ref.lock();
        return port ? port->getFloatValue() : 0.0f;
    };
    const TKFloat3 position(number(m_xPositionInputPort), number(m_yPositionInputPort), number(m_zPositionInputPort));
    const TKFloat3 rotation(number(m_xRotationInputPort), number(m_yRotationInputPort), number(m_zRotationInputPort));
    const std::shared_ptr<TKPortColor> colorPort = m_colorInputPort.lock();
    frame.color = generateMetalColor(colorPort ? std::optional<TKColor>(colorPort->getColorValue()) : std::nullopt);
    if (const auto port = m_imageInputPort.lock())
        frame.image = port->getImageValue();
    frame.modelMatrix = modelMatrix(position, rotation);
    frame.normalMatrix = transpose(matrix_inverse(frame.modelMatrix));

    if (!context)
        return true;
    TKArray dependencies;
    if (frame.image)
        dependencies.push_back(TKValue(frame.image));
    context->addRendering(dependencies, [weakPatch = weakSelf<TKPatchMeshLoader>(), frame](const TKFrameArguments& arguments) {
        if (const auto patch = weakPatch.lock())
            patch->draw(frame, arguments);
    });
    return true;
}

void TKPatchMeshLoader::draw(const Frame& frame, const TKFrameArguments& arguments) const
{
    const TKRenderContextPtr context = TKRenderContext::fromArguments(arguments);
    if (!context || !context->device || !context->renderCommandEncoder || !context->fillMode)
        return;
    // Buffers of another device cannot be drawn here.
    if (frame.meshes->device != context->device)
        return;

    Uniforms uniforms;
    uniforms.modelViewMatrix = frame.modelMatrix;
    uniforms.normalMatrix = frame.normalMatrix;
    uniforms.color = frame.color;
    const gpu::TexturePtr texture = frame.image ? frame.image->metalTextureForDevice(context->device) : nullptr;

    gpu::RenderCommandEncoder& encoder = *context->renderCommandEncoder;
    encoder.setVertexBytes(&uniforms, sizeof uniforms, TKPatchGeneralShaderInputIndexUniforms);
    encoder.setFragmentTexture(texture, 0);
    encoder.setDepthStencilState(buildDepthStencilState(context->device));
    for (const TKMeshAsset::MetalMesh& mesh : frame.meshes->meshes) {
        encoder.setVertexBuffer(mesh.vertexBuffer, mesh.vertexBufferOffset, TKPatchGeneralShaderInputIndexVertices);
        for (const TKMeshAsset::MetalSubmesh& submesh : mesh.submeshes) {
            encoder.setTriangleFillMode(*context->fillMode);
            encoder.drawIndexedPrimitives(gpu::PrimitiveType::Triangle, submesh.indexCount, submesh.indexType,
                                          submesh.indexBuffer, submesh.indexBufferOffset);
        }
    }
}
