#pragma once

#include "TKPatch.h"
#include "TKMetalImage.h"
#include "TKPatchCIFilterSignature.h"

#include "ImageFilters/Value.h"

#include "GPU/Types.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

class TKCompileReport;
class TKPortImage;

namespace imf {
class Kernel;
} // namespace imf

// Core Image Filter: an image kernel that the user writes. The parameters of the kernel's
// signature are the inputs (sampler: image, __color: colour, float: number, vec2..vec4 and
// float2..float4: one number per component, "name (X)" ..); the output is "Image".
//
// The patch keeps the compiled kernel of its current text: each new text is compiled once, on the
// compile queue (TKCompileQueue), so that neither the thread that sets it (an editor, a reading
// document) nor a frame ever compiles; until its compile ends the patch renders nothing. A text
// that does not compile prints its errors once. A signature past kKernelMaxInputs makes no input.
//
// Each execution captures the input values (the images themselves, colours, numbers), publishes
// an image of the first image input's size at once and queues a compute closure that applies the
// kernel to those values and renders the result, over black and opaque, into that image's texture
// with the renderer's filter context. The closure only looks up the captured images' textures: an
// upstream image of the same frame has its texture by then, as the frame's closures run in the
// order queued. The kernel sees y upwards (row 0 of a texture is its top line).
//
// Threads: the text is set on the editing thread, which regenerates the inputs at once; execute
// runs on the composition thread, the closure on the Metal thread, the compile on a compile
// thread. The port lists they read are immutable snapshots replaced whole at each regeneration,
// and so is the compiled kernel. status() changes on the main thread only (TKMainQueue) and each
// change is notified.
class TKPatchCIFilter : public TKPatch {
    TK_PATCH_CLASS(TKPatchCIFilter)
public:
    enum class Status { error, no_error, not_compiled };

    static inline const QString ImageOutputPortKey = QStringLiteral("Image");
    static inline const QString KernelStringSettingsKey = QStringLiteral("coreimagekernelstring");
    static inline const QString SourceCodeSettingsKey = QStringLiteral("sourceCode");
    // The text of a new patch: a multiply by a colour.
    static const QString& defaultKernelString();

    static QString patchTypeIdentifier() { return QStringLiteral("teskComposer.patch.cifilter"); }
    static QString localizedName() { return QStringLiteral("Core Image Filter"); }
    static QString localizedDescription()
    {
        return QStringLiteral("This patch implements an image processing filter written using a subset of the Core "
                              "Image Shading Language.");
    }

    TKPatchCIFilter();
    ~TKPatchCIFilter() override;

    TKPlugInExecutionMode executionMode() const override { return TKPlugInExecutionMode::kTKPlugInExecutionModeProcessor; }
    void setExecutionMode(TKPlugInExecutionMode) override {}

    QString kernelString() const;
    // Clears the output's value and regenerates the inputs, also for an equal text; the next
    // frame executes the patch.
    void setKernelString(const QString& kernel);
    Status status() const { return m_status.load(std::memory_order_acquire); }
    // Whether the compile of the current text has ended, and its kernel (null: none yet, or the
    // text does not compile).
    bool kernelCompiled() const;
    std::shared_ptr<const imf::Kernel> compiledKernel() const;
    // Why the signature made no inputs (more than kKernelMaxInputs), or none.
    std::optional<QString> inputsRefusal() const;

    // The input keys in parameter order, their tables, the ports made for them and the parsed
    // parameters, as the last regeneration left them.
    QStringList inputVariables() const;
    std::map<QString, TKDictionaryPtr> inputVariablePortDefinitions() const;
    std::vector<TKPortPtr> cachedInputPortsArray() const;
    std::vector<TKKernelSignatureParameter> bufferParameters() const;
    std::shared_ptr<TKPortImage> imageOutputPort() const;

