// An edit of the text of a script, shader or kernel patch: ports that come back during the edit
// come back with their connections, and what is still gone when it ends is one undo step that puts
// the text and the connections back.

#include "TKEditorTestSupport.h"

#include "Editor/TextEditUndo.h"
#include "Patches/Numeric/TKPatchTime.h"
#include "Patches/Script/TKCompileQueue.h"
#include "Patches/Script/TKPatchCIFilter.h"
#include "Patches/Script/TKPatchLUA.h"
#include "Patches/Script/TKPatchMetalShader.h"
#include "TKConnection.h"
#include "TKNativeImporter.h"

#include <gtest/gtest.h>

#include <functional>

using namespace tkeditortest;

namespace {

QString shaderDeclaring(const QString& name)
{
    return QStringLiteral("#pragma function vertex v\n"
                          "layout(location = 0) in vec4 position;\n"
                          "void main() { gl_Position = position; }\n"
                          "#pragma function fragment f\n"
                          "layout(location = 0) out vec4 c;\n"
                          "TK_FRAGMENT_BUFFER(0) readonly buffer B { float %1; };\n"
                          "void main() { c = vec4(1.0); }\n")
        .arg(name);
}

struct TextEditRow {
    const char* name;
    // A patch with the text, whose input "amount" the test feeds.
    std::function<TKPatchPtr(const QString& text)> make;
    QString text;
    QString edited; // without the input "amount"
};

std::vector<TextEditRow> textEditRows()
{
    return {
        {"script",
         [](const QString& text) {
             auto lua = std::make_shared<TKPatchLUA>();
             lua->setLuaScriptString(text);
             return lua;
         },
         QStringLiteral("inamount = TK_NUMBER\nfunction main() end"), QStringLiteral("inamoun = TK_NUMBER\nfunction main() end")},
        {"shader",
         [](const QString& text) {
             auto shader = std::make_shared<TKPatchMetalShader>();
             TKNativeImporter importer;
             shader->setUp(TKDictionary::make({{TKPatchMetalShader::MetalShaderSettingsKey, text}}), importer);
             EXPECT_TRUE(TKCompileQueue::waitUntilIdle(std::chrono::minutes(2)));
             return shader;
         },
         shaderDeclaring(QStringLiteral("amount")), shaderDeclaring(QStringLiteral("amoun"))},
        {"kernel",
         [](const QString& text) {
             auto kernel = std::make_shared<TKPatchCIFilter>();
             kernel->setKernelString(text);
             return kernel;
         },
         QStringLiteral("kernel vec4 k(sampler src, float amount)"), QStringLiteral("kernel vec4 k(sampler src, float amoun)")},
    };
}

class TextEditUndoTest : public EditorControllerFixture {
protected:
    // The patch of the row in the root, its "amount" fed by a Time patch.
    TKPatchPtr wire(const TextEditRow& row)
    {
        const TKPatchPtr patch = row.make(row.text);
        const auto time = std::make_shared<TKPatchTime>();
        time->generatePorts();
        patch->generatePorts();
        EXPECT_TRUE(root()->addSubnode(time) && root()->addSubnode(patch));
        const auto amount = patch->inputPortsByKey().find(QStringLiteral("amount"));
        if (amount == patch->inputPortsByKey().end()) {
            ADD_FAILURE() << "no input amount";
            return patch;
        }
        connectionId = root()->connect(time->outputPortsByKey().at(TKPatchTime::TimeOutputPortKey), amount->second)->id();
        return patch;
    }
    // The id of the connection that feeds "amount", or none.
    std::optional<QString> feedOfAmount(const TKPatch& patch) const
    {
        for (const TKConnectionPtr& c : root()->connections()) {
            if (c->destinationPort()->owner().get() == &patch && c->destinationPort()->key() == QStringLiteral("amount"))
                return c->id();
        }
        return std::nullopt;
    }
    // Sets the text as the editor does and waits for its ports.
    static bool setText(TKPatch& patch, const QString& text)
    {
        setPortTextOfPatch(patch, text);
        return processUntil([&] { return !portTextPending(patch); }, std::chrono::minutes(2));
    }

    QString connectionId;
};

} // namespace

TEST_F(TextEditUndoTest, APortBackBeforeTheEndKeepsItsConnectionAndLeavesNoStep)
{
    for (const TextEditRow& row : textEditRows()) {
        SCOPED_TRACE(row.name);
        const TKPatchPtr patch = wire(row);
        const size_t steps = undoManager->undoStepCount();
        TextEditUndo::begin(patch);
        ASSERT_TRUE(setText(*patch, row.edited));
        EXPECT_EQ(feedOfAmount(*patch), std::nullopt) << "the port went with its connection";
        ASSERT_TRUE(setText(*patch, row.text));
        EXPECT_EQ(feedOfAmount(*patch), connectionId);
        TextEditUndo::end(*patch);
        ASSERT_TRUE(processUntil([&] { return !TextEditUndo::isEditing(*patch); }));
        endTurn();
        EXPECT_EQ(undoManager->undoStepCount(), steps);
    }
}

TEST_F(TextEditUndoTest, APortGoneAtTheEndIsOneUndoFromComingBack)
{
    for (const TextEditRow& row : textEditRows()) {
        SCOPED_TRACE(row.name);
        const TKPatchPtr patch = wire(row);
        const size_t steps = undoManager->undoStepCount();
        TextEditUndo::begin(patch);
        setPortTextOfPatch(*patch, row.edited);
        // Ended while its ports are still to come: the step waits for them.
        TextEditUndo::end(*patch);
        ASSERT_TRUE(processUntil([&] { return !TextEditUndo::isEditing(*patch); }, std::chrono::minutes(2)));
        endTurn();
        ASSERT_EQ(undoManager->undoStepCount(), steps + 1);
        EXPECT_EQ(feedOfAmount(*patch), std::nullopt);
        EXPECT_TRUE(undoManager->undoMenuItemTitle().startsWith(QStringLiteral("Undo Edit "))) << undoManager->undoMenuItemTitle().toStdString();

        for (int round = 0; round < 2; ++round) {
            SCOPED_TRACE(round);
            ASSERT_TRUE(undoManager->undo());
            ASSERT_TRUE(processUntil([&] { return !portTextPending(*patch); }, std::chrono::minutes(2)));
            EXPECT_EQ(portTextOfPatch(*patch), row.text);
            EXPECT_EQ(feedOfAmount(*patch), connectionId);
            ASSERT_TRUE(undoManager->redo());
            ASSERT_TRUE(processUntil([&] { return !portTextPending(*patch); }, std::chrono::minutes(2)));
            EXPECT_EQ(portTextOfPatch(*patch), row.edited);
            EXPECT_EQ(feedOfAmount(*patch), std::nullopt);
        }
        // A patch gone since: the step does nothing.
        ASSERT_TRUE(root()->deleteSubnode(patch));
        EXPECT_TRUE(undoManager->undo());
    }
}
