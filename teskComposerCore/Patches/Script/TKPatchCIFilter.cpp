/*
 * Applies a Core Image style kernel, given as text, to the patch's image input and publishes the
 * result on the output port. A new text first yields the input ports from its signature, then goes
 * to the compile queue under a serial number; the end of that compile marks the patch for
 * execution. A frame takes the finished kernel and the port values as they are and adds a closure
 * that renders later in the frame. The text, the compile record and the waiting reports share one
 * lock, and the port tables, which are replaced whole, have another. Where the graph lock is
 * needed as well, it is taken before either of them.
 */
#include "TKPatchCIFilter.h"

#include "TKCompileFailureReport.h"
#include "TKCompileQueue.h"
#include "TKCompositionImporterProtocol.h"
#include "TKLog.h"
#include "TKMainQueue.h"
#include "TKMetalImage.h"
#include "TKPortAttributes.h"
#include "TKPortColor.h"
#include "TKPortImage.h"
#include "TKPortNumber.h"
#include "TKRenderContext.h"

#include "Patches/Image/TKImageFilterSupport.h"

#include "GPU/Device.h"
#include "GPU/Texture.h"
#include "ImageFilters/Context.h"
#include "ImageFilters/ImageStages.h"
#include "ImageFilters/KernelLanguage.h"
#include "ImageFilters/KernelTranslator.h"

#include <array>

namespace {

// Point (x, y) to (x, height - y): a texture's rows from the top to a space with y upwards, and back.
imf::Transform kernelPatchFlip(double height)
{
    // Maps y to height - y and leaves x alone: with height 100, y = 30 becomes 70, and a second
    // pass gives 30 again. It undoes itself only when both passes use the same height.
    return imf::Transform{1, 0, 0, -1, 0, height};
}

imf::Image kernelPatchFlippedTexture(const gpu::TexturePtr& texture)
{
    return imf::Image::fromTexture(texture).transformed(kernelPatchFlip(double(texture->height())));
}

// The result over black, opaque: the output keeps no alpha of the kernel's.
const std::shared_ptr<const imf::PointKernel>& kernelPatchOpaqueStage()
{
    // Built at the first call and shared from then on. The language makes the first initialisation
    // of a function's static thread-safe, so closures need no lock here.
    static const auto kernel = std::make_shared<const imf::PointKernel>(imf::PointKernel{
        "tkKernelPatchOpaque", 1, 0, std::string(),
        "vec4 tkKernelPatchOpaque(vec2 position, vec4 input0) { return vec4(input0.rgb, 1.0); }\n"});
    return kernel;
}

// A transparent 1 x 1 texture, for an image input without image.
gpu::TexturePtr kernelPatchPlaceholderTexture(const gpu::DevicePtr& device)
{
    gpu::TextureDescriptor descriptor =
        gpu::TextureDescriptor::texture2DDescriptor(gpu::PixelFormat::BGRA8Unorm, 1, 1, false);
    descriptor.usage = gpu::TextureUsageShaderRead | gpu::TextureUsageShaderWrite;
    descriptor.label = "TKPatchCIFilter.placeholderTexture";
    auto made = device->newTexture(descriptor);
    if (!made)
        return nullptr;
    // One pixel of four zero bytes, so the row length passed below is 4 as well.
    const std::array<uint8_t, 4> transparent{};
    if (!made.value()->replaceRegion(gpu::RegionMake2D(0, 0, 1, 1), 0, transparent.data(), 4))
        return nullptr;
    return made.value();
}

// The first word of a port key: the parameter's name for a component port.
QStringView kernelPatchKeyPrefix(const QString& key)
{
    // Stops at the first white space: "center X" gives "center", and a key without a space is
    // returned whole. The result borrows the key's characters, so it is valid only while that text
    // lives.
    qsizetype end = 0;
    while (end < key.size() && !key[end].isSpace())
        ++end;
    return QStringView(key).first(end);
}

} // namespace

static_assert(kKernelMaxInputs == qsizetype(imf::kKernelMaxInputs), "the patch's bound is the kernel language's");