    static QString componentInputKeyName(const QString& name, int index)
    {
        return TKKernelComponentInputKeyName(name, index);
    }
    // What an execution captures for its closure, in port order: per image input its image (null
    // without one), per colour input its colour, per parameter name one vector of its number inputs.
    using KernelInput = std::variant<TKMetalImagePtr, imf::Color, imf::Vector>;
    std::vector<KernelInput> kernelInputs() const;
    // The kernel's arguments from captured inputs, in their order: the image's texture on the
    // device, flipped (a transparent 1 x 1 image for an input without image), the colours and the
    // vectors. An image without texture on the device, or no device, ends the list there, so that
    // the kernel gives no image.
    static std::vector<imf::Value> composeParametersForSendingToKernel(const std::vector<KernelInput>& inputs,
                                                                       const gpu::DevicePtr& device);

    std::optional<QStringList> sortedPropertyInputPortKeys() const override { return inputVariables(); }
    std::optional<QStringList> sortedPropertyOutputPortKeys() const override { return QStringList{ImageOutputPortKey}; }
    TKDictionaryPtr inputPortAttributes(const QString& key) const override;
    TKDictionaryPtr outputPortAttributes(const QString& key) const override;
    // Parses the text, then builds the ports; the output is made once and kept.
    void generatePorts() override;
    void addOutputPort(const TKPortPtr& port) override;
    void replaceOutputPort(const TKPortPtr& oldPort, const TKPortPtr& newPort) override;

    // Reads "coreimagekernelstring" (translated), else "sourceCode"; a missing one is reported
    // and the current text kept. Then the base set-up; a signature past the bound is reported to
    // the importer at once, a text that does not compile to the compile report of the reading
    // (TKCompileReport) when its compile ends (one line with the first message).
    void setUp(const TKDictionaryPtr& attributes, TKCompositionImporterProtocol& importer) override;
    TKDictionaryPtr stateDictionary() const override;

    bool execute(double time, int64_t iteration, const TKFrameArguments& arguments) override;

private:
    struct PortTables {
        QStringList inputVariables;
        std::map<QString, TKDictionaryPtr> definitions;
        std::vector<TKPortPtr> cachedInputPorts;
        std::vector<TKKernelSignatureParameter> parameters;
    };
    std::shared_ptr<const PortTables> portTables() const;
    void setPortTables(std::shared_ptr<const PortTables> tables);
    // Queues the status change on the main thread, unless it is the one queued last.
    void queueStatus(Status status);
    // Starts the compile of the current text unless it has one: from the kernel language's cache
    // at once when the text is at hand, else on the compile queue. The report, when given, is
    // told the failure line (with the subject), or none, when that compile ends. Nothing while
    // the patch is set up: the set-up asks once, at its end.
    void requestCompile(const std::shared_ptr<TKCompileReport>& report, const QString& subject);
    bool isSuperseded(uint64_t serial) const;
    // The errors of the current text to print, the first time it fails (m_kernelLock held).
    std::optional<QString> failureToPrint();
    // Installs a compile's result when it is of the current text, and tells the reports that
    // waited for it (or for an older one, whose text was replaced before it compiled).
    void finishCompile(uint64_t serial, std::shared_ptr<const imf::Kernel> kernel, const std::string& errors,
                       bool superseded);

    // The compile of one text: pending until finished.
    struct CompiledKernel {
        std::string source;
        uint64_t serial = 0;
        bool finished = false;
        std::shared_ptr<const imf::Kernel> kernel;
        std::string errors; // formatted, when it does not compile
    };
    // The compile report of the reading that set the patch up, told when that compile ends.
    struct PendingReport {
        std::shared_ptr<TKCompileReport> report;
        QString subject;
        uint64_t serial = 0;
    };

    mutable std::mutex m_kernelLock;
    QString m_kernelString;
    std::string m_kernelSource;      // UTF-8 of the text, for the kernel language
    std::string m_failedKernelSource; // the last text that did not compile (printed once)
    std::shared_ptr<const CompiledKernel> m_compiled; // of m_kernelSource, once requested
    uint64_t m_compileSerial = 0;
    std::vector<PendingReport> m_pendingReports;
    bool m_settingUp = false;
    std::optional<QString> m_inputsRefusal;

    mutable std::mutex m_tablesLock;
    std::shared_ptr<const PortTables> m_tables;

    std::atomic<Status> m_status{Status::not_compiled};
    std::mutex m_queuedStatusLock;
    Status m_queuedStatus = Status::not_compiled;

    TKPortRef<TKPortImage> m_imageOutputPort;
};
