#pragma once

#include "TKMetalImage.h"
#include "TKPatch.h"
#include "TKRenderContext.h"
#include "TKRepeatedFailure.h"

#include "GPU/LibrarySource.h"
#include "GPU/SpirvReflection.h"

#include <QPointer>

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

class QTimer;
class TKCompileReport;

// Metal Shader: a container whose sub-patches draw through a vertex and a fragment function that
// the user writes in GLSL 450, in the form of the layer's run-time libraries:
//
//   shared declarations (the rasterizer's data as "layout(location = 0) TK_VARYING Block {...} name;")
//   #pragma function vertex <name>
//   ... void main() { ... }
//   #pragma function fragment <name>
//   ... void main() { ... }
//
// compiled behind the header TKPatchGeneralShaderTypes.glsl (its lines come first in error lines).
// Every buffer block of one member of type float, vec2-4, int or bool and every fragment texture2D
// becomes an input named after the member (or the texture): fragment textures, fragment buffers,
// then vertex buffers, each by index. A vec4 named with "color" is a colour, other vectors are
// split into "name (X)" ... ports. Around its sub-patches the patch queues a set-up closure, which
// installs a copy of the frame's base descriptor with the two functions and binds the input
// values at their reflected indices, and a restore closure, which puts the base back. The values
// are those the frame captured when it rendered the patch (numbers and colours as their bytes,
// images as the images themselves, whose textures the closure looks up): a later frame may have
// replaced them on the ports by the time the closure runs.
//
// Compilation needs no device and runs on the compile queue (TKCompileQueue): one second after
// the last of a run of edits, or at once when a composition is read, so that neither an editor nor
// a reading document waits for a compiler. The text first passes the bounds every shader text
// passes (GPU/SourceBounds.h). Until the compile of a text read from a file ends, the patch has
// the inputs the text declares and its stored port states name, so that stored values, connections
// and publications attach; the compile's inputs then take their places. A failure keeps the last
// good ports (those, for a text read) and shows "🔴 " with the compiler's message; errorRow() is
// the line it names, of the final text. What is printed and told to the reading's compile report
// (TKCompileReport) names lines of the user's text (of the vertex and fragment texts of a Quartz
// Composer GLSL shader).
//
// Threads: the text and the compiled state are read and written under m_stateLock; ports under the
// graph lock. What the frames read (the compiled program, the port bindings) are immutable
// snapshots; the descriptor is built on the Metal thread under m_drawLock.
class TKPatchMetalShader : public TKPatch {
    TK_PATCH_CLASS(TKPatchMetalShader)
public:
    static inline const QString MetalShaderSettingsKey = QStringLiteral("metalshader");
    static inline const std::string PipelineStateDescriptorName = "metalShaderPatchPipelineStateDescriptor";
    static inline const std::string LibraryLabel = "MetalShaderPatch.library";
    static inline const QString ErrorPrefix = QStringLiteral("🔴 ");
    static inline const QString IncludesUnavailable = QStringLiteral("Includes couldn't be loaded!");
    // Time from the last edit of the text to its compilation.
    static constexpr int kCompilationDelayMilliseconds = 1000;
    // Longer texts (in UTF-8 bytes) are refused unread.
    static constexpr qsizetype kMaximumSourceBytes = 512 * 1024;

    enum class ShaderError { noVertexShaderFound, noFragmentShaderFound, incorrectNumberOfShaderFunctions, compilerSyntaxError };
    // The text shown for the failure; it holds no digit, so it names no line.
    static QString description(ShaderError error);

    static QString patchTypeIdentifier() { return QStringLiteral("teskComposer.patch.metalshader"); }
    static QString localizedName() { return QStringLiteral("Metal Shader"); }
    static QString localizedDescription() { return QString(); }
    static TKPlugInExecutionMode defaultExecutionMode() { return TKPlugInExecutionMode::kTKPlugInExecutionModeConsumer; }

    TKPatchMetalShader();
    ~TKPatchMetalShader() override;