const QString& TKPatchCIFilter::defaultKernelString()
{
    static const QString kernel =
        QString::fromUtf8(imf::kDefaultKernelSource.data(), qsizetype(imf::kDefaultKernelSource.size()));
    return kernel;
}

// The tables start empty but not null, since their readers use the pointer unchecked. No compile
// is requested here: requestCompile() needs weak_from_this(), which is empty until a shared
// pointer owns the patch.
TKPatchCIFilter::TKPatchCIFilter()
    : m_kernelString(defaultKernelString()),
      m_kernelSource(defaultKernelString().toStdString()),
      m_tables(std::make_shared<const PortTables>())
{
}

// Takes no lock: queued compiles reach the patch through a weak pointer, which can no longer be
// locked once destruction has begun. Each waiting report has had its begin(), so it needs its
// end() here, told without a failure.
TKPatchCIFilter::~TKPatchCIFilter()
{
    // The readings that wait for a compile of this patch wait no more.
    for (const PendingReport& pending : m_pendingReports)
        pending.report->end(std::nullopt);
}

QString TKPatchCIFilter::kernelString() const
{
    std::lock_guard lock(m_kernelLock);
    return m_kernelString;
}

// Replaces the text, then the ports, then asks for a run, all under the graph lock so that no one
// holding that lock sees new text with old ports. The kernel lock is given up before
// generatePorts(), which takes it again. Observers are told after this method has released both.
void TKPatchCIFilter::setKernelString(const QString& kernel)
{
    {
        std::lock_guard graph(graphLock());
        {
            std::lock_guard lock(m_kernelLock);
            m_kernelString = kernel;
            m_kernelSource = kernel.toStdString();
        }
        // Clears the image made by the former text at once, as the new kernel may not be ready for
        // some frames.
        if (TKPortImage* output = m_imageOutputPort.get())
            output->setValue(TKValue());
        generatePorts();
        setNeedsExecution(true);
    }
    notifyChanged(TKPatchProperty::other);
}

bool TKPatchCIFilter::kernelCompiled() const
{
    std::lock_guard lock(m_kernelLock);
    // A compile that failed counts as finished too; only a kernel from compiledKernel() means
    // success.
    return m_compiled && m_compiled->finished;
}

std::shared_ptr<const imf::Kernel> TKPatchCIFilter::compiledKernel() const
{
    std::lock_guard lock(m_kernelLock);
    return m_compiled && m_compiled->finished ? m_compiled->kernel : nullptr;
}

std::optional<QString> TKPatchCIFilter::inputsRefusal() const
{
    std::lock_guard lock(m_kernelLock);
    return m_inputsRefusal;
}

