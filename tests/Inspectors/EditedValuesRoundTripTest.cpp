// Value patches edited through their panels inside a composition, saved and read again: every
// setting the panels made comes back, with the connections that the settings' ports carry.

#include "TKInspectorTestSupport.h"
#include "TKDocumentRoundTrip.h"

#include "Definitions/PatchDefinitionRegistry.h"
#include "Document/Document.h"
#include "Inspectors/PortTypeSelectorView.h"
#include "Inspectors/TKDemultiplexerInspectorView.h"
#include "Inspectors/TKIntegratorInspectorView.h"
#include "Inspectors/TKInterpolationInspectorView.h"
#include "Inspectors/TKLabeledIndexListView.h"
#include "Inspectors/TKMultiplexerInspectorView.h"
#include "Inspectors/TKPatchDateFormatterInspectorView.h"
#include "Inspectors/TKPatchNoiseInspectorView.h"
#include "Inspectors/TKPatchNoteInspectorView.h"
#include "Inspectors/TKPatchNumberFormatterInspectorView.h"
#include "Inspectors/TKPatchRandomInspectorView.h"
#include "Inspectors/TKPatchStringFormatInspectorView.h"
#include "Inspectors/TKSplitterInspectorView.h"
#include "Maker/ZRPicker.h"
#include "Maker/ZRTextField.h"
#include "Patches/Numeric/TKPatchTime.h"
#include "TKComposition.h"
#include "TKConnection.h"
#include "TKPatchRoot.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QCheckBox>
#include <QGridLayout>
#include <QPushButton>
#include <QSlider>
#include <QTemporaryDir>

using namespace tkinspectortest;
using C = TKCompositionConstants;

namespace {

// The key of the output feeding the input, or empty.
QString sourceKeyOf(TKPatch& patch, const QString& key)
{
    // Any of the three steps may find nothing: no such input, no connection, or no source port.
    // Each passes null on to the next, so a lost connection ends as an empty key that fails the
    // comparison with the expected one.
    const TKPortPtr port = patch.getPortForInputKey(key);
    const auto connection = port ? port->upstreamConnection() : nullptr;
    const TKPortPtr source = connection ? connection->sourcePort() : nullptr;
    return source ? source->key() : QString();
}

// The fixture keeps nothing between tests; it just ensures that an application object exists
// before any widget is built.
class EditedValuesRoundTripTest : public ::testing::Test {
protected:
    void SetUp() override { ensureApplication(); }
};

} // namespace

