/*
 * Checks the panels of the image and XML importers: how typed text becomes a cache size, how the
 * size field follows the cache toggle, and whether settings made in the panels outlast a save. The
 * parsing is tested on a static function without a panel. The other tests click and type in real
 * panels and then read the patch, so they cover the path from control to setting. The last one
 * saves the composition, reads it into a second document and looks at the patches found there.
 */
#include "TKInspectorTestSupport.h"
#include "TKDocumentRoundTrip.h"

#include "Document/Document.h"
#include "Inspectors/TKPatchImageImporterInspectorView.h"
#include "Inspectors/TKPatchXMLImporterInspectorView.h"
#include "Patches/Data/TKPatchImageImporter.h"
#include "Patches/Data/TKPatchXMLImporter.h"
#include "TKComposition.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLineEdit>
#include <QTemporaryDir>

using namespace tkinspectortest;

namespace {

class ImporterInspectorsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ensureApplication();
        TKComposerCore::shared();
    }
};

// Returns the first match in the order of the subnodes, or null, so with several importers of one
// class only the first is reachable this way.
template <typename Patch>
std::shared_ptr<Patch> importerIn(const TKPatch& root)
{
    for (const TKPatchPtr& patch : root.subnodes())
        if (auto typed = std::dynamic_pointer_cast<Patch>(patch))
            return typed;
    return nullptr;
}

} // namespace

TEST_F(ImporterInspectorsTest, CacheSizeText)
{
    struct Case {
        const char* text;
        uint64_t size;
    };
    // A result of 0 stands for an empty text, a real zero and a rejected text alike. Spaces are
    // not trimmed, a leading plus is accepted, and a number one above UINT64_MAX gives 0 instead
    // of being held at the maximum.
    const Case cases[] = {
        {"", 0},
        {"123", 123},
        {"+42", 42},
        {"007", 7},
        {"a", 0},
        {"12a", 0},
        {" 12", 0},
        {"12 ", 0},
        {"-0", 0},
        {"-5", 0},
        {"18446744073709551615", UINT64_MAX},
        {"18446744073709551616", 0},
        {"١٢", 0}, // digits of another script
    };
    for (const Case& c : cases)
        EXPECT_EQ(TKPatchImageImporterInspectorView::cacheSizeOfText(QString::fromUtf8(c.text)), c.size) << c.text;
}

TEST_F(ImporterInspectorsTest, CacheSizeFieldFollowsUseCache)
{
    const auto importer = makePatch<TKPatchImageImporter>();
    // Set before the panel is made, so the field has to show 2048 from the start, even while it is
    // disabled.
    importer->setMaxCacheSize(2048);
    const auto view = inspectorFor<TKPatchImageImporterInspectorView>(importer);
    ASSERT_TRUE(view);
    ASSERT_TRUE(showActive(*view));
    EXPECT_FALSE(view->maxCacheSizeField()->isEnabled());
    EXPECT_EQ(view->maxCacheSizeField()->text(), QStringLiteral("2048"));

    view->useCacheToggle()->click();
    EXPECT_TRUE(importer->useCache());
    EXPECT_TRUE(view->maxCacheSizeField()->isEnabled());
    // An unreadable text is not ignored: it replaces the stored 2048 with 0. retype never presses
    // Return, so the size has to be stored from the typing alone.
    retype(*view->maxCacheSizeField(), QStringLiteral("x"));
    EXPECT_EQ(importer->maxCacheSize(), 0u);
    retype(*view->maxCacheSizeField(), QStringLiteral("4096"));
    EXPECT_EQ(importer->maxCacheSize(), 4096u);

    // A change made elsewhere reaches the panel.
    importer->setUseCache(false);
    // The panel catches up through the event loop, so its controls are read only after the pending
    // events ran.
    QCoreApplication::processEvents();
    EXPECT_FALSE(view->useCacheToggle()->isChecked());
    EXPECT_FALSE(view->maxCacheSizeField()->isEnabled());
}

TEST_F(ImporterInspectorsTest, SettingsMadeInThePanelsSurviveSavingAndReading)
{
    QTemporaryDir dir;
    const auto composition = TKComposition::make();
    const TKPatchPtr root = composition->rootPatch();
    const auto image = makePatch<TKPatchImageImporter>();
    const auto xml = makePatch<TKPatchXMLImporter>();
    const auto untouched = makePatch<TKPatchImageImporter>();
    // The order of adding matters: the checks after reading expect the edited importer before the
    // untouched one.
    for (const TKPatchPtr& patch : {TKPatchPtr(image), TKPatchPtr(xml), TKPatchPtr(untouched)})
        ASSERT_TRUE(root->addSubnode(patch));
    {
        const auto imageView = inspectorFor<TKPatchImageImporterInspectorView>(image);
        const auto xmlView = inspectorFor<TKPatchXMLImporterInspectorView>(xml);
        ASSERT_TRUE(imageView && xmlView);
        imageView->colorCorrectionToggle()->click();
        imageView->synchronousDownloadToggle()->click();
        // Has to come before the typing below, because the size field is disabled until the cache
        // is on.
        imageView->useCacheToggle()->click();
        retype(*imageView->maxCacheSizeField(), QStringLiteral("18446744073709551615"));
        xmlView->synchronousModeToggle()->click();
    }
    // In memory the full unsigned value is kept; the smaller number expected further down arises
    // only from saving and reading.
    ASSERT_EQ(image->maxCacheSize(), UINT64_MAX);

    Document reread;
    ASSERT_NO_FATAL_FAILURE(saveAndReadBack(composition, dir.filePath(QStringLiteral("importers.tkcomposition")), reread));
    const TKPatch& readRoot = *reread.composition()->rootPatch();
    std::vector<std::shared_ptr<TKPatchImageImporter>> images;
    for (const TKPatchPtr& patch : readRoot.subnodes())
        if (auto typed = std::dynamic_pointer_cast<TKPatchImageImporter>(patch))
            images.push_back(typed);
    // Asserted, not just expected, because both entries are indexed below.
    ASSERT_EQ(images.size(), 2u);
    EXPECT_TRUE(images[0]->colorCorrection());
    EXPECT_TRUE(images[0]->synchronousDownload());
    EXPECT_TRUE(images[0]->useCache());
    EXPECT_EQ(images[0]->maxCacheSize(), uint64_t(INT64_MAX)); // the largest the file holds
    // The second importer was never edited, so any setting found on here would have come from the
    // first one or from the reading.
    EXPECT_FALSE(images[1]->colorCorrection() || images[1]->synchronousDownload() || images[1]->useCache());
    EXPECT_EQ(images[1]->maxCacheSize(), 0u);
    const auto xmlRead = importerIn<TKPatchXMLImporter>(readRoot);
    ASSERT_TRUE(xmlRead);
    EXPECT_TRUE(xmlRead->synchronousMode());
}