// Decides under the kernel lock which case applies: the text is already compiled, is being
// compiled, is known to the kernel cache, or has to be queued. Printing, ending the report and
// queueing follow after the lock is released.
void TKPatchCIFilter::requestCompile(const std::shared_ptr<TKCompileReport>& report, const QString& subject)
{
    std::optional<QString> printed;
    std::optional<QString> failure;
    // Stays 0 unless a compile has to be queued; below, 0 means the answer is already known.
    uint64_t serial = 0;
    std::string source;
    {
        std::lock_guard lock(m_kernelLock);
        if (m_settingUp)
            return; // the set-up asks once, at its end
        // Each begin() is paired with one end(): further down when the answer is at hand,
        // otherwise in finishCompile() or the destructor.
        if (report)
            report->begin();
        // The same text is not compiled twice in a row, not even after a failure; a report is then
        // answered from the stored errors.
        if (m_compiled && m_compiled->source == m_kernelSource) {
            if (!report)
                return;
            if (m_compiled->finished) {
                failure = m_compiled->kernel ? std::nullopt
                                             : std::optional(TKCompileFailureLine(subject, QString::fromStdString(m_compiled->errors)));
            } else {
                // The same text is still compiling: the report joins it under that compile's
                // serial instead of starting another.
                m_pendingReports.push_back({report, subject, m_compiled->serial});
                return;
            }
        } else {
            auto compile = std::make_shared<CompiledKernel>();
            compile->source = m_kernelSource;
            // Raised for cached kernels as well, so that a job for an older text still in the
            // queue finds itself superseded.
            compile->serial = ++m_compileSerial;
            std::vector<imf::KernelDiagnostic> errors;
            if (const auto known = imf::Kernel::cached(compile->source, &errors)) {
                // At hand: no compile.
                compile->finished = true;
                compile->kernel = *known;
                // The cache can also answer with a null kernel, for a text known to fail; its
                // diagnostics then stand in for a compile's.
                if (!compile->kernel)
                    compile->errors = imf::formatKernelDiagnostics(errors);
                if (report && !compile->kernel)
                    failure = TKCompileFailureLine(subject, QString::fromStdString(compile->errors));
                m_compiled = std::move(compile);
                printed = failureToPrint();
            } else {
                m_compiled = compile;
                serial = compile->serial;
                source = compile->source;
                // Stored before the job is queued, so finishCompile() finds the report however
                // soon the job runs.
                if (report)
                    m_pendingReports.push_back({report, subject, serial});
            }
        }
    }
    if (printed)
        TKPrintLine(*printed);
    if (serial == 0) {
        if (report)
            report->end(failure);
        return;
    }
    // The queued job does not keep the patch alive. Once it has locked the pointer, though, the
    // patch lives until finishCompile() returns.
    const std::weak_ptr<TKPatch> weakPatch = weak_from_this();
    TKCompileQueue::enqueue([weakPatch, serial, source] {
        const auto patch = std::static_pointer_cast<TKPatchCIFilter>(weakPatch.lock());
        // A text replaced before its turn came is not compiled: the newer one is.
        if (patch && patch->isSuperseded(serial)) {
            // A skipped text still passes through finishCompile(), because the reports waiting
            // under its serial would otherwise stay open. The flag keeps its null kernel from
            // counting as a failure.
            patch->finishCompile(serial, nullptr, std::string(), true);
            return;
        }
        std::vector<imf::KernelDiagnostic> found;
        std::shared_ptr<const imf::Kernel> kernel = imf::Kernel::make(source, &found);
        const std::string text = kernel ? std::string() : imf::formatKernelDiagnostics(found);
        if (patch)
            patch->finishCompile(serial, std::move(kernel), text, false);
    });
}

bool TKPatchCIFilter::isSuperseded(uint64_t serial) const
{
    std::lock_guard lock(m_kernelLock);
    return serial != m_compileSerial;
}

// The caller holds the kernel lock. Gives the errors of a finished, failed compile unless the last
// text that failed was the same one. If A fails, B compiles and A comes back, nothing is printed
// again; if B fails too, A's errors are printed a second time.
std::optional<QString> TKPatchCIFilter::failureToPrint()
{
    if (!m_compiled || !m_compiled->finished || m_compiled->kernel || m_compiled->source == m_failedKernelSource)
        return std::nullopt;
    m_failedKernelSource = m_compiled->source;
    const QString text = QString::fromStdString(m_compiled->errors).trimmed();
    return text.isEmpty() ? QStringLiteral("The kernel does not compile.") : text;
}

