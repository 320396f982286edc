/*
 * Tests a place-finding patch in three layers: against a fake service that the test answers by
 * hand, against the offline gazetteer and offline search alone, and with the patch and the offline
 * search together. In the hand-driven tests an input is set, an execution sends a completion
 * request, the first title of its answer starts a search, and the next execution puts the outcome
 * on the output ports. The order of setting, executing and answering is therefore what these tests
 * vary. The fake service of a test outlives the patches that the table tests create one after
 * another, so its request lists keep growing.
 */
#include "Maps/GeoNamesCities.h"
#include "Maps/OfflineGazetteer.h"
#include "Maps/OfflinePlaceSearch.h"
#include "Patches/Data/TKPatchFindLocation.h"
#include "TKComposerCore.h"
#include "TKPatchManager.h"
#include "TKPlaceSearchTestSupport.h"

#include <QElapsedTimer>
#include <QThread>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using FindP = TKPatchFindLocation;
using tkplacesearchtest::FakePlaceSearchService;
using tkplacesearchtest::ScopedPlaceSearchService;

// A snapshot of the output ports after an execution. The member order matters, since outputs() and
// the expected values of the tables fill it by position.
struct FindLocationOutputs {
    QString name;
    // All three are in degrees, the radius too: a place of 2000 m has a radius of about 0.018
    // here.
    double latitude, longitude, radius;
    bool done;
    QString error;
};

class TKPatchFindLocationTest : public testing::Test {
protected:
    // gtest runs this before each test, and the table tests call it again for every row to get a
    // patch with default inputs and no past. Only the patch is replaced; the service, its request
    // counts and the time run on.
    void SetUp() override
    {
        TKComposerCore::shared();
        const TKPatchClass* cls = TKPatchManager::shared().nodeClass(FindP::patchTypeIdentifier());
        ASSERT_NE(cls, nullptr);
        patch = cls->create();
        ASSERT_TRUE(patch);
        // The tests set and read values by port key, so the ports are generated before anything
        // else is done with the patch.
        patch->generatePorts();
    }

    // Runs one execution and returns what it left on the outputs. Answers given to the service
    // since the last call show up here.
    FindLocationOutputs frame()
    {
        // Each execution gets a later time than the one before, also when a table test has moved
        // on to a new patch.
        time += 1.0;
        EXPECT_TRUE(patch->execute(time, 0, TKDictionary::make()));
        return outputs();
    }
    FindLocationOutputs outputs() const
    {
        // The list below is evaluated and assigned in the order of the struct's members, so a port
        // moved here has to move there too.
        const auto number = [&](const QString& key) { return patch->getValueForOutputKey(key).toDouble(); };
        return {patch->getValueForOutputKey(FindP::NameOutputPortKey).toString(), number(FindP::LatitudeOutputPortKey),
                number(FindP::LongitudeOutputPortKey), number(FindP::RadiusOutputPortKey),
                patch->getValueForOutputKey(FindP::DoneSignalOutputPortKey).toBool(),
                patch->getValueForOutputKey(FindP::ErrorOutputPortKey).toString()};
    }
    // Only stores the text. The request for it is sent by the next frame(), so several inputs can
    // be changed first and still lead to one search.
    void setLocation(const QString& text) { patch->setValueForInputKey(TKValue(text), FindP::LocationInputPortKey); }

    // A whole successful search for Munich: its frames and both answers.
    void findMunich()
    {
        // On a fresh patch this equals the default text, so the execution below sends the patch's
        // first request.
        setLocation(QStringLiteral("Munich"));
        frame();
        // The newest request is the last in the list; earlier rows of a table have left theirs
        // before it.
        service->answerCompletion(service->completionCount() - 1, {QStringLiteral("Munich")});
        // The search request is already there without another execution, because the completer's
        // answer starts the second stage directly.
        service->answerSearch(service->searchCount() - 1, {munich});
        const FindLocationOutputs out = frame();
        // A failing ASSERT leaves only this helper, not the test that called it.
        ASSERT_TRUE(out.done);
        ASSERT_EQ(out.name, QStringLiteral("Munich"));
        // Lowers the pulse, so that a Done Signal seen later can only come from the caller's next
        // search.
        frame();
    }

