// Quartz Composer files whose shaders and kernels are hostile or large: the document opens at once
// while they compile on the compile queue, its import errors window fills in when they end, and
// what a file can make a kernel declare is bounded.
#include "Document/Document.h"

#include "App/DocumentController.h"
#include "App/TKAppTestSupport.h"
#include "Definitions/QCImporter.h"
#include "Document/ImportErrorView.h"
#include "QCFixtures.h"
#include "Support/TKCompileQueueHold.h"
#include "Support/TKPeakMemory.h"

#include "Patches/Script/TKCompileQueue.h"
#include "Patches/Script/TKPatchCIFilter.h"
#include "Patches/Script/TKPatchCIFilterSignature.h"
#include "Patches/Script/TKPatchMetalShader.h"
#include "TKComposition.h"
#include "TKLog.h"
#include "TKPatchRoot.h"

#include <QFile>
#include <QLabel>
#include <QTemporaryDir>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <chrono>

namespace {

using C = TKCompositionConstants;

// A kernel of about `bytes` bytes that compiles: a thousand statements, the rest comments (the
// device's own compile of as many statements as a megabyte holds takes long on the software
// driver, on the renderer's thread, and is not what this is about).
QString compileImportLargeKernel(qsizetype bytes)
{
    QString kernel = QStringLiteral("kernel vec4 large(sampler image)\n{\n  vec4 c = sample(image, samplerCoord(image));\n");
    const QString statement = QStringLiteral("  c = c * 0.999 + vec4(0.001);\n");
    const QString comment = QStringLiteral("  // the colour fades a little at each step, towards white\n");
    for (int i = 0; kernel.size() + comment.size() + 16 < bytes; ++i)
        kernel += i < 1000 ? statement : comment;
    return kernel + QStringLiteral("  return c;\n}\n");
}

// A kernel whose signature lists `parameters` vec4 parameters after its sampler.
QString compileImportWideKernel(int parameters)
{
    QString kernel = QStringLiteral("kernel vec4 wide(sampler image");
    for (int i = 0; i < parameters; ++i)
        kernel += QStringLiteral(", vec4 p%1").arg(i);
    return kernel + QStringLiteral(") { return sample(image, samplerCoord(image)); }\n");
}

// The shader's text of `#define A0 1.0`, then `#define Ai (Ai-1+Ai-1)` up to A26, used once.
QString compileImportMacroBomb()
{
    QString text = QStringLiteral("#define A0 1.0\n");
    for (int i = 1; i <= 26; ++i)
        text += QStringLiteral("#define A%1 (A%2+A%2)\n").arg(i).arg(i - 1);
    return text + QStringLiteral("layout(location = 0) out vec4 c;\nvoid main() { c = vec4(A26); }\n");
}

QString compileImportWrite(QTemporaryDir& dir, const QString& name, const TKDictionaryPtr& top)
{
    const QString path = dir.filePath(name);
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(qcfixtures::binary(top));
    file.close();
    return path;
}

QStringList compileImportShownErrors(const Document& document)
{
    const auto* view = document.importErrorsWindow ? document.importErrorsWindow->findChild<ImportErrorView*>() : nullptr;
    QStringList rows;
    if (!view)
        return rows;
    QTreeWidget* tree = view->tree();
    for (int i = 0; i < tree->topLevelItemCount(); ++i)
        for (int j = 0; j < tree->topLevelItem(i)->childCount(); ++j)
            rows << tree->topLevelItem(i)->child(j)->text(0);
    return rows;
}

class QCCompileImportTest : public testing::Test {
protected:
    void SetUp() override { tkapptest::resetSettings(); }
    QTemporaryDir dir;
    TKPrintCapture quiet;
};

} // namespace