// Ends one queued compile: gathers its reports, stores the result if the text is still current,
// and asks for a frame. Called from the compile queue's job, with no lock of the patch held.
void TKPatchCIFilter::finishCompile(uint64_t serial, std::shared_ptr<const imf::Kernel> kernel, const std::string& errors,
                                    bool superseded)
{
    std::vector<PendingReport> reports;
    std::optional<QString> printed;
    const bool failed = !kernel && !superseded;
    {
        // The graph lock comes first, as in setKernelString(); taking the two in opposite orders
        // could deadlock.
        std::lock_guard graph(graphLock());
        {
            std::lock_guard lock(m_kernelLock);
            // The reports waiting for this compile (or an older one) are told its end.
            for (auto it = m_pendingReports.begin(); it != m_pendingReports.end();) {
                // With reports waiting under serials 3 and 5, the end of compile 3 takes the first
                // and leaves the second for its own compile.
                if (it->serial <= serial) {
                    reports.push_back(std::move(*it));
                    it = m_pendingReports.erase(it);
                } else {
                    ++it;
                }
            }
            // The text may have changed while this compile ran. m_compiled then carries a newer
            // serial and the late result is not stored, though its reports are still answered.
            if (!superseded && m_compiled && m_compiled->serial == serial) {
                // The result goes into a copy that replaces the record, so a record is never
                // altered once it is in place.
                auto compile = std::make_shared<CompiledKernel>(*m_compiled);
                compile->finished = true;
                compile->kernel = std::move(kernel);
                compile->errors = failed ? errors : std::string();
                m_compiled = std::move(compile);
                printed = failureToPrint();
            }
        }
        // The next frame runs the kernel.
        if (printed || !failed)
            setNeedsExecution(true);
    }
    if (printed)
        TKPrintLine(*printed);
    // Both locks are released by now, so a report whose end calls back into the patch does not
    // wait on itself.
    for (const PendingReport& pending : reports)
        pending.report->end(failed ? std::optional(TKCompileFailureLine(pending.subject, QString::fromStdString(errors)))
                                   : std::nullopt);
}

std::shared_ptr<const TKPatchCIFilter::PortTables> TKPatchCIFilter::portTables() const
{
    // Hands out a snapshot: the lock covers only the copy of the pointer, and the reader keeps one
    // consistent set of tables even if generatePorts() installs another meanwhile.
    std::lock_guard lock(m_tablesLock);
    return m_tables;
}

void TKPatchCIFilter::setPortTables(std::shared_ptr<const PortTables> tables)
{
    std::lock_guard lock(m_tablesLock);
    m_tables = std::move(tables);
}

QStringList TKPatchCIFilter::inputVariables() const
{
    return portTables()->inputVariables;
}

std::map<QString, TKDictionaryPtr> TKPatchCIFilter::inputVariablePortDefinitions() const
{
    return portTables()->definitions;
}

std::vector<TKPortPtr> TKPatchCIFilter::cachedInputPortsArray() const
{
    return portTables()->cachedInputPorts;
}

std::vector<TKKernelSignatureParameter> TKPatchCIFilter::bufferParameters() const
{
    return portTables()->parameters;
}

std::shared_ptr<TKPortImage> TKPatchCIFilter::imageOutputPort() const
{
    return m_imageOutputPort.lock();
}

TKDictionaryPtr TKPatchCIFilter::inputPortAttributes(const QString& key) const
{
    const std::shared_ptr<const PortTables> tables = portTables();
    const auto found = tables->definitions.find(key);
    return found == tables->definitions.end() ? nullptr : found->second;
}

TKDictionaryPtr TKPatchCIFilter::outputPortAttributes(const QString& key) const
{
    if (key != ImageOutputPortKey)
        return nullptr;
    static const TKDictionaryPtr table = TKPortAttributes(ImageOutputPortKey, TKCompositionConstants::TKPortTypeImage);
    return table;
}

void TKPatchCIFilter::generatePorts()
{
    GraphLock graph(*this);
    auto tables = std::make_shared<PortTables>();
    // The ports come from the signature in the text, not from a compiled kernel, so they exist
    // before the compile ends and even when it fails.
    tables->parameters = TKKernelSignatureParameters(kernelString());
    TKKernelPortDefinitions definitions;
    TKKernelAppendPortDefinitions(tables->parameters, definitions);
    std::optional<QString> refusal;
    if (TKKernelSignatureExceedsBound(tables->parameters, definitions)) {
        // The kernel language refuses it too: no input at all.
        refusal = QStringLiteral("The kernel's signature declares more than %1 inputs; the patch has none.")
                      .arg(kKernelMaxInputs);
        tables->parameters.clear();
    } else {
        tables->inputVariables = std::move(definitions.keys);
        tables->definitions = std::move(definitions.attributes);
    }
    bool refusalIsNew = false;
    {
        std::lock_guard lock(m_kernelLock);
        // An edit that still exceeds the bound gives the same message and prints nothing. A
        // signature within the bound clears the refusal, so the next one is printed again.
        refusalIsNew = refusal && refusal != m_inputsRefusal;
        m_inputsRefusal = refusal;
    }
    if (refusalIsNew)
        TKPrintLine(*refusal);
    // During setUp() this returns at once; setUp() makes the request itself at its end.
    requestCompile(nullptr, QString());
    // Installed before the base class makes the ports, so the lookups by key already answer for
    // the new signature. The list of ports is still empty, and kernelInputs() would find no input
    // until the second call below.
    setPortTables(tables);

    TKPatch::generatePorts();

    // The ports in parameter order, as the closures read them.
    auto withPorts = std::make_shared<PortTables>(*tables);
    const TKPortMap& byKey = inputPortsByKey();
    for (const QString& key : withPorts->inputVariables) {
        if (const auto found = byKey.find(key); found != byKey.end())
            withPorts->cachedInputPorts.push_back(found->second);
    }
    setPortTables(std::move(withPorts));
}