    // Members are built in this order and destroyed in reverse: the service exists before it is
    // installed through scoped, and the patch goes while the service is still installed.
    const std::shared_ptr<FakePlaceSearchService> service = std::make_shared<FakePlaceSearchService>();
    ScopedPlaceSearchService scoped{service};
    const maps::Place munich{QStringLiteral("Munich"), {48.14, 11.58}, 2000.0};
    TKPatchPtr patch;
    double time = 0;
};

TEST_F(TKPatchFindLocationTest, ClassAndPorts)
{
    EXPECT_EQ(patch->patchClass().localizedName, "Find Location");
    EXPECT_EQ(patch->executionMode(), TKPlugInExecutionMode::kTKPlugInExecutionModeProvider);
    EXPECT_EQ(patch->timeMode(), TKPlugInTimeMode::kTKPlugInTimeModeIdle);
    // This default is why tests that set no Location still see a search for Munich.
    EXPECT_EQ(patch->getValueForInputKey(FindP::LocationInputPortKey).toString(), QStringLiteral("Munich"));
    // The region inputs clamp.
    patch->setValueForInputKey(TKValue(400.0), FindP::LongitudeSpanInputPortKey);
    // Values beyond the range are pulled to its nearest end and read back that way: 400 becomes
    // 360, and -5 below becomes 0.
    EXPECT_DOUBLE_EQ(patch->getValueForInputKey(FindP::LongitudeSpanInputPortKey).toDouble(), 360.0);
    patch->setValueForInputKey(TKValue(-5.0), FindP::LatitudeSpanInputPortKey);
    EXPECT_DOUBLE_EQ(patch->getValueForInputKey(FindP::LatitudeSpanInputPortKey).toDouble(), 0.0);
}

// A new patch searches its default text at once; the answer pulses Done Signal for one execution.
TEST_F(TKPatchFindLocationTest, FoundPlacePulsesOnce)
{
    frame();
    // No input was set, yet one execution was enough to send a request.
    ASSERT_EQ(service->completionCount(), 1u);
    EXPECT_EQ(service->completion(0).fragment, QStringLiteral("Munich"));
    // The completer's first title is what the second stage looks up.
    service->answerCompletion(0, {QStringLiteral("München, Bayern"), QStringLiteral("Munich, ND")});
    ASSERT_EQ(service->searchCount(), 1u);
    EXPECT_EQ(service->search(0).query, QStringLiteral("München, Bayern"));
    // The search is under way but unanswered, so an execution in between must not pulse.
    EXPECT_FALSE(frame().done);

    // Of several places the first one is published; "Other" must not appear on any output.
    service->answerSearch(0, {munich, maps::Place{QStringLiteral("Other"), {1, 1}, 1.0}});
    FindLocationOutputs out = frame();
    EXPECT_TRUE(out.done);
    EXPECT_EQ(out.name, QStringLiteral("Munich"));
    EXPECT_NEAR(out.latitude, 48.14, 1e-12);
    EXPECT_NEAR(out.longitude, 11.58, 1e-12);
    // The service gives metres and the port shows degrees, at 111139 m to the degree: 2000 m gives
    // about 0.0180.
    EXPECT_NEAR(out.radius, 2000.0 / 111139.0, 1e-12);
    EXPECT_EQ(out.error, QString());
    out = frame();
    // Only the pulse falls. The place stays on the outputs until an input changes.
    EXPECT_FALSE(out.done);
    EXPECT_EQ(out.name, QStringLiteral("Munich"));
    EXPECT_FALSE(frame().done);
    // No further searches without a change.
    EXPECT_EQ(service->completionCount(), 1u);
}