    bool canHaveSubpatches() const override { return true; }
    TKPlugInExecutionMode executionMode() const override { return defaultExecutionMode(); }
    void setExecutionMode(TKPlugInExecutionMode) override {}

    // The source a new patch holds.
    static const QString& defaultSource();
    // The shared header's text, or IncludesUnavailable.
    static QString includesString();

    QString metalShaderCodeString() const;
    // Takes the text and (re)starts the compile delay on the calling thread's event loop.
    void setMetalShaderCodeString(const QString& text);
    // includesString() followed directly by the text.
    QString finalShaderCodeString() const;
    // ErrorPrefix and the last failure's message; none after a success.
    std::optional<QString> error() const;
    // The line of the final text the last failure named; none after a success.
    std::optional<int64_t> errorRow() const;
    // The last compilation succeeded.
    bool metalShaderStringCompiled() const;
    // Compilations run so far.
    uint64_t compilationCount() const;
    // Whether a text set is still waiting for its compile delay or its compile, whose ports are
    // then still to come.
    bool compilePending() const;

    // Compiles the current text now, on the calling thread (no device needed). On success the
    // inputs follow the new functions at the next generatePorts(); on failure the last good ones
    // stay. The failure's message, or none.
    std::optional<QString> compileMetalShaderString();
    // Compiles the current text on the compile queue, then generates the ports there (under the
    // graph lock); the report, when given, is told the failure line (with the subject) or none.
    void requestCompile(std::shared_ptr<TKCompileReport> report, const QString& subject);
    // A compiler message with its lines those of the user's text.
    QString userLines(const QString& message) const;

    // "key (X)" .. "key (W)" for 0..3; empty for any other index.
    static QString componentInputKeyName(const QString& key, int64_t index);
    std::optional<QString> VariableInputPortKey(int64_t index) const;

    std::optional<QStringList> sortedPropertyInputPortKeys() const override;
    std::optional<QStringList> sortedPropertyOutputPortKeys() const override { return std::nullopt; }
    TKDictionaryPtr inputPortAttributes(const QString& key) const override;
    // Inputs from the last good compilation, then the snapshot of what the frames bind.
    void generatePorts() override;

    // Reads "metalshader" (or a Quartz Composer GLSL shader's "vertexShader" and "fragmentShader"),
    // compiles at once, then the base set-up; a text that does not compile is also reported to
    // the importer (one line with the first message).
    void setUp(const TKDictionaryPtr& attributes, TKCompositionImporterProtocol& importer) override;
    // {"metalshader": text}.
    TKDictionaryPtr stateDictionary() const override;

    // Queues the set-up closure, renders the sub-patches when the descriptor for the current
    // functions exists, queues the restore closure. False without a render context.
    bool render(double time, int64_t iteration, const TKFrameArguments& arguments) override;

    // ---- What the frames bind
    // One shader argument that made inputs: positions in its kind's port list, its type, and its
    // reflected index (buffer or texture index of its stage).
    struct ArgumentRecord {
        std::vector<int64_t> indexesOfCachedPorts;
        gpu::DataType type = gpu::DataType::None; // Float4 for a texture
        uint32_t index = 0;
    };
    struct Bindings {
        std::vector<ArgumentRecord> fragmentBuffers, fragmentTextures, vertexBuffers;
        std::vector<TKPortPtr> fragmentBufferPorts, fragmentTexturePorts, vertexBufferPorts;
    };
    std::shared_ptr<const Bindings> bindings() const;

    // The bytes of a buffer record read from its ports; none when a port is missing or of another
    // class, or the type binds nothing.
    struct PackedArgument {
        std::array<uint8_t, 16> bytes{};
        uint32_t length = 0;
    };
    static std::optional<PackedArgument> pack(const ArgumentRecord& record, const std::vector<TKPortPtr>& ports);
    // What a frame binds, read from the ports when it renders the patch: the bytes of each buffer
    // record and the image of each texture record (none when its port holds none or is no image
    // port), with their indices.
    struct CapturedArguments {
        std::vector<std::pair<uint32_t, PackedArgument>> fragmentBytes, vertexBytes;
        std::vector<std::pair<uint32_t, TKMetalImagePtr>> fragmentTextures;
    };
    static CapturedArguments captureArguments(const Bindings& bindings);
    // Sets every captured value on the encoder (setFragmentBytes, setFragmentTexture with the
    // image's texture on the device or none, setVertexBytes).
    template <typename Encoder>
    static void bindArguments(Encoder& encoder, const CapturedArguments& arguments, const gpu::DevicePtr& device);