void TKPatchCIFilter::addOutputPort(const TKPortPtr& port)
{
    TKPatch::addOutputPort(port);
    bindPort(port, ImageOutputPortKey, m_imageOutputPort);
}

void TKPatchCIFilter::replaceOutputPort(const TKPortPtr& oldPort, const TKPortPtr&)
{
    // The output is made once: it keeps its connections and value.
    bindPort(oldPort, ImageOutputPortKey, m_imageOutputPort);
}

// Reads the text, makes its ports, lets the base class restore the rest, and only then starts the
// compile, so that errors can carry the patch's name.
void TKPatchCIFilter::setUp(const TKDictionaryPtr& attributes, TKCompositionImporterProtocol& importer)
{
    const QString key = importer.translateIvarKey(KernelStringSettingsKey, this);
    const TKValue* stored = attributes ? attributes->find(key) : nullptr;
    // A value that is missing or not a string under the first key falls back to the second key.
    if (!stored || !stored->isString())
        stored = attributes ? attributes->find(SourceCodeSettingsKey) : nullptr;
    {
        // The text read compiles once, when the set-up ends.
        {
            std::lock_guard lock(m_kernelLock);
            m_settingUp = true;
        }
        // Clears the flag when the block is left, by an exception too. The block must close before
        // the final requestCompile(), which would otherwise return without doing anything.
        struct EndSettingUp {
            TKPatchCIFilter& patch;
            ~EndSettingUp()
            {
                std::lock_guard lock(patch.m_kernelLock);
                patch.m_settingUp = false;
            }
        } endSettingUp{*this};
        // Without a stored text the patch keeps the one it has, which is the default kernel for a
        // new patch.
        if (stored && stored->isString())
            setKernelString(stored->string());
        else
            importer.reportError(TKImportErrorType::missingIvar,
                                 QStringLiteral("Can't find ivar 'coreimagekernelstring' for Core Image Filter patch."));
        // Comes after the text, so the ports of its signature exist before the base class reads
        // the attributes.
        TKPatch::setUp(attributes, importer);
    }
    // Told with the patch's name from the base set-up: a signature past the bound now, a text that
    // does not compile when its compile ends.
    const QString subject = TKCompileFailureSubject(*this);
    if (const std::optional<QString> refusal = inputsRefusal())
        importer.reportError(TKImportErrorType::otherError, subject + QStringLiteral(": ") + *refusal);
    // The first request of the set-up that gets through; it passes the current report, if there is
    // one, to be ended when the result is known.
    requestCompile(TKCompileReport::current(), subject);
}

TKDictionaryPtr TKPatchCIFilter::stateDictionary() const
{
    // Only the text is saved: the ports and the kernel follow from it.
    return TKDictionary::make({{KernelStringSettingsKey, kernelString()}});
}