// The outcomes of the two stages, each after a change of the Location to "Elsewhere", on a fresh
// patch or after Munich was found.
TEST_F(TKPatchFindLocationTest, StateRulesTable)
{
    // One row is one run through both stages. The trailing member has a default, so rows without a
    // region can leave it out.
    struct Case {
        const char* what;
        bool afterMunich;
        std::vector<QString> titles;          // the completer's answer...
        std::optional<QString> completerError; // ...or its failure
        // False for the rows that end in the first stage, where no search request exists that
        // could be answered.
        bool searchAnswers;                   // the second stage answers:
        std::vector<maps::Place> places;
        std::optional<QString> searchError;
        // The outputs of the first execution after the answers, not of the one that starts the
        // search.
        FindLocationOutputs expected;
        bool inRegion = false; // a centre is given
    };
    const QString noPlace = QStringLiteral("No place found for Elsewhere");
    const QString noPlaceInRegion = QStringLiteral("No place found for Elsewhere in the region searched");
    const maps::Place berlin{QStringLiteral("Berlin"), {52.5, 13.37}, 1000.0};
    // Neither name nor radius is known: the name is published as an empty text and the radius as
    // 0, and it still counts as found.
    const maps::Place bare{std::nullopt, {1, 2}, std::nullopt};
    // The two stages fail differently. When the completer fails or suggests nothing, Done Signal
    // pulses with the error and the last place found comes back, or empty values if there was
    // none. When the search fails or finds nothing, the error is shown without a pulse and the
    // outputs stay cleared.
    const Case cases[] = {
        {"a place: 1000 m is 0.0089977 degrees", false, {"Berlin"}, {}, true, {berlin}, {},
         {"Berlin", 52.5, 13.37, 0.0089977, true, ""}},
        {"a place without name or circular region", false, {"X"}, {}, true, {bare}, {}, {"", 1, 2, 0, true, ""}},
        {"no suggestion on a fresh patch", false, {}, {}, false, {}, {}, {"", 0, 0, 0, true, noPlace}},
        {"no suggestion re-publishes the last place", true, {}, {}, false, {}, {}, {"Munich", 48.14, 11.58, 2000.0 / 111139.0, true, noPlace}},
        {"the completer fails", true, {}, QStringLiteral("offline"), false, {}, {}, {"Munich", 48.14, 11.58, 2000.0 / 111139.0, true, "offline"}},
        {"the search fails: its error, no pulse", true, {"Elsewhere"}, {}, true, {}, QStringLiteral("unreachable"), {"", 0, 0, 0, false, "unreachable"}},
        {"the search finds nothing: an error, no pulse", true, {"Elsewhere"}, {}, true, {}, {}, {"", 0, 0, 0, false, noPlace}},
        {"nothing in the region: an error naming it, no pulse", true, {"Elsewhere"}, {}, true, {}, {},
         {"", 0, 0, 0, false, noPlaceInRegion}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Dropping the previous row's patch keeps its last place from being re-published in this
        // row.
        SetUp();
        if (c.afterMunich)
            findMunich();
        // A latitude of 10 is enough to make a region, and 0 leaves the search without one. It is
        // set before the execution, together with the Location, so both changes go into the same
        // search.
        patch->setValueForInputKey(TKValue(c.inRegion ? 10.0 : 0.0), FindP::CenterLatitudeInputPortKey);
        setLocation(QStringLiteral("Elsewhere"));
        FindLocationOutputs out = frame();
        // The change clears the result outputs at once.
        EXPECT_EQ(out.name, QString());
        EXPECT_EQ(out.latitude, 0.0);
        EXPECT_EQ(out.error, QString());
        // Computed anew for each row, as findMunich() and the earlier rows have added requests of
        // their own.
        const size_t completion = service->completionCount() - 1;
        EXPECT_EQ(service->completion(completion).fragment, QStringLiteral("Elsewhere"));
        const size_t searchesBefore = service->searchCount();
        service->answerCompletion(completion, c.titles, c.completerError);
        // The second stage starts only with at least one title and no error: titles {"X"} add one
        // search, while an empty list or "offline" adds none.
        ASSERT_EQ(service->searchCount(), searchesBefore + (c.titles.empty() || c.completerError ? 0 : 1));
        if (c.searchAnswers)
            service->answerSearch(service->searchCount() - 1, c.places, c.searchError);

        out = frame();
        EXPECT_EQ(out.name, c.expected.name);
        // The table gives the radius of 1000 m rounded to 0.0089977, about 4e-8 from the exact
        // quotient, so the tolerance must not be much tighter than this.
        EXPECT_NEAR(out.latitude, c.expected.latitude, 1e-7);
        EXPECT_NEAR(out.longitude, c.expected.longitude, 1e-7);
        EXPECT_NEAR(out.radius, c.expected.radius, 1e-7);
        EXPECT_EQ(out.done, c.expected.done);
        EXPECT_EQ(out.error, c.expected.error);
        // The next execution lowers the pulse; the error stays shown.
        out = frame();
        // Holds for the rows without a pulse as well: a failed search must not raise one later.
        EXPECT_FALSE(out.done);
        EXPECT_EQ(out.error, c.expected.error);
    }
}

// The requests are told apart by index. Completions: 0 Munich, 1 Berlin, 2 Berlin with a region, 3
// Paris. Searches: 0 Munich, 1 Berlin, 2 Paris. A step added in between shifts all the numbers
// after it.
TEST_F(TKPatchFindLocationTest, InputChangeCancelsAndDropsStaleAnswers)
{
    frame();
    service->answerCompletion(0, {QStringLiteral("Munich")});
    ASSERT_EQ(service->searchCount(), 1u);

    setLocation(QStringLiteral("Berlin"));
    frame();
    // Cancelling alone is not relied on: the test answers this search below all the same, and the
    // patch has to ignore it.
    EXPECT_TRUE(service->search(0).task->cancelled);
    ASSERT_EQ(service->completionCount(), 2u);
    EXPECT_EQ(service->completion(1).fragment, QStringLiteral("Berlin"));

    // The superseded search and a second answer of the old completer come late: both dropped.
    service->answerSearch(0, {munich});
    // An empty answer would end a current search with "No place found" and a pulse, so if it were
    // taken for Berlin's, the checks below would see it.
    service->answerCompletion(0, {});
    FindLocationOutputs out = frame();
    EXPECT_FALSE(out.done);
    EXPECT_EQ(out.name, QString());
    EXPECT_EQ(out.error, QString());
    // Berlin's completion is still open, so the only search is the old one for Munich.
    EXPECT_EQ(service->searchCount(), 1u);

    // A change of a region input cancels the running completer too.
    patch->setValueForInputKey(TKValue(10.0), FindP::LatitudeSpanInputPortKey);
    frame();
    // The text is unchanged, but the region is part of the request, so the search starts over from
    // the completer.
    EXPECT_TRUE(service->completion(1).task->cancelled);
    ASSERT_EQ(service->completionCount(), 3u);
    service->answerCompletion(1, {QStringLiteral("Berlin")}); // stale
    // The stale title is the very text now wanted, so only the request it belongs to can tell it
    // apart. Accepting it would have made a second search.
    EXPECT_EQ(service->searchCount(), 1u);

    service->answerCompletion(2, {QStringLiteral("Berlin")});
    ASSERT_EQ(service->searchCount(), 2u);
    service->answerSearch(1, {maps::Place{QStringLiteral("Berlin"), {52.5, 13.37}, 20000.0}});
    out = frame();
    EXPECT_TRUE(out.done);
    EXPECT_EQ(out.name, QStringLiteral("Berlin"));

    // An answer that came before a change is still published by the execution that starts the
    // new search.
    setLocation(QStringLiteral("Paris"));
    frame();
    service->answerCompletion(3, {QStringLiteral("Paris")});
    service->answerSearch(2, {maps::Place{QStringLiteral("Paris"), {48.86, 2.33}, 20000.0}});
    setLocation(QStringLiteral("Rome"));
    // One execution does two things here: it publishes the finished answer for Paris and takes up
    // the change to Rome. Clearing the outputs for Rome must not swallow Paris and its pulse.
    out = frame();
    EXPECT_TRUE(out.done);
    EXPECT_EQ(out.name, QStringLiteral("Paris"));
}

// All four region inputs at zero mean "no region". One value other than zero makes a region of all
// four, with the zeros passed on as they are: 48, 0, 0, 0 is a region around (48, 0) with no
// extent.
TEST_F(TKPatchFindLocationTest, RegionOnlyWhenAValueIsNotZero)
{
    struct Case {
        const char* what;
        double latitude, longitude, latitudeSpan, longitudeSpan;
        bool region;
    };
    const Case cases[] = {
        {"all zero: none", 0, 0, 0, 0, false},
        {"a centre latitude with zero spans", 48, 0, 0, 0, true},
        {"a longitude span alone", 0, 0, 0, 2, true},
        {"centre and spans", 52, 13, 1, 2, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh patch starts from the default inputs, so no region value carries over from the
        // row before.
        SetUp();
        patch->setValueForInputKey(TKValue(c.latitude), FindP::CenterLatitudeInputPortKey);
        patch->setValueForInputKey(TKValue(c.longitude), FindP::CenterLongitudeInputPortKey);
        patch->setValueForInputKey(TKValue(c.latitudeSpan), FindP::LatitudeSpanInputPortKey);
        patch->setValueForInputKey(TKValue(c.longitudeSpan), FindP::LongitudeSpanInputPortKey);
        frame();
        // The region is checked on the search request, which exists only once the completer has
        // answered.
        service->answerCompletion(service->completionCount() - 1, {QStringLiteral("Munich")});
        const auto search = service->search(service->searchCount() - 1);
        // An ASSERT, since the checks below read through the optional.
        ASSERT_EQ(search.region.has_value(), c.region);
        if (c.region) {
            EXPECT_EQ(search.region->center.latitude, c.latitude);
            EXPECT_EQ(search.region->center.longitude, c.longitude);
            EXPECT_EQ(search.region->latitudeSpan, c.latitudeSpan);
            EXPECT_EQ(search.region->longitudeSpan, c.longitudeSpan);
        }
    }
}

// The running search holds the patch weakly: a removed patch goes at once, its searches are
// cancelled, and their late answers find nothing.
TEST_F(TKPatchFindLocationTest, RemovedPatchGoesAndCancelsItsSearch)
{
    frame();
    service->answerCompletion(0, {QStringLiteral("Munich")});
    // Watches the patch without keeping it alive.
    const std::weak_ptr<TKPatch> weak = patch;
    patch.reset();
    // The fixture held the last strong reference, though a search is still open. A callback that
    // owned the patch would fail here.
    EXPECT_TRUE(weak.expired());
    EXPECT_TRUE(service->search(0).task->cancelled);
    // The callback is called after its patch is gone and must do nothing with it. There is no
    // value to check; the test has to get through this call.
    service->answerSearch(0, {munich});
}

TEST_F(TKPatchFindLocationTest, LongTextsGiveAShortError)
{
    const QString text(1'000'000, QLatin1Char('q'));
    setLocation(text);
    frame();
    // The text goes to the service uncut; only the error message is shortened.
    EXPECT_EQ(service->completion(service->completionCount() - 1).fragment.size(), text.size());
    service->answerCompletion(service->completionCount() - 1, {});
    const FindLocationOutputs out = frame();
    EXPECT_TRUE(out.done);
    EXPECT_TRUE(out.error.startsWith(QStringLiteral("No place found for qqq")));
    // With the whole text in it the message would be over a million characters long. The start of
    // the text still has to be readable.
    EXPECT_LT(out.error.size(), 300);
}

// The time zone database's places, the fallback of the offline search, over this machine's tables.
class OfflineGazetteerTest : public testing::Test {
protected:
    // Built without a path, it reads the time zone tables installed on the machine, so the tests
    // that use it need those tables to be present.
    maps::OfflineGazetteer gazetteer;
};

TEST_F(OfflineGazetteerTest, ReadsTheSystemTables)
{
    const auto& entries = gazetteer.entries();
    // A lower bound and no exact count, as the number of zones differs between versions of the
    // database.
    EXPECT_GT(entries.size(), 250u);
    const auto berlin = std::find_if(entries.begin(), entries.end(), [](const auto& e) { return e.name == "Berlin"; });
    ASSERT_NE(berlin, entries.end());
    EXPECT_NEAR(berlin->coordinate.latitude, 52.5, 0.01);
    // The table has whole minutes: 13 degrees 22 minutes is 13.3667, hence the tolerance of 0.01.
    EXPECT_NEAR(berlin->coordinate.longitude, 13.37, 0.01);
    // The zone's identifier comes first, then the country's name. These aliases let a search for a
    // country find a city.
    EXPECT_EQ(berlin->aliases, (QStringList{"Europe/Berlin", "Germany"}));
    // Underscores become spaces.
    EXPECT_TRUE(std::any_of(entries.begin(), entries.end(), [](const auto& e) { return e.name == "New York"; }));
    // A missing directory gives an empty gazetteer and no error.
    EXPECT_TRUE(maps::OfflineGazetteer(QStringLiteral("/nonexistent/zoneinfo")).entries().empty());
}

TEST_F(OfflineGazetteerTest, TableLinesInTheirRealLayout)
{
    // Lines as tzdata writes them: codes, coordinates (degrees and minutes, or with seconds),
    // zone, comment; tabs between; comments start with '#'.
    const QByteArray zones = "# tzdb timezone descriptions\n"
                             "#codes\tcoordinates\tTZ\tcomments\n"
                             "DE,DK,NO,SE,SJ\t+5230+01322\tEurope/Berlin\tmost of Germany\n"
                             "US\t+404251-0740023\tAmerica/New_York\tEastern (most areas)\n"
                             "AR\t-3436-05827\tAmerica/Argentina/Buenos_Aires\tBuenos Aires (BA, CF)\n"
                             "XX\tgarbage\tNowhere/Town\n"
                             "YY\t+0000+00000\tNoSlash\n";
    const QByteArray countries = "#country-\n#code\tname of country, territory, area, or subdivision\nDE\tGermany\nUS\tUnited States\n";
    // Takes the contents of the two tables as bytes, so this test does not depend on what the
    // machine has installed.
    const auto entries = maps::OfflineGazetteer::readTables(zones, countries);
    // Of the seven lines two are comments; the one with unreadable coordinates and the one whose
    // zone has no slash are dropped. Three entries remain, in the order of the table.
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].name, "Berlin");
    EXPECT_NEAR(entries[0].coordinate.latitude, 52.5, 1e-12);
    // "+01322" is three digits of degrees and two of minutes: 13 + 22/60 = 13.3667. Latitudes have
    // two digits of degrees.
    EXPECT_NEAR(entries[0].coordinate.longitude, 13 + 22.0 / 60, 1e-12);
    EXPECT_EQ(entries[1].name, "New York");
    EXPECT_NEAR(entries[1].coordinate.latitude, 40 + 42.0 / 60 + 51.0 / 3600, 1e-12);
    // The sign holds for the whole value: "-0740023" is -(74 + 0/60 + 23/3600), about -74.0064.
    // Applying it to the degrees alone would add the seconds in the wrong direction.
    EXPECT_NEAR(entries[1].coordinate.longitude, -(74 + 0.0 / 60 + 23.0 / 3600), 1e-12);
    EXPECT_EQ(entries[1].aliases, (QStringList{"America/New_York", "United States"}));
    // The name is the part after the last slash, so the zone's middle part "Argentina" is not in
    // it.
    EXPECT_EQ(entries[2].name, "Buenos Aires");
    EXPECT_NEAR(entries[2].coordinate.latitude, -(34 + 36.0 / 60), 1e-12);
    EXPECT_EQ(entries[2].aliases, QStringList{"America/Argentina/Buenos_Aires"}); // no country name known
}