// Puts twelve patches into one root, edits eleven of them through their panels and uses the Time
// patch as a source for two connections. The panels are then destroyed, the composition is saved
// and read into a second document, and the checks run on the patches found there. The original
// patches stay alive, so values that the test does not choose itself can be compared with them.
TEST_F(EditedValuesRoundTripTest, SettingsMadeInThePanelsSurviveSavingAndReading)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const auto time = makePatch<TKPatchTime>();
    const auto integrator = makePatch<TKPatchIntegrator>();
    const auto interpolation = makePatch<TKPatchInterpolation>();
    const auto splitter = makePatch<TKPatchSplitter>();
    const auto multiplexer = makePatch<TKPatchMultiplexer>();
    const auto demultiplexer = makePatch<TKPatchDemultiplexer>();
    const auto printer = makePatch<TKPatchStringFormat>();
    const auto numberFormatter = makePatch<TKPatchNumberFormatter>();
    const auto dateFormatter = makePatch<TKPatchDateFormatter>();
    const auto note = makePatch<TKPatchNote>();
    const auto noise = makePatch<TKPatchNoise>();
    const auto random = makePatch<TKPatchRandom>();
    const auto composition = TKComposition::make();
    const TKPatchPtr root = composition->rootPatch();
    for (const TKPatchPtr& patch : std::vector<TKPatchPtr>{time, integrator, interpolation, splitter, multiplexer, demultiplexer, printer,
                                                           numberFormatter, dateFormatter, note, noise, random})
        ASSERT_TRUE(root->addSubnode(patch));

    {
        // Declared before the views, so they are destroyed first and leave the window before it
        // deletes its children. All of them are gone by the time the file is saved.
        QWidget window;
        auto* layout = new QGridLayout(&window);
        const auto integratorView = inspectorFor<TKIntegratorInspectorView>(integrator);
        const auto interpolationView = inspectorFor<TKInterpolationInspectorView>(interpolation);
        const auto splitterView = inspectorFor<TKSplitterInspectorView>(splitter);
        const auto multiplexerView = inspectorFor<TKMultiplexerInspectorView>(multiplexer);
        const auto demultiplexerView = inspectorFor<TKDemultiplexerInspectorView>(demultiplexer);
        const auto printerView = inspectorFor<TKPatchStringFormatInspectorView>(printer);
        const auto numberView = inspectorFor<TKPatchNumberFormatterInspectorView>(numberFormatter);
        const auto dateView = inspectorFor<TKPatchDateFormatterInspectorView>(dateFormatter);
        const auto noteView = inspectorFor<TKPatchNoteInspectorView>(note);
        const auto noiseView = inspectorFor<TKPatchNoiseInspectorView>(noise);
        const auto randomView = inspectorFor<TKPatchRandomInspectorView>(random);
        int cell = 0;
        for (QWidget* view : std::initializer_list<QWidget*>{integratorView.get(), interpolationView.get(), splitterView.get(),
                                                             multiplexerView.get(), demultiplexerView.get(), printerView.get(),
                                                             numberView.get(), dateView.get(), noteView.get(), noiseView.get(),
                                                             randomView.get()}) {
            ASSERT_NE(view, nullptr);
            // Four views to a row: cell 5, the sixth view, goes to row 1, column 1, and the eleven
            // views fill rows 0 to 2.
            layout->addWidget(view, cell / 4, cell % 4);
            ++cell;
        }
        ASSERT_TRUE(showActive(window));

        // The external time base is picked before connecting, because the time inputs joined below
        // go with that setting.
        pick(*integratorView->timeBasePicker(), QStringLiteral("external"));
        pick(*interpolationView->timeBasePicker(), QStringLiteral("external"));
        // The one Time output feeds both patches, so two connections from the same port have to
        // come back.
        ASSERT_TRUE(root->connect(outputPortOf(*time, TKPatchTime::TimeOutputPortKey),
                                  integrator->getPortForInputKey(TKPatchIntegrator::PatchTimeInputPortKey)));
        ASSERT_TRUE(root->connect(outputPortOf(*time, TKPatchTime::TimeOutputPortKey), interpolation->getPortForInputKey(QStringLiteral("Time"))));

        // The type goes first, since labeled indices are a mode of the Index type.
        pick(*splitterView->typeSelector()->picker(), QStringLiteral("Index"));
        pick(*splitterView->modePicker(), QStringLiteral("Labeled Indices"));
        // Adds three rows, which take the labels "Label 0", "Label 1" and "Label 2".
        for (int row = 0; row < 3; ++row)
            splitterView->addButton()->click();
        TKLabeledIndexListView& list = *splitterView->labeledIndexList();
        list.keyDown(TKLabeledIndexListView::kUpArrowKeyCode); // from the new last row to row 1
        // Return opens the label editor on the selected row, and the wait below makes sure it is
        // there before any key is typed.
        list.keyDown(TKLabeledIndexListView::kReturnKeyCode);
        ASSERT_TRUE(processUntil([&] { return list.labelEditor()->isVisible(); }));
        // Selecting everything makes the typed "-" replace the old label instead of joining it. No
        // Return follows, so the label has to reach the patch without one.
        list.labelEditor()->selectAll();
        QTest::keyClicks(list.labelEditor(), QStringLiteral("-"));

        pick(*multiplexerView->typeSelector()->picker(), QStringLiteral("Color"));
        pick(*multiplexerView->inputCountPicker(), QStringLiteral("5"));
        pick(*demultiplexerView->outputCountPicker(), QStringLiteral("4"));
        // The toggle starts on, so a single click turns the resetting off, as the check after this
        // block confirms.
        demultiplexerView->resetOutputsToggle()->click();
        // Three placeholders call for three string inputs, which is why "String 3" is looked for
        // after reading.
        retype(*printerView->formatField(), QStringLiteral("<%@|%@|%@>"));
        retype(*numberView->patternField(), QStringLiteral("0.00#"));

        // Date and time styles both go to Custom before the pattern is typed, as the pattern is
        // the custom style's own setting.
        pick(*dateView->dateStylePicker(), QStringLiteral("Custom"));
        pick(*dateView->timeStylePicker(), QStringLiteral("Custom"));
        retype(*dateView->patternField(), QStringLiteral("yyyy-MM-dd"));
        dateView->timeZoneToggle()->click();
        // Lets anything queued by the time zone toggle run before the zone picker is used.
        QCoreApplication::processEvents();
        pick(*dateView->timeZonePicker(), QStringLiteral("Asia/Tokyo"));

        noteView->swatch(6)->click();
        pick(*noiseView->dimensionsPicker(), QStringLiteral("3"));
        // The slider counts in thousandths: 125 is read back as a variability of 0.125.
        randomView->variabilitySlider()->setValue(125);
    }
    // Checked before saving, so that the true found after reading comes from the file being read
    // and not from a click that did nothing.
    ASSERT_FALSE(demultiplexer->resetOutputs());

    const QString path = dir.filePath(QStringLiteral("values.tkcomposition"));
    Document reread;
    ASSERT_NO_FATAL_FAILURE(saveAndReadBack(composition, path, reread));
    // A reference into the reread document's composition, so that document has to live through all
    // the checks below.
    const TKPatch& readRoot = *reread.composition()->rootPatch();

    const auto integratorRead = subnodeOf<TKPatchIntegrator>(readRoot);
    ASSERT_TRUE(integratorRead);
    // Picking "external" is kept as time base 1.
    EXPECT_EQ(integratorRead->timeBase(), 1);
    // The setting alone is not enough: the input must exist again and still be fed by the Time
    // patch's output.
    EXPECT_EQ(sourceKeyOf(*integratorRead, TKPatchIntegrator::PatchTimeInputPortKey), TKPatchTime::TimeOutputPortKey);
    const auto interpolationRead = subnodeOf<TKPatchInterpolation>(readRoot);
    ASSERT_TRUE(interpolationRead);
    EXPECT_EQ(interpolationRead->timeBase(), 1);
    EXPECT_EQ(sourceKeyOf(*interpolationRead, QStringLiteral("Time")), TKPatchTime::TimeOutputPortKey);

    const auto splitterRead = subnodeOf<TKPatchSplitter>(readRoot);
    ASSERT_TRUE(splitterRead);
    EXPECT_EQ(splitterRead->splitterType(), C::TKPortTypeIndex);
    EXPECT_EQ(splitterRead->indexSplitterSubType(), TKPatchSplitter::IndexSplitterSubType::labeled);
    EXPECT_EQ(splitterRead->inputIndexOptions(), (QStringList{"Label 0", "-", "Label 2"}));
    const std::vector<TKPatchSplitter::LabeledIndex> rows = splitterRead->labeledIndicesArray();
    ASSERT_EQ(rows.size(), 3u);
    // A row labelled "-" has no index, and the rows after it close the gap: "Label 2" is the third
    // row but has index 1, not 2.
    EXPECT_EQ(rows[1].index, std::nullopt);
    EXPECT_EQ(rows[2].index, 1);

    const auto multiplexerRead = subnodeOf<TKPatchMultiplexer>(readRoot);
    ASSERT_TRUE(multiplexerRead);
    EXPECT_EQ(multiplexerRead->multiplexerPortType(), C::TKPortTypeColor);
    EXPECT_EQ(multiplexerRead->inputCount(), 5);
    const auto demultiplexerRead = subnodeOf<TKPatchDemultiplexer>(readRoot);
    ASSERT_TRUE(demultiplexerRead);
    EXPECT_EQ(demultiplexerRead->outputCount(), 4);
    EXPECT_TRUE(demultiplexerRead->resetOutputs()) << "not saved: a file read back resets the outputs";

    const auto printerRead = subnodeOf<TKPatchStringFormat>(readRoot);
    ASSERT_TRUE(printerRead);
    EXPECT_EQ(printerRead->formatString(), QStringLiteral("<%@|%@|%@>"));
    // The highest numbered input shows that the ports were rebuilt from the saved format string.
    EXPECT_TRUE(printerRead->getPortForInputKey(QStringLiteral("String 3")));

    const auto numberRead = subnodeOf<TKPatchNumberFormatter>(readRoot);
    ASSERT_TRUE(numberRead);
    // A typed pattern goes with the format type none, so the pattern is not tied to one of the
    // other types.
    EXPECT_EQ(numberRead->numberFormatType(), TKPatchNumberFormatter::NumberFormatType::none);
    EXPECT_EQ(numberRead->formatString(), QStringLiteral("0.00#"));

    const auto dateRead = subnodeOf<TKPatchDateFormatter>(readRoot);
    ASSERT_TRUE(dateRead);
    EXPECT_EQ(dateRead->dateFormattingStyleType(), TKPatchDateFormatter::TKFormattingStyleType::Custom);
    EXPECT_EQ(dateRead->timeFormattingStyleType(), TKPatchDateFormatter::TKFormattingStyleType::Custom);
    EXPECT_EQ(dateRead->customFormattingStyleType(), QStringLiteral("yyyy-MM-dd"));
    EXPECT_TRUE(dateRead->timeZoneActivityFlag());
    EXPECT_EQ(dateRead->selectedTimeZone().identifier(), QStringLiteral("Asia/Tokyo"));

    const auto noteRead = subnodeOf<TKPatchNote>(readRoot);
    ASSERT_TRUE(noteRead);
    // A new panel is built on the reread patch, so the ring can only come from what was saved. The
    // temporary panel lives until the end of this expression, long enough to be asked.
    EXPECT_EQ(inspectorFor<TKPatchNoteInspectorView>(noteRead)->ringedSwatch(), 6u) << "the reopened note rings its swatch again";
    // Compared with the original patch, so the check holds whatever alpha the chosen swatch sets.
    EXPECT_EQ(noteRead->stateDictionary()->value(QStringLiteral("alphacomponent")).toDouble(),
              note->stateDictionary()->value(QStringLiteral("alphacomponent")).toDouble());

    const auto noiseRead = subnodeOf<TKPatchNoise>(readRoot);
    ASSERT_TRUE(noiseRead);
    EXPECT_EQ(noiseRead->numberOfDimensions(), TKPatchNoise::TKDimensionType::threeDimensional);
    // The test never chooses a seed, so the expected one has to come from the original patch.
    EXPECT_EQ(noiseRead->seedString(), noise->seedString());
    const auto randomRead = subnodeOf<TKPatchRandom>(readRoot);
    ASSERT_TRUE(randomRead);
    // Allows for the rounding of a value that was scaled from a slider position and passed through
    // a file.
    EXPECT_DOUBLE_EQ(randomRead->variability(), 0.125);
}
