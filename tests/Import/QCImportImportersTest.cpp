/*
 * Builds small compositions as dictionaries, converts each with a fresh QCImporter and inspects
 * the patch tree that comes back. A composition lists its nodes in an array and its one connection
 * in a dictionary, and the connection refers to the nodes by the names given to node(), so those
 * strings must match. After convertDictionary the patches are found again by their C++ class, and
 * the stored input values and both ends of the connection are compared with the port key constants
 * of those classes.
 */
#include "Definitions/QCImporter.h"
#include "QCFixtures.h"

#include "Patches/Data/TKPatchDirectoryScanner.h"
#include "Patches/Data/TKPatchImageImporter.h"
#include "Patches/Data/TKPatchMouse.h"
#include "Patches/Data/TKPatchStructureImporter.h"
#include "Patches/Data/TKPatchXMLImporter.h"
#include "TKComposition.h"
#include "TKCompositionConstants.h"
#include "TKConnection.h"
#include "TKPort.h"

#include <gtest/gtest.h>

using namespace qcfixtures;

namespace {

// Returns the first direct subnode that is a Patch or derives from it, and null when there is
// none, so callers must test the result. Patches nested deeper are not searched, and a second
// patch of the same class would go unnoticed, so keep to one node per class in these compositions.
template <typename Patch>
std::shared_ptr<Patch> subnodeOfClass(const TKPatch& root)
{
    for (const TKPatchPtr& patch : root.subnodes())
        if (auto typed = std::dynamic_pointer_cast<Patch>(patch))
            return typed;
    return nullptr;
}

} // namespace

// A composition with the three downloader classes: stored addresses land on Location, and a
// connection between two of them on the translated ports.
TEST(QCImportImporters, DownloadersBecomeImportersWithTheirValuesAndConnections)
{
    using C = TKCompositionConstants;
    // The third argument becomes the node's state. Stored input values sit in it under
    // "ivarInputPortStates", keyed by the Quartz Composer port name, here "inputURL".
    const TKDictionaryPtr image = node(QStringLiteral("ImageDownloader_1"), QStringLiteral("QCImageDownloader"),
                                       TKDictionary::make({{QStringLiteral("ivarInputPortStates"),
                                                            portStates({{QStringLiteral("inputURL"), QStringLiteral("http://127.0.0.1/a.png")}})}}));
    const TKDictionaryPtr xml = node(QStringLiteral("XMLDownloader_1"), QStringLiteral("QCXMLDownloader"),
                                     TKDictionary::make({{QStringLiteral("ivarInputPortStates"),
                                                          portStates({{QStringLiteral("inputURL"), QStringLiteral("feed.xml")}})}}));
    // The stored key is "JSON Location", with a blank and no "input" prefix, so the importer has
    // to translate it by this class's own record.
    const TKDictionaryPtr json = node(QStringLiteral("JSONImporter_1"), QStringLiteral("JSON/XML Importer"),
                                      TKDictionary::make({{QStringLiteral("ivarInputPortStates"),
                                                           portStates({{QStringLiteral("JSON Location"), QStringLiteral("data.json")}})}}));
    // The connection runs against the node order: its source, the XML node, stands after its
    // destination, the image node, in the array.
    const TKDictionaryPtr top = topDictionary(TKDictionary::make({
        {C::TKCompositionPatchNodesKey, std::make_shared<TKArray>(TKArray{image, xml, json})},
        {C::TKCompositionPatchConnectionsKey,
         TKDictionary::make({{QStringLiteral("connection_1"), connection(QStringLiteral("XMLDownloader_1"), QStringLiteral("outputSignal"),
                                                                         QStringLiteral("ImageDownloader_1"), QStringLiteral("inputSignal"))}})},
    }));

    QCImporter importer;
    const TKCompositionPtr composition = importer.convertDictionary(top);
    ASSERT_TRUE(composition);
    // The reference does not own the patch; the local composition keeps the tree alive for the
    // rest of the test.
    const TKPatch& root = *composition->rootPatch();
    const auto imageImporter = subnodeOfClass<TKPatchImageImporter>(root);
    const auto xmlImporter = subnodeOfClass<TKPatchXMLImporter>(root);
    const auto structureImporter = subnodeOfClass<TKPatchStructureImporter>(root);
    // The checks below dereference these three pointers, so the test has to stop here if one is
    // null.
    ASSERT_TRUE(imageImporter && xmlImporter && structureImporter);
    EXPECT_EQ(imageImporter->getValueForInputKey(TKPatchImageImporter::ImageLocationInputPortKey).toString(),
              QStringLiteral("http://127.0.0.1/a.png"));
    EXPECT_EQ(xmlImporter->getValueForInputKey(TKPatchXMLImporter::FileLocationInputPortKey).toString(), QStringLiteral("feed.xml"));
    EXPECT_EQ(structureImporter->getValueForInputKey(TKPatchStructureImporter::FileLocationInputPortKey).toString(),
              QStringLiteral("data.json"));

    // Stops the test on an empty list, because front() must not be called on one.
    ASSERT_EQ(root.connections().size(), 1u);
    const TKConnectionPtr link = root.connections().front();
    EXPECT_EQ(link->sourcePort()->key(), TKPatchXMLImporter::DoneSignalOutputPortKey);
    EXPECT_EQ(link->destinationPort()->key(), TKPatchImageImporter::UpdateSignalInputPortKey);
    // A port key identifies a port only within its patch, so the owner is compared by address as
    // well.
    EXPECT_EQ(link->destinationPort()->owner().get(), imageImporter.get());
}

