// The Image Histogram panel: its segmented picker clicked as a user does, what it writes and what
// the settings writer saves; a histogram set to None saved and read back.

#include "TKInspectorTestSupport.h"

#include "Inspectors/TKPatchImageHistogramInspectorView.h"
#include "Patches/Image/TKPatchImageHistogram.h"
#include "TKDocumentRoundTrip.h"

#include <QAbstractButton>
#include <QLabel>
#include <QTemporaryDir>

using namespace tkinspectortest;

namespace {

using HistogramNormalization = TKPatchImageHistogram::TKNormalizationType;

// Clicks the two segments of the histogram panel and checks that patch, binding, picker and saved
// text agree after each click. A click writes to the patch, and savedNormalization() then reads
// what the state dictionary would save. The first test also sets the type on the patch itself and
// waits for the picker to follow. The second puts the patch in a composition, drops the panel and
// takes the setting through a file and back.
class TKPatchImageHistogramInspectorTest : public ::testing::Test {
protected:
    void SetUp() override { ensureApplication(); }
};

// Gives the setting as it would be saved, so a test can compare the text as well as the enum.
QString savedNormalization(const TKPatchImageHistogram& patch)
{
    return patch.stateDictionary()->value(QStringLiteral("normalizationType")).toString();
}

} // namespace

TEST_F(TKPatchImageHistogramInspectorTest, SegmentsWriteTheSetting)
{
    const auto patch = makePatch<TKPatchImageHistogram>();
    const auto view = inspectorFor<TKPatchImageHistogramInspectorView>(patch);
    ASSERT_TRUE(view);
    ASSERT_TRUE(showActive(*view));
    // The size is asserted before front() is used, which must not be called on an empty list.
    const auto labels = view->findChildren<QLabel*>();
    ASSERT_EQ(labels.size(), 1);
    EXPECT_EQ(labels.front()->text(), "Normalization Type");
    QAbstractButton* normalized = view->normalizationTypeSegment(HistogramNormalization::normalized);
    QAbstractButton* none = view->normalizationTypeSegment(HistogramNormalization::none);
    ASSERT_TRUE(normalized && none);
    EXPECT_EQ(normalized->text(), "Normalized");
    EXPECT_EQ(none->text(), "None");
    EXPECT_TRUE(normalized->isChecked());
    EXPECT_FALSE(none->isChecked());
    EXPECT_EQ(savedNormalization(*patch), "Normalized");

    // None is clicked twice in a row: a second click on the checked segment has to leave it
    // checked and not toggle it off.
    const struct {
        QAbstractButton* segment;
        HistogramNormalization type;
        const char* saved;
    } clicks[] = {
        {none, HistogramNormalization::none, "None"},
        {none, HistogramNormalization::none, "None"},
        {normalized, HistogramNormalization::normalized, "Normalized"},
        {none, HistogramNormalization::none, "None"},
    };
    for (const auto& click : clicks) {
        QTest::mouseClick(click.segment, Qt::LeftButton);
        // Lets queued refreshes run first, so the checks below would also notice one that undid
        // the click.
        QCoreApplication::processEvents();
        EXPECT_EQ(patch->normalizationType(), click.type);
        EXPECT_EQ(view->normalizationTypeBinding(), click.type);
        EXPECT_TRUE(click.segment->isChecked());
        EXPECT_EQ(savedNormalization(*patch), click.saved);
    }
    // A change made elsewhere shows in the picker.
    patch->setNormalizationType(HistogramNormalization::normalized);
    ASSERT_TRUE(processUntil([&] { return normalized->isChecked() && !none->isChecked(); }));
}

TEST_F(TKPatchImageHistogramInspectorTest, NoneIsSavedAndReadBack)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const auto patch = makePatch<TKPatchImageHistogram>();
    const auto composition = TKComposition::make();
    ASSERT_TRUE(composition->rootPatch()->addSubnode(patch));
    {
        // The panel lives in this block alone, so it is gone before the save and the setting has
        // to come from the patch.
        const auto view = inspectorFor<TKPatchImageHistogramInspectorView>(patch);
        ASSERT_TRUE(view);
        ASSERT_TRUE(showActive(*view));
        QTest::mouseClick(view->normalizationTypeSegment(HistogramNormalization::none), Qt::LeftButton);
    }
    ASSERT_EQ(patch->normalizationType(), HistogramNormalization::none);
    const QString path = dir.filePath(QStringLiteral("histogram.tkcomposition"));
    Document reread;
    ASSERT_NO_FATAL_FAILURE(saveAndReadBack(composition, path, reread));
    const auto read = subnodeOf<TKPatchImageHistogram>(*reread.composition()->rootPatch());
    ASSERT_TRUE(read);
    // A new patch starts as Normalized, so None here can't be a default that filled in for a lost
    // setting.
    EXPECT_EQ(read->normalizationType(), HistogramNormalization::none);
}