// A file with a kernel of a megabyte and the shader macro bomb, opened while no compile can run:
// its windows show before any compile ends, and the import errors window opens with the bomb's
// refusal once the compiles run. The kernel then renders.
TEST_F(QCCompileImportTest, TheWindowShowsAtOnceAndTheReportFillsInWhenCompilesEnd)
{
    const TKDictionaryPtr top = qcfixtures::imageKernelComposition(compileImportLargeKernel(1000000));
    const TKDictionaryPtr bomb = qcfixtures::glslShaderComposition(
        QStringLiteral("layout(location = 0) in vec4 p;\nvoid main() { gl_Position = p; }\n"), compileImportMacroBomb());
    const TKArrayPtr nodes = top->value(C::TKCompositionRootPatchKey).dictionary()->value(C::TKCompositionPatchStateKey)
                                 .dictionary()->value(C::TKCompositionPatchNodesKey).array();
    for (const TKValue& shaderNode : *bomb->value(C::TKCompositionRootPatchKey).dictionary()->value(C::TKCompositionPatchStateKey)
                                          .dictionary()->value(C::TKCompositionPatchNodesKey).array())
        if (shaderNode.dictionary()->value(C::TKCompositionPatchClassKey).string() == QStringLiteral("QCGLSLShader"))
            nodes->push_back(shaderNode);
    const QString path = compileImportWrite(dir, QStringLiteral("Large.qtz"), top);

    tkapptest::ScopedRecordingPresenter presenter;
    DocumentController controller;
    auto hold = std::make_unique<tktest::CompileQueueHold>();
    const auto started = std::chrono::steady_clock::now();
    Document* document = controller.openDocument(path);
    ASSERT_TRUE(document);
    ASSERT_TRUE(tkapptest::processUntil([&] { return document->editorWindow() && document->editorWindow()->isVisible(); }));
    const auto shown = std::chrono::steady_clock::now() - started;
    // Far above the fraction of a second it takes: opening a megabyte kernel used to wait for its
    // compile, growing with the square of its size.
    EXPECT_LT(shown, std::chrono::seconds(30));
    const auto kernel = std::dynamic_pointer_cast<TKPatchCIFilter>(
        document->composition()->rootPatch()->subnodeForId(QStringLiteral("ImageKernel_1")));
    ASSERT_TRUE(kernel);
    EXPECT_FALSE(kernel->kernelCompiled()) << "the windows showed before the compile ran";
    EXPECT_EQ(kernel->inputVariables(), QStringList{QStringLiteral("image")});
    ASSERT_TRUE(document->qcImporter());
    EXPECT_FALSE(document->qcImporter()->compilesFinished());
    EXPECT_TRUE(compileImportShownErrors(*document).filter(QStringLiteral("does not compile")).isEmpty());

    hold->release();
    ASSERT_TRUE(tkapptest::processUntil(
        [&] { return !compileImportShownErrors(*document).filter(QStringLiteral("does not compile")).isEmpty(); },
        std::chrono::minutes(2)));
    const QStringList failures = compileImportShownErrors(*document).filter(QStringLiteral("does not compile"));
    ASSERT_EQ(failures.size(), 1) << failures.join(u'\n').toStdString();
    EXPECT_TRUE(failures.front().startsWith(
        QStringLiteral("- Metal Shader 'GLSLShader_1' does not compile: fragmentShader:19: error: macro expansion too large: ")))
        << failures.front().toStdString();
    const auto shader = std::dynamic_pointer_cast<TKPatchMetalShader>(
        document->composition()->rootPatch()->subnodeForId(QStringLiteral("GLSLShader_1")));
    ASSERT_TRUE(shader && shader->error());
    EXPECT_TRUE(shader->error()->contains(QStringLiteral("macro expansion too large"))) << shader->error()->toStdString();
    EXPECT_TRUE(kernel->compiledKernel()) << "the megabyte kernel compiles";
    ASSERT_TRUE(controller.closeDocument(document));
}

// The refusal is as quick when nothing holds the queue: the bomb is refused within a bound far
// above what the check takes (the compiler itself took minutes and gigabytes over it).
TEST_F(QCCompileImportTest, TheShaderMacroBombIsRefusedAtOpen)
{
    QCImporter importer;
    const auto started = std::chrono::steady_clock::now();
    const TKCompositionPtr composition = importer.convertData(qcfixtures::binary(qcfixtures::glslShaderComposition(
        QStringLiteral("layout(location = 0) in vec4 p;\nvoid main() { gl_Position = p; }\n"), compileImportMacroBomb())));
    ASSERT_TRUE(composition);
    ASSERT_TRUE(importer.waitForCompiles(std::chrono::minutes(2)));
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
    const QStringList reported = importer.errors()[TKImportErrorType::otherError];
    ASSERT_EQ(reported.size(), 1);
    // The bomb's line in the file's fragment program: A18's definition passes the bound.
    EXPECT_TRUE(reported.front().contains(QStringLiteral("fragmentShader:19: error: macro expansion too large: 'A18'")))
        << reported.front().toStdString();
}

// A kernel that lists 64,000 vector parameters gets no inputs, one import error, and the reading
// stays far from what a quarter of a million ports took.
TEST_F(QCCompileImportTest, AKernelOfManyParametersGetsNoInputs)
{
    const QByteArray file = qcfixtures::binary(qcfixtures::imageKernelComposition(compileImportWideKernel(64000)));
    QCImporter importer;
    TKCompositionPtr composition;
    const std::optional<int64_t> growth = tktest::peakMemoryGrowth([&] {
        composition = importer.convertData(file);
        EXPECT_TRUE(importer.waitForCompiles(std::chrono::minutes(2)));
    });
    ASSERT_TRUE(composition);
    if (growth) {
        EXPECT_LT(*growth, int64_t(400) << 20) << "peak grew by " << (*growth >> 20) << " MB";
    }
    const auto kernel = std::dynamic_pointer_cast<TKPatchCIFilter>(composition->rootPatch()->subnodeForId(QStringLiteral("ImageKernel_1")));
    ASSERT_TRUE(kernel);
    // None of its own: only the reader's stand-in for the stored connection to "image".
    EXPECT_TRUE(kernel->inputVariables().isEmpty());
    for (const TKPortPtr& port : kernel->inputPorts())
        EXPECT_EQ(port->portType(), C::TKPortTypeUnknown) << port->key().toStdString();
    ASSERT_TRUE(kernel->inputsRefusal());
    const QStringList reported = importer.errors()[TKImportErrorType::otherError];
    EXPECT_EQ(reported.filter(QStringLiteral("'ImageKernel_1': ") + *kernel->inputsRefusal()).size(), 1)
        << reported.join(u'\n').toStdString();
    // The kernel language refuses the text too, before the compiler sees it.
    const QStringList failures = reported.filter(QStringLiteral("'ImageKernel_1' does not compile: "));
    ASSERT_EQ(failures.size(), 1) << reported.join(u'\n').toStdString();
    EXPECT_TRUE(failures.front().contains(QStringLiteral("statement too long"))) << failures.front().toStdString();
}