TEST_F(OfflineGazetteerTest, CompletionAndSearch)
{
    const std::vector<maps::PlaceSuggestion> berl = gazetteer.suggestions(QStringLiteral("berl"));
    ASSERT_FALSE(berl.empty());
    EXPECT_EQ(berl.front().title, QStringLiteral("Berlin"));
    // Prefix matches come before those inside a name.
    const std::vector<maps::PlaceSuggestion> york = gazetteer.suggestions(QStringLiteral("york"));
    ASSERT_FALSE(york.empty());
    EXPECT_EQ(york.front().title, QStringLiteral("New York"));
    // An empty text matches nothing, although it is formally a prefix of every name.
    EXPECT_TRUE(gazetteer.suggestions(QString()).empty());
    EXPECT_TRUE(gazetteer.suggestions(QStringLiteral("Berlni")).empty()); // no misspellings

    // Upper and lower case make no difference, and no region means the whole world.
    const auto found = gazetteer.places(QStringLiteral("BERLIN"), std::nullopt);
    ASSERT_FALSE(found.empty());
    EXPECT_EQ(found.front().name, QStringLiteral("Berlin"));
    // Found through the alias; the place returned carries the city's name, not the country's.
    EXPECT_EQ(gazetteer.places(QStringLiteral("Germany"), std::nullopt).front().name, QStringLiteral("Berlin"));

    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* what;
        maps::PlaceSearchRegion region;
        bool found;
    };
    // Longitudes are compared around the globe: 13.37 - 360 = -346.63 is Berlin's own meridian. A
    // region with zero spans still excludes places elsewhere, whereas one with a value that is not
    // finite is ignored.
    const Case cases[] = {
        {"around Berlin", {{52, 13}, 2, 2}, true},
        {"in South America", {{-20, -60}, 20, 20}, false},
        {"zero spans elsewhere", {{48, 0}, 0, 0}, false},
        {"across the date line", {{52.5, 13.37 - 360}, 1, 1}, true},
        {"not finite: counts as none", {{nan, 0}, 1, 1}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(!gazetteer.places(QStringLiteral("Berlin"), c.region).empty(), c.found);
    }
}