    // The descriptor the sub-patches draw with, null until a frame built it.
    TKPipelineDescriptorPtr pipelineStateDescriptor() const;

private:
    struct Program;
    struct Call;
    struct Built;
    using ProgramPtr = std::shared_ptr<const Program>;

    struct CompileOutcome {
        std::shared_ptr<Program> program; // none on failure
        std::optional<QString> failure;
    };
    // Compiles a text; any thread.
    static CompileOutcome compileSource(const QString& source);
    // Makes the outcome the patch's (error, row, program); the failure, or none.
    std::optional<QString> installOutcome(CompileOutcome outcome);
    // The inputs a text read from a file has until its compile ends.
    struct ProvisionalInputs {
        QStringList keys;
        std::map<QString, TKDictionaryPtr> definitions;
    };
    static ProvisionalInputs provisionalInputs(const QString& source, const TKDictionaryPtr& attributes);
    // A Quartz Composer GLSL shader's text: its vertex text's lines.
    struct GLSLForm {
        qsizetype vertexLines = 0;
    };

    static gpu::TexturePtr textureOf(const TKMetalImagePtr& image, const gpu::DevicePtr& device);
    std::shared_ptr<const Program> program() const;
    // Lists the inputs of the program and its records (m_stateLock held by the caller).
    void updatePorts(const Program& program);
    // The descriptor of the program for this frame, built when missing (Metal thread).
    TKPipelineDescriptorPtr descriptorFor(const ProgramPtr& program, const TKRenderContext& context);
    bool hasDescriptorFor(const ProgramPtr& program) const;

    mutable std::mutex m_stateLock;
    QString m_source;
    std::optional<QString> m_error;
    std::optional<int64_t> m_errorRow;
    bool m_compiled = false;
    uint64_t m_compilations = 0;
    ProgramPtr m_program; // the last good compilation; kept across failures
    uint64_t m_compileRequests = 0; // the last request's number: only its compile is installed
    uint64_t m_compilesSettled = 0; // the highest request number whose compile ended or was skipped
    std::optional<ProvisionalInputs> m_provisional;
    std::optional<GLSLForm> m_glslForm;
    QStringList m_inputVariables;
    std::map<QString, TKDictionaryPtr> m_inputVariablePortDefinitions;
    // The records of the last generation, waiting for their ports.
    std::shared_ptr<Bindings> m_pendingRecords;
    struct PortKeys {
        QStringList fragmentBuffers, fragmentTextures, vertexBuffers;
    } m_portKeys;
    std::shared_ptr<const Bindings> m_bindings;

    // The compile delay: the timer of the thread that set the text last; an edit counts as the
    // latest only while its number is m_edits.
    QPointer<QTimer> m_timer;
    uint64_t m_edits = 0;

    mutable std::mutex m_drawLock;
    std::shared_ptr<const Built> m_built;
    TKRepeatedFailure m_buildFailure;
};

template <typename Encoder>
void TKPatchMetalShader::bindArguments(Encoder& encoder, const CapturedArguments& arguments, const gpu::DevicePtr& device)
{
    for (const auto& [index, packed] : arguments.fragmentBytes)
        encoder.setFragmentBytes(packed.bytes.data(), packed.length, index);
    for (const auto& [index, image] : arguments.fragmentTextures)
        encoder.setFragmentTexture(textureOf(image, device), index);
    for (const auto& [index, packed] : arguments.vertexBytes)
        encoder.setVertexBytes(packed.bytes.data(), packed.length, index);
}
