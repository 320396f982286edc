// A Quartz Composer timeline whose second output drives a sprite imports as our Timeline patch
// with its curves, its outputs "Output 1" and "Output 2", and that connection.

#include "Definitions/QCImporter.h"
#include "QCFixtures.h"

#include "Patches/Timeline/TKPatchTimeline.h"
#include "Patches/Timeline/Timeline.h"
#include "TKComposition.h"
#include "TKCompositionConstants.h"
#include "TKConnection.h"
#include "TKLog.h"
#include "TKPortNumber.h"

#include <QFile>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

using namespace qcfixtures;

namespace {

using C = TKCompositionConstants;

// One curve record with a key frame at (time, value), controls on the anchor.
TKValue qcTimelineCurve(const QString& name, double time, double value)
{
    // The key frame and both of its controls share this time and value shape. The controls stay at
    // (0, 0) whatever key frame is passed in.
    const auto point = [](double t, double v) { return TKDictionary::make({{QStringLiteral("time"), t}, {QStringLiteral("value"), v}}); };
    const auto keyFrames = std::make_shared<TKArray>(TKArray{TKValue(TKDictionary::make({
        {QStringLiteral("kf"), point(time, value)},
        {QStringLiteral("lc"), point(0, 0)},
        {QStringLiteral("rc"), point(0, 0)},
    }))});
    return TKValue(TKDictionary::make({{QStringLiteral("identifier"), name}, {QStringLiteral("keyFrames"), keyFrames}}));
}

// Builds a timeline of two curves and a sprite, writes the composition to a temporary file and
// converts it by URL. Two curves are the fewest that can tell the second output from the first.
// The checks then follow the connection from the imported root back to the port published as
// "Output 2".
TEST(QCTimelineImport, TheSecondOutputKeepsItsConnection)
{
    // The curve list sits one level down under a repeated key: the outer timeLines is a dictionary
    // whose own timeLines is the array. Its order sets the output numbers, so "Fall", at index 1,
    // belongs to "Output 2".
    const TKDictionaryPtr state = TKDictionary::make({
        {QStringLiteral("timebase"), 0},
        {QStringLiteral("timeLines"),
         TKDictionary::make({{QStringLiteral("timeLines"),
                              std::make_shared<TKArray>(TKArray{qcTimelineCurve(QStringLiteral("Rise"), 0, 0.25),
                                                                qcTimelineCurve(QStringLiteral("Fall"), 0, 0.75)})}})},
    });
    // The connection finds its ends by node identifier, so "TimeLine_1" and "Sprite_1" must match
    // the nodes above it. Its port names are the Quartz Composer ones: output_2 has to become
    // "Output 2" and inputX "X Position".
    const TKDictionaryPtr top = topDictionary(TKDictionary::make({
        {C::TKCompositionPatchNodesKey,
         TKValue(std::make_shared<TKArray>(TKArray{TKValue(node(QStringLiteral("TimeLine_1"), QStringLiteral("QCTimeLine"), state)),
                                                   TKValue(node(QStringLiteral("Sprite_1"), QStringLiteral("QCSprite"), TKDictionary::make()))}))},
        {C::TKCompositionPatchConnectionsKey,
         TKDictionary::make({{QStringLiteral("connection_1"),
                              connection(QStringLiteral("TimeLine_1"), QStringLiteral("output_2"), QStringLiteral("Sprite_1"), QStringLiteral("inputX"))}})},
    }));
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("Curves.qtz"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(binary(top));
    // Closing flushes QFile's buffer, without which the importer could read an incomplete file.
    file.close();

    QCImporter importer;
    // The capture is in place before the conversion, so the last check sees what the importer
    // prints.
    TKPrintCapture printed;
    const TKCompositionPtr composition = importer.convertUrl(QUrl::fromLocalFile(path));
    ASSERT_TRUE(composition);
    const auto timeline = std::dynamic_pointer_cast<TKPatchTimeline>(composition->rootPatch()->subnodeForId(QStringLiteral("TimeLine_1")));
    ASSERT_TRUE(timeline);
    // Fatal, because the next line reads the entry at index 1.
    ASSERT_EQ(timeline->timelinesTestStore()->timelinesCount(), 2);
    EXPECT_EQ(timeline->timelinesTestStore()->timelineAt(1)->outputPortDisplayName(), QStringLiteral("Fall"));
    // The count comes first because at() throws on a missing key; a null pointer gives an ordinary
    // assertion failure instead.
    const TKPortPtr second = timeline->outputPortsByKey().count(QStringLiteral("Output 2")) ? timeline->outputPortsByKey().at(QStringLiteral("Output 2")) : nullptr;
    ASSERT_TRUE(second);
    EXPECT_TRUE(std::dynamic_pointer_cast<TKPortNumber>(second));
    ASSERT_EQ(composition->rootPatch()->connections().size(), 1u);
    const TKConnectionPtr joined = composition->rootPatch()->connections().front();
    // This compares pointers: the connection must hold the very port that the patch publishes, not
    // another one with the same key.
    EXPECT_EQ(joined->sourcePort(), second);
    EXPECT_EQ(joined->destinationPort()->key(), QStringLiteral("X Position"));
    // A printed line that names output_2 would mean the importer had something to report about
    // that port. The captured lines go into the failure message.
    EXPECT_FALSE(printed.lines().join(QLatin1Char('\n')).contains(QStringLiteral("output_2"))) << printed.lines().join(QLatin1Char('\n')).toStdString();
}

} // namespace