// Passes a status to the main queue, skipping one equal to the last queued. Dispatching under the
// lock keeps the queue's order the same as the order in which m_queuedStatus changed.
void TKPatchCIFilter::queueStatus(Status status)
{
    std::lock_guard lock(m_queuedStatusLock);
    if (status == m_queuedStatus)
        return;
    m_queuedStatus = status;
    const std::weak_ptr<TKPatch> weakPatch = weak_from_this();
    TKMainQueue::dispatch([weakPatch, status] {
        const auto patch = std::static_pointer_cast<TKPatchCIFilter>(weakPatch.lock());
        // exchange() stores the new status and returns the old one, so observers hear only of a
        // real change.
        if (!patch || patch->m_status.exchange(status, std::memory_order_acq_rel) == status)
            return;
        patch->notifyChanged(TKPatchProperty::other);
    });
}

// Turns the ports into one value per kernel parameter, in parameter order. Number ports that share
// a first word form one vector: "center X", "center Y" and "radius" give a vector of two and a
// vector of one.
std::vector<TKPatchCIFilter::KernelInput> TKPatchCIFilter::kernelInputs() const
{
    const std::shared_ptr<const PortTables> tables = portTables();
    const std::vector<TKPortPtr>& ports = tables->cachedInputPorts;
    std::vector<KernelInput> inputs;
    inputs.reserve(ports.size());
    std::vector<bool> processed(ports.size(), false);
    for (size_t i = 0; i < ports.size(); ++i) {
        TKPort* port = ports[i].get();
        if (auto* image = dynamic_cast<TKPortImage*>(port)) {
            // An empty image keeps its place as a null entry, so the arguments after it do not
            // move up.
            inputs.emplace_back(image->getImageValue());
        } else if (auto* color = dynamic_cast<TKPortColor*>(port)) {
            const TKColor c = color->getColorValue();
            inputs.emplace_back(imf::Color{c.red, c.green, c.blue, c.alpha});
        } else if (dynamic_cast<TKPortNumber*>(port) && !processed[i]) {
            const QStringView prefix = kernelPatchKeyPrefix(port->key());
            imf::Vector vector;
            for (size_t j = i; j < ports.size(); ++j) {
                auto* number = dynamic_cast<TKPortNumber*>(ports[j].get());
                if (!number || processed[j] || kernelPatchKeyPrefix(number->key()) != prefix)
                    continue;
                // Marked even when the vector is full: components past the fourth are dropped and
                // do not start a second vector.
                processed[j] = true;
                if (vector.components.size() < 4)
                    vector.components.push_back(double(number->getFloatValue()));
            }
            inputs.emplace_back(std::move(vector));
        }
    }
    return inputs;
}

// Makes the kernel's arguments, matched by position. Without a device, or when an image yields no
// texture, it returns early with the arguments gathered so far.
std::vector<imf::Value> TKPatchCIFilter::composeParametersForSendingToKernel(const std::vector<KernelInput>& inputs,
                                                                             const gpu::DevicePtr& device)
{
    std::vector<imf::Value> arguments;
    arguments.reserve(inputs.size());
    gpu::TexturePtr placeholder;
    for (const KernelInput& input : inputs) {
        if (const TKMetalImagePtr* image = std::get_if<TKMetalImagePtr>(&input)) {
            if (!device)
                return arguments;
            if (*image) {
                const gpu::TexturePtr texture = (*image)->metalTextureForDevice(device);
                if (!texture)
                    return arguments;
                // Each image is flipped by its own height, so inputs of different heights each
                // come out upright in the kernel's space.
                arguments.emplace_back(kernelPatchFlippedTexture(texture));
                continue;
            }
            // One placeholder serves all empty image inputs of this call. It needs no flip, being
            // a single pixel.
            if (!placeholder)
                placeholder = kernelPatchPlaceholderTexture(device);
            if (placeholder)
                arguments.emplace_back(imf::Image::fromTexture(placeholder));
        } else if (const imf::Color* color = std::get_if<imf::Color>(&input)) {
            arguments.emplace_back(*color);
        } else {
            // Images and colours are ruled out above. std::get throws for any type but the vector,
            // so a new kind of KernelInput needs its own branch here.
            arguments.emplace_back(std::get<imf::Vector>(input));
        }
    }
    return arguments;
}