// A mouse whose right button drives a directory scan: the stored path lands on Directory Location
// and the "outputButton2" connection on Right Button.
TEST(QCImportImporters, MouseButtonConnectionReachesTheDirectoryScanner)
{
    using C = TKCompositionConstants;
    // Here the stored value is a number, not a string, and has to come through as one.
    const TKDictionaryPtr mouse = node(QStringLiteral("Mouse_1"), QStringLiteral("QCMouse"),
                                       TKDictionary::make({{QStringLiteral("ivarInputPortStates"),
                                                            portStates({{QStringLiteral("inputScrollFactor"), 0.5}})}}));
    const TKDictionaryPtr scanner = node(QStringLiteral("DirectoryScanner_1"), QStringLiteral("QCDirectoryScanner"),
                                         TKDictionary::make({{QStringLiteral("ivarInputPortStates"),
                                                              portStates({{QStringLiteral("inputPath"), QStringLiteral("/srv/pictures")}})}}));
    const TKDictionaryPtr top = topDictionary(TKDictionary::make({
        {C::TKCompositionPatchNodesKey, std::make_shared<TKArray>(TKArray{mouse, scanner})},
        {C::TKCompositionPatchConnectionsKey,
         TKDictionary::make({{QStringLiteral("connection_1"), connection(QStringLiteral("Mouse_1"), QStringLiteral("outputButton2"),
                                                                         QStringLiteral("DirectoryScanner_1"), QStringLiteral("inputSignal"))}})},
    }));

    QCImporter importer;
    const TKCompositionPtr composition = importer.convertDictionary(top);
    ASSERT_TRUE(composition);
    const TKPatch& root = *composition->rootPatch();
    const auto mousePatch = subnodeOfClass<TKPatchMouse>(root);
    const auto scannerPatch = subnodeOfClass<TKPatchDirectoryScanner>(root);
    // Both pointers are dereferenced below, so a patch that was not converted ends the test here.
    ASSERT_TRUE(mousePatch && scannerPatch);
    EXPECT_DOUBLE_EQ(mousePatch->getValueForInputKey(TKPatchMouse::ScrollFactorInputPortKey).toDouble(), 0.5);
    EXPECT_EQ(scannerPatch->getValueForInputKey(TKPatchDirectoryScanner::DirectoryLocationInputPortKey).toString(),
              QStringLiteral("/srv/pictures"));

    ASSERT_EQ(root.connections().size(), 1u);
    const TKConnectionPtr link = root.connections().front();
    // "outputButton2" has to arrive at the right button's port. A translation to another of the
    // mouse's outputs would still make one connection, so the count alone would not show it.
    EXPECT_EQ(link->sourcePort()->key(), TKPatchMouse::RightButtonOutputPortKey);
    EXPECT_EQ(link->sourcePort()->owner().get(), mousePatch.get());
    EXPECT_EQ(link->destinationPort()->key(), TKPatchDirectoryScanner::UpdateScanSignalInputPortKey);
}