// The offline search: GeoNames' cities, the time zone database where they have none.
class OfflinePlaceSearchTest : public testing::Test {
protected:
    const std::shared_ptr<maps::OfflinePlaceSearch> search = std::make_shared<maps::OfflinePlaceSearch>();
};

TEST_F(OfflinePlaceSearchTest, RegionsAndTheTimeZoneFallback)
{
    struct Case {
        const char* what;
        const char* query;
        std::optional<maps::PlaceSearchRegion> region;
        const char* name; // of the first place, or nullptr for none
        double latitude, longitude;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The second Frankfurt lies about 0.05 degrees from the centre of its region, the larger one
    // more than 2 degrees of latitude away. Japan is matched as a country name and so gives the
    // time zone table's city with that table's coordinates.
    const Case cases[] = {
        {"the larger city without a region", "Frankfurt", std::nullopt, "Frankfurt am Main", 50.116, 8.684},
        {"the one in the region", "Frankfurt", maps::PlaceSearchRegion{{52.3, 14.5}, 1, 1}, "Frankfurt (Oder)", 52.347, 14.551},
        {"a region that is not finite counts as none", "Frankfurt", maps::PlaceSearchRegion{{nan, 0}, 1, 1}, "Frankfurt am Main", 50.116, 8.684},
        {"nothing in the region", "Berlin", maps::PlaceSearchRegion{{-20, -60}, 20, 20}, nullptr, 0, 0},
        {"a city state only the time zones know", "Singapore", std::nullopt, "Singapore", 1.283, 103.85},
        {"a country names its time zone's city", "Japan", std::nullopt, "Tokyo", 35.654, 139.745},
        {"no misspellings", "Berlni", std::nullopt, nullptr, 0, 0},
        {"empty", "", std::nullopt, nullptr, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<maps::Place> places = search->places(QString::fromUtf8(c.query), c.region);
        if (!c.name) {
            EXPECT_TRUE(places.empty());
            // No place is expected, so there is no first one to look at.
            continue;
        }
        ASSERT_FALSE(places.empty());
        EXPECT_EQ(places.front().name, QString::fromUtf8(c.name));
        EXPECT_NEAR(places.front().coordinate.latitude, c.latitude, 0.01);
        EXPECT_NEAR(places.front().coordinate.longitude, c.longitude, 0.01);
        // Every place checked here has the same radius, whatever the city's size.
        EXPECT_EQ(places.front().radius, maps::OfflinePlaceSearch::kPlaceRadius);
        EXPECT_LE(places.size(), maps::OfflinePlaceSearch::kMaximumAnswers);
    }
    // The completions lead to the same cities; a short fragment gives no more than the bound.
    EXPECT_EQ(search->suggestions(QStringLiteral("Singapore")).front().title, QStringLiteral("Singapore"));
    // Equality shows that the bound is really reached: a single letter matches at least that many
    // places.
    EXPECT_EQ(search->suggestions(QStringLiteral("a")).size(), maps::OfflinePlaceSearch::kMaximumAnswers);
}

TEST_F(OfflinePlaceSearchTest, GeoNamesCitiesCarryTheirCountryAndPopulation)
{
    // The second argument limits the number of cities returned; "new" has more than five matches
    // or exactly five.
    const std::vector<maps::City> cities = maps::geoNamesCities(QStringLiteral("new"), 5);
    ASSERT_EQ(cities.size(), 5u);
    EXPECT_EQ(cities.front().name, QStringLiteral("New York"));
    EXPECT_EQ(cities.front().country, QStringLiteral("United States of America"));
    EXPECT_GT(cities.front().population, 8'000'000u);
    // A text far longer than any city's name is not looked up.
    QElapsedTimer timer;
    timer.start();
    EXPECT_TRUE(maps::geoNamesCities(QString(1'000'000, QLatin1Char('a')), 5).empty());
    // A generous bound that only a search actually working through the million characters should
    // exceed.
    EXPECT_LT(timer.elapsed(), 2000);
}

TEST_F(OfflinePlaceSearchTest, AnswersOnAWorkerThread)
{
    // Written by the worker and read by the test's thread, hence atomic.
    std::atomic<bool> answered{false};
    std::atomic<bool> onCaller{false};
    const auto caller = std::this_thread::get_id();
    // The task that is returned is not kept, and the answer has to come all the same.
    search->complete(QStringLiteral("berl"), [&](std::vector<maps::PlaceSuggestion> suggestions, std::optional<QString> error) {
        onCaller = std::this_thread::get_id() == caller;
        EXPECT_FALSE(error);
        EXPECT_FALSE(suggestions.empty());
        // Set last, so that once the loop below sees it, onCaller already has its final value.
        answered = true;
    });
    QElapsedTimer timer;
    timer.start();
    // Waits for the worker by polling, for at most ten seconds, so a lost answer fails the test
    // instead of hanging it.
    while (!answered && timer.elapsed() < 10000)
        QThread::msleep(1);
    EXPECT_TRUE(answered);
    EXPECT_FALSE(onCaller);
}

// The patch on the real service, end to end: a new patch finds its default, "Munich", and the
// places typed in its Location input; a region that holds none of the places of the name ends
// with an error.
TEST(TKPatchFindLocationOffline, FindsThePlaces)
{
    struct Case {
        const char* location; // nullptr: the default
        const char* name;     // nullptr: nothing found
        double latitude, longitude;
        // Zero in all of them means no region, so only the last row needs to give values.
        double regionLatitude = 0, regionLongitude = 0, regionSpan = 0;
    };
    // "berl" and "new" are no full names: the completer's first title turns them into Berlin and
    // New York before the search.
    const Case cases[] = {
        {nullptr, "Munich", 48.137, 11.576},
        {"berl", "Berlin", 52.524, 13.411},
        {"new", "New York", 40.714, -74.006},
        {"São Paulo", "São Paulo", -23.548, -46.636},
        {"Berlin", nullptr, 0, 0, -20, -60, 20},
    };
    // Without a service of its own the patch uses the offline search. It stays in force for all
    // rows.
    ScopedPlaceSearchService scoped(nullptr); // the offline search
    TKComposerCore::shared();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.location ? c.location : "the default");
        TKPatchPtr patch = TKPatchManager::shared().nodeClass(FindP::patchTypeIdentifier())->create();
        patch->generatePorts();
        if (c.location)
            patch->setValueForInputKey(TKValue(QString::fromUtf8(c.location)), FindP::LocationInputPortKey);
        // All inputs are set before the first execution, so the first search already has the row's
        // text and region.
        patch->setValueForInputKey(TKValue(c.regionLatitude), FindP::CenterLatitudeInputPortKey);
        patch->setValueForInputKey(TKValue(c.regionLongitude), FindP::CenterLongitudeInputPortKey);
        patch->setValueForInputKey(TKValue(c.regionSpan), FindP::LatitudeSpanInputPortKey);
        patch->setValueForInputKey(TKValue(c.regionSpan), FindP::LongitudeSpanInputPortKey);
        QElapsedTimer timer;
        timer.start();
        double time = 0;
        bool done = false;
        QString error;
        // Done Signal is up for a single execution, so it is read after each one. The error ends
        // the loop as well, because a search that finds nothing never pulses.
        while (!done && error.isEmpty() && timer.elapsed() < 10000) {
            patch->execute(time += 1, 0, TKDictionary::make());
            done = patch->getValueForOutputKey(FindP::DoneSignalOutputPortKey).toBool();
            error = patch->getValueForOutputKey(FindP::ErrorOutputPortKey).toString();
            if (!done && error.isEmpty())
                QThread::msleep(1);
        }
        if (!c.name) {
            // The completer does suggest Berlin; it is the search, the stage that knows the
            // region, that comes back empty. Hence an error without a pulse.
            EXPECT_FALSE(done);
            EXPECT_TRUE(error.startsWith(QStringLiteral("No place found for Berlin"))) << error.toStdString();
            EXPECT_TRUE(error.endsWith(QStringLiteral(" in the region searched"))) << error.toStdString();
            continue;
        }
        ASSERT_TRUE(done);
        EXPECT_EQ(patch->getValueForOutputKey(FindP::ErrorOutputPortKey).toString(), QString());
        EXPECT_EQ(patch->getValueForOutputKey(FindP::NameOutputPortKey).toString(), QString::fromUtf8(c.name));
        EXPECT_NEAR(patch->getValueForOutputKey(FindP::LatitudeOutputPortKey).toDouble(), c.latitude, 0.001);
        EXPECT_NEAR(patch->getValueForOutputKey(FindP::LongitudeOutputPortKey).toDouble(), c.longitude, 0.001);
        // The offline search gives each place 20000 m, which is about 0.18 degrees.
        EXPECT_NEAR(patch->getValueForOutputKey(FindP::RadiusOutputPortKey).toDouble(), 20000.0 / 111139.0, 1e-9);
    }
}

} // namespace