// Works in two steps: it reads the ports and publishes an image of known size now, and the closure
// fills in that image's texture later in the frame.
bool TKPatchCIFilter::execute(double, int64_t, const TKFrameArguments& arguments)
{
    // This frame's values: a later frame may replace them on the ports before the closure runs.
    auto inputs = std::make_shared<const std::vector<KernelInput>>(kernelInputs());
    TKMetalImagePtr input;
    for (const KernelInput& value : *inputs) {
        if (const TKMetalImagePtr* image = std::get_if<TKMetalImagePtr>(&value)) {
            // The first image parameter decides the output's size, and the search ends there even
            // if its port is empty; a later image does not take its place.
            input = *image;
            break;
        }
    }
    // Set in advance: with an image present, the status stays at error unless the closure gets as
    // far as the source texture.
    queueStatus(input ? Status::error : Status::not_compiled);

    const TKRenderContextPtr context = TKRenderContext::fromArguments(arguments);
    const std::optional<TKImageFilterSize> size =
        input ? TKImageFilterQualifiedSize(double(input->width()), double(input->height()),
                                           TKImageFilterSideLimit(context.get()))
              : std::nullopt;
    const auto holder = std::make_shared<TKImageOutputHolder>();
    // Has a size but no texture yet; patches downstream can take the image before it is rendered.
    if (size)
        holder->image = std::make_shared<TKMetalImage>(size->width, size->height);

    // The kernel of the current text, once its compile has ended: a frame never compiles.
    const std::shared_ptr<const imf::Kernel> kernel = compiledKernel();

    // While the text is still compiling, no closure is added and the published image stays without
    // a texture.
    if (kernel && size && context && context->device) {
        const std::weak_ptr<TKPatch> weakPatch = weak_from_this();
        // The closure holds the kernel, values and holder of this frame, so a text or port changed
        // meanwhile does not affect it. The patch is held weakly, and if it is gone nothing is
        // drawn.
        context->addComputing(TKArray{TKValue(input)}, [weakPatch, kernel, input, inputs, holder,
                                                        size = *size](const TKFrameArguments& frame) {
            const auto patch = std::static_pointer_cast<TKPatchCIFilter>(weakPatch.lock());
            if (!patch)
                return;
            const TKRenderContextPtr render = TKRenderContext::fromArguments(frame);
            const TKValue* entry = frame ? frame->find(TKRenderCIContextKey) : nullptr;
            // The source and output textures belong to the render context's device, so a filter
            // context of another device is turned down below.
            const std::shared_ptr<imf::Context> filterContext = entry ? entry->object<imf::Context>() : nullptr;
            if (!render || !render->device || !render->commandBuffer || !filterContext
                || filterContext->device() != render->device)
                return;
            // An upstream image gets its texture in this frame's earlier closures.
            const gpu::TexturePtr source = input->metalTextureForDevice(render->device);
            if (!source)
                return;
            patch->queueStatus(Status::no_error);

            const imf::Image flipped = kernelPatchFlippedTexture(source);
            const imf::Image result =
                kernel->apply(flipped.extent(), composeParametersForSendingToKernel(*inputs, render->device));
            if (result.isNull())
                return;
            const imf::Rect bounds = imf::Rect::make(0, 0, double(size.width), double(size.height));
            // Uses the source's height, as the flip going in did. With a source 100 high, y = 30
            // went to 70 and comes back to 30; flipping by an output height of 90 would give 20
            // and shift the picture.
            const imf::Image upright = result.transformed(kernelPatchFlip(double(source->height())));
            const imf::Image opaque = imf::Image::withPointKernel(kernelPatchOpaqueStage(), {upright}, {}, bounds);
            std::string error;
            const gpu::TexturePtr texture =
                TKImageFilterOutputTexture(render->device, size, "TKPatchCIFilter.outputTexture", error);
            if (!texture || !filterContext->render(opaque, texture, render->commandBuffer, bounds, &error))
                return;
            // Reached only when the render succeeded; after a failure the published image has no
            // texture from this frame.
            holder->image->setMetalTexture(texture);
        });
    }
    // Runs in each frame, also when no closure was added; the holder has no image at all when
    // there is no size.
    TKImageFilterPublish(m_imageOutputPort.get(), holder);
    return true;
}
