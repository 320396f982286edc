// A composition with a mesh loader whose model is named relative to the composition: opening and
// saving it leaves the stored path as it was, so the composition still finds its model when its
// folder moves, and no home path ends up in a shared file.

#include "Document/Document.h"

#include "TKAppTestPatches.h"
#include "TKAppTestSupport.h"

#include "Patches/Render/TKPatchMeshLoader.h"
#include "TKComposition.h"
#include "TKCompositionConstants.h"
#include "TKPatchRoot.h"
#include "TKPropertyList.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using C = TKCompositionConstants;
using namespace tkapptest;

// Builds the XML of a composition whose root holds a single mesh loader, with meshPath put into
// the loader's state exactly as given. The result is empty if the property list cannot be written.
QByteArray compositionWithMeshPath(const QString& meshPath)
{
    const TKDictionaryPtr loader = TKDictionary::make({
        {C::TKCompositionPatchClassKey, TKPatchMeshLoader::patchTypeIdentifier()},
        {C::TKCompositionPatchNodeKeyKey, "mesh"},
        {C::TKCompositionPatchStateKey, TKDictionary::make({{TKPatchMeshLoader::MeshPathSettingsKey, meshPath}})},
    });
    // This is the nesting that storedMeshPath() walks back down: top dictionary, root patch, its
    // state, its array of nodes, and inside the first node another state with the path.
    const TKDictionaryPtr top = TKDictionary::make({
        {C::TKCompositionFileFrameworkVersion, "1.0"},
        {C::TKCompositionRootPatchKey, TKDictionary::make({
                                           {C::TKCompositionPatchClassKey, "teskComposer.patch.root"},
                                           {C::TKCompositionPatchNodeKeyKey, "root"},
                                           {C::TKCompositionPatchStateKey,
                                            TKDictionary::make({{C::TKCompositionPatchNodesKey, TKMakeArray({loader})}})},
                                       })},
    });
    return TKPropertyList::writeXML(TKValue(top)).value_or(QByteArray());
}

// The mesh path as the file stores it.
QString storedMeshPath(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // Decoding the file directly, without a Document, gives the text on disk and not a path that a
    // loader has resolved.
    const TKDictionaryPtr top = TKComposition::decodeTopDictionary(file.readAll());
    const TKValue root = top ? top->value(C::TKCompositionRootPatchKey) : TKValue();
    const TKDictionaryPtr state = root.dictionary() ? root.dictionary()->value(C::TKCompositionPatchStateKey).dictionary() : nullptr;
    // Each level becomes null when the one above it is absent, so a file of another shape ends in
    // an empty string and a failed comparison instead of a crash.
    const TKArrayPtr nodes = state ? state->value(C::TKCompositionPatchNodesKey).array() : nullptr;
    if (!nodes || nodes->empty())
        return {};
    const TKDictionaryPtr node = nodes->at(0).dictionary();
    const TKDictionaryPtr nodeState = node ? node->value(C::TKCompositionPatchStateKey).dictionary() : nullptr;
    return nodeState ? nodeState->value(TKPatchMeshLoader::MeshPathSettingsKey).string() : QString();
}

// Call this only after a successful read, because a document has no composition before that. The
// answer is null if the root is empty or its first patch is of another class.
std::shared_ptr<TKPatchMeshLoader> meshLoaderOf(const Document& document)
{
    const auto& nodes = document.composition()->rootPatch()->subnodes();
    return nodes.empty() ? nullptr : std::dynamic_pointer_cast<TKPatchMeshLoader>(nodes[0]);
}

} // namespace

TEST(DocumentMeshPath, RelativePathStaysRelativeThroughOpenAndSave)
{
    resetSettings();
    registerTestPatches();
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    ASSERT_TRUE(QDir(folder.path()).mkdir("models"));
    const QString model = folder.filePath("models/teapot.obj");
    {
        QFile file(model);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // One triangle: three vertices and a face naming them 1, 2 and 3, as OBJ indices start at
        // one. The file closes at the end of the block, so the bytes are on disk before a document
        // looks for the model.
        file.write("v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");
    }
    const QString path = folder.filePath("scene.tkcomposition");
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(compositionWithMeshPath("models/teapot.obj"));
    }

    // The second round reads what the first one saved, so a path rewritten by a save would show
    // when it is opened again.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        Document document;
        QString reason;
        ASSERT_TRUE(document.readFromFile(path, &reason)) << reason.toStdString();
        const auto loader = meshLoaderOf(document);
        ASSERT_TRUE(loader);
        // meshPath() must stay the stored text, while meshURL() is where that text leads from the
        // composition's folder.
        EXPECT_EQ(loader->meshPath(), "models/teapot.obj");
        ASSERT_TRUE(loader->meshURL());
        // Canonical paths are compared because a temporary folder may be reached through a
        // symbolic link, which gives one file two spellings.
        EXPECT_EQ(QFileInfo(loader->meshURL()->toLocalFile()).canonicalFilePath(), QFileInfo(model).canonicalFilePath());
        ASSERT_TRUE(document.saveToPath(path, Document::SaveOperation::save, &reason)) << reason.toStdString();
        EXPECT_EQ(storedMeshPath(path), "models/teapot.obj");
    }

    // The folder moved: the model is found next to the composition in its new place.
    QTemporaryDir other;
    // A name inside the second folder that does not exist yet, since the rename needs a free
    // target.
    const QString moved = other.filePath("moved");
    ASSERT_TRUE(QDir().rename(folder.path(), moved));
    Document document;
    ASSERT_TRUE(document.readFromFile(moved + "/scene.tkcomposition", nullptr));
    const auto loader = meshLoaderOf(document);
    ASSERT_TRUE(loader && loader->meshURL());
    EXPECT_EQ(QFileInfo(loader->meshURL()->toLocalFile()).canonicalFilePath(),
              QFileInfo(moved + "/models/teapot.obj").canonicalFilePath());
    // Puts the folder back where its QTemporaryDir will look for it when it cleans up.
    ASSERT_TRUE(QDir().rename(moved, folder.path()));
}
