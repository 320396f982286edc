// Publishing sub-patch ports, and the port name localization of published inputs.

#include "TKTestPrinters.h"

#include "TKModelTestPatches.h"

#include "TKConnection.h"
#include "TKPortProxy.h"

#include <gtest/gtest.h>

using namespace tktest;

namespace {

// Publishes ports of the sub-patches a and b on their container macro, which itself sits in root,
// and checks the proxies that result. Publishing removes the port's connections, gives the macro a
// proxy under a free key and links proxy and port both ways; for inputs it also adds an entry to
// the macro's name localizer. Unpublishing undoes the link, the proxy and the entry. The fixture
// builds fresh patches for each test, so keys taken in one do not affect the next. The last test
// needs no fixture and exercises the localization table alone.
class TKPublishing : public ::testing::Test {
protected:
    void SetUp() override
    {
        fillRegistry();
        root->addSubnode(macro);
        macro->addSubnode(a);
        macro->addSubnode(b);
    }

    // Looked up on each call, so a test sees the port the patch holds at that moment and not one
    // taken before an edit.
    TKPortPtr in(const TKPatchPtr& patch, const QString& key) { return patch->inputPortsByKey().at(key); }
    TKPortPtr out(const TKPatchPtr& patch, const QString& key) { return patch->outputPortsByKey().at(key); }

    std::shared_ptr<TKPatchRoot> root = std::make_shared<TKPatchRoot>();
    std::shared_ptr<TKPatchTestMacro> macro = std::make_shared<TKPatchTestMacro>();
    // Both patches have a Radius and an Out, so publishing the same port of each makes the keys
    // collide; In exists on b only.
    std::shared_ptr<TKPatchTestConfigurable> a = TKPatchTestConfigurable::make({"Radius"}, {"Out"});
    std::shared_ptr<TKPatchTestConfigurable> b = TKPatchTestConfigurable::make({"Radius", "In"}, {"Out"});
};

} // namespace

TEST_F(TKPublishing, PublishingRemovesThePortsConnections)
{
    // Three connections: a to b twice, from one output, and b back to a once. Publishing b's In
    // takes the first, leaving 2; publishing a's Out takes the second, leaving 1.
    macro->connect(out(a, "Out"), in(b, "In"));
    macro->connect(out(a, "Out"), in(b, "Radius"));
    macro->connect(out(b, "Out"), in(a, "Radius"));

    auto proxy = macro->publishSubnodeInputPort(in(b, "In"), b, "In");
    ASSERT_NE(proxy, nullptr);
    EXPECT_EQ(macro->connections().size(), 2u);
    EXPECT_EQ(in(b, "In")->upstreamConnection(), nullptr);

    macro->publishSubnodeOutputPort(out(a, "Out"), a, "Out");
    EXPECT_EQ(macro->connections().size(), 1u); // only b -> a is left
    EXPECT_EQ(macro->connections()[0]->sourcePort(), out(b, "Out"));
}

TEST_F(TKPublishing, ProxyStandsForThePort)
{
    // Set before publishing, to show further down that the proxy reads the inner port's value
    // instead of starting empty.
    in(a, "Radius")->setValue(2.0);
    auto proxy = macro->publishSubnodeInputPort(in(a, "Radius"), a, "Radius");
    EXPECT_EQ(proxy->key(), "Radius");
    EXPECT_EQ(proxy->displayName(), "Radius");
    EXPECT_EQ(proxy->direction(), TKPortDirection::input);
    EXPECT_EQ(proxy->owner(), macro);
    EXPECT_EQ(proxy->publishedFromPort(), in(a, "Radius"));
    EXPECT_EQ(in(a, "Radius")->publishedAsPort(), proxy);
    EXPECT_TRUE(in(a, "Radius")->portIsPublished());
    EXPECT_EQ(in(a, "Radius")->lastUpdateTime(), -1.0); // invalidated
    EXPECT_EQ(macro->inputPortsByKey().at("Radius"), proxy);
    EXPECT_EQ(proxy->getValue(), TKValue(2.0));
    // A write to the proxy goes through to the sub-patch's own input.
    EXPECT_TRUE(proxy->setValue(5.0));
    EXPECT_EQ(a->getValueForInputKey("Radius"), TKValue(5.0));

    // The localizations start with the key in every language.
    const auto names = macro->portNameLocalizer()->localizationsDirectory().value(proxy->id());
    EXPECT_EQ(names.value("en"), "Radius");
    EXPECT_EQ(names.value("de"), "Radius");
}

TEST_F(TKPublishing, DuplicateKeysBecomeUnique)
{
    auto first = macro->publishSubnodeInputPort(in(a, "Radius"), a, "Radius");
    // The key is taken by the first proxy, so a number is appended. Display name and localizations
    // follow the key that was chosen, not the one asked for.
    auto second = macro->publishSubnodeInputPort(in(b, "Radius"), b, "Radius");
    EXPECT_EQ(first->key(), "Radius");
    EXPECT_EQ(second->key(), "Radius 2");
    EXPECT_EQ(second->displayName(), "Radius 2");
    const auto names = macro->portNameLocalizer()->localizationsDirectory().value(second->id());
    EXPECT_EQ(names.value("en"), "Radius 2");
    EXPECT_EQ(names.value("de"), "Radius 2");

    // Outputs are unique among the container's outputs (and inputs) too.
    auto outA = macro->publishSubnodeOutputPort(out(a, "Out"), a, "Out");
    auto outB = macro->publishSubnodeOutputPort(out(b, "Out"), b, "Out");
    EXPECT_EQ(outA->key(), "Out");
    EXPECT_EQ(outB->key(), "Out 2");
    EXPECT_EQ(macro->outputPorts().size(), 2u);
    EXPECT_EQ(macro->portNameLocalizer()->localizationsDirectory().size(), 2); // outputs add none
}

// Enable and Time are reserved for the container's own inputs even while it has no such port.
// Without that, an Enable port appearing later would clash with a proxy's key.
TEST_F(TKPublishing, BuiltInInputKeysAreNotTaken)
{
    auto enable = macro->publishSubnodeInputPort(in(a, "Radius"), a, "Enable");
    auto time = macro->publishSubnodeInputPort(in(b, "Radius"), b, "Time");
    EXPECT_EQ(enable->key(), "Enable 2");
    EXPECT_EQ(time->key(), "Time 2");
    // The reservation holds for inputs only. The input published above became "Time 2", so "Time"
    // is free for an output.
    auto output = macro->publishSubnodeOutputPort(out(a, "Out"), a, "Time");
    EXPECT_EQ(output->key(), "Time");

    // The container becomes a consumer: its own Enable port comes after the proxies.
    macro->addSubnode(TKPatchTestConfigurable::make({}, {}, TKPlugInExecutionMode::kTKPlugInExecutionModeConsumer));
    EXPECT_EQ(keysOf(macro->inputPorts()), (QStringList{"Enable 2", "Time 2", "Enable"}));
    // The proxy keeps its link when the container gains an Enable port of its own.
    EXPECT_EQ(enable->publishedFromPort(), in(a, "Radius"));
}

TEST_F(TKPublishing, PublishingTwiceLeavesOneProxy)
{
    auto first = macro->publishSubnodeInputPort(in(a, "Radius"), a, "Radius");
    // Kept because the table is searched for the old proxy's id after the second publishing has
    // replaced it.
    const QString firstId = first->id();
    auto second = macro->publishSubnodeInputPort(in(a, "Radius"), a, "Radius");
    // The new proxy takes the old one's place; the list does not grow.
    EXPECT_EQ(macro->inputPorts(), std::vector<TKPortPtr>{second});
    EXPECT_EQ(second->key(), "Radius"); // the old proxy went before the key was chosen
    EXPECT_EQ(in(a, "Radius")->publishedAsPort(), second);
    // The old proxy is still alive through this test's pointer, but it no longer leads to the
    // port.
    EXPECT_EQ(first->publishedFromPort(), nullptr);
    EXPECT_FALSE(macro->portNameLocalizer()->localizationsDirectory().contains(firstId));
}

TEST_F(TKPublishing, Unpublishing)
{
    // A port that was not published is refused with false, and nothing needs to be undone.
    EXPECT_FALSE(macro->unpublishSubnodeInputPort(in(a, "Radius"), a));

    auto input = macro->publishSubnodeInputPort(in(a, "Radius"), a, "Radius");
    auto output = macro->publishSubnodeOutputPort(out(a, "Out"), a, "Out");
    root->connect(output, in(b, "In")); // nonsense across levels, but allowed
    // An entry that belongs to neither proxy, to show that unpublishing removes the input's own
    // entry and leaves the rest of the table.
    macro->portNameLocalizer()->addLocalization("other", "en", "Other");

    EXPECT_TRUE(macro->unpublishSubnodeInputPort(in(a, "Radius"), a));
    EXPECT_TRUE(macro->inputPorts().empty());
    // Both ends of the link are cleared: the port forgets its proxy, and the proxy, still held
    // here, forgets the port.
    EXPECT_FALSE(in(a, "Radius")->portIsPublished());
    EXPECT_EQ(input->publishedFromPort(), nullptr);
    EXPECT_EQ(macro->portNameLocalizer()->localizationsDirectory().keys(), QStringList{"other"});

    EXPECT_TRUE(macro->unpublishSubnodeOutputPort(out(a, "Out"), a));
    EXPECT_TRUE(macro->outputPorts().empty());
    EXPECT_EQ(macro->portNameLocalizer()->localizationsDirectory().keys(), QStringList{"other"});
    // The second attempt finds nothing published and answers false.
    EXPECT_FALSE(macro->unpublishSubnodeOutputPort(out(a, "Out"), a));
}

TEST(PortLocalizationTable, Basics)
{
    auto table = std::make_shared<PortLocalization>();
    EXPECT_TRUE(table->localizationsDirectory().isEmpty());
    EXPECT_EQ(table->languages(), (QStringList{"en", "de"}));
    // An id without an entry reads as an empty name, not as an error.
    EXPECT_EQ(table->localizedNameForPortID("any").get(), "");
    EXPECT_EQ(PortLocalization::languageFromRawValue("de"), PortLocalization::Languages::german);
    EXPECT_EQ(PortLocalization::languageFromRawValue("fr"), std::nullopt);
    // Language codes are matched exactly, capitals included.
    EXPECT_EQ(PortLocalization::languageFromRawValue("EN"), std::nullopt);

    // The binding follows the selected language, read when it runs.
    TKStringBinding binding = table->localizedNameForPortID("p1");
    // The selection is an index into languages(): 1 is "de". The binding was made before this
    // call, yet it writes to German.
    table->setSelectedLocalization(1);
    binding.set("Radius (de)");
    // Writing through the binding stores the selected language only, so the entry has one name and
    // no English one.
    EXPECT_EQ(table->localizationsDirectory().value("p1").size(), 1);
    EXPECT_EQ(binding.get(), "Radius (de)");
    table->setSelectedLocalization(0);
    // With English selected the name is empty; the binding does not fall back to the German one.
    EXPECT_EQ(binding.get(), "");
    // The valid indexes are 0 and 1. One outside them leaves the selection as it was.
    table->setSelectedLocalization(5); // refused
    EXPECT_EQ(table->selectedLocalization(), 0);

    // Any language code is stored; no binding reads it.
    table->addLocalization("p1", "fr", "Rayon");
    EXPECT_EQ(table->localizationsDirectory().value("p1").value("fr"), "Rayon");

    // The defaults replace the whole entry, edited names included.
    auto patch = std::make_shared<TKPatch>();
    // The port carries the id "p1", so the defaults land on the entry edited above.
    auto port = TKPortNumber::make(patch, "Radius", QStringLiteral("p1"));
    table->addDefaultLocalizationsForPort(*port);
    const auto entry = table->localizationsDirectory().value("p1");
    // The entry held "de" and "fr"; now it holds "en" and "de", both set to the port's key, and
    // "Rayon" is gone.
    EXPECT_EQ(entry.size(), 2);
    EXPECT_EQ(entry.value("de"), "Radius");

    // Removing a port whose id has no entry changes nothing, so "p1" remains.
    table->removeLocalizationForPort(*TKPortNumber::make(patch, "x", QStringLiteral("none")));
    EXPECT_EQ(table->localizationsDirectory().size(), 1);
    table->removeLocalizationForPort(*port);
    EXPECT_TRUE(table->localizationsDirectory().isEmpty());

    // Made from a stored table: the same map back.
    PortLocalization::Directory stored;
    stored["id"]["en"] = "Speed";
    // A code outside the known languages survives being loaded, so a stored table does not lose
    // names.
    stored["id"]["xx"] = "?";
    EXPECT_EQ(PortLocalization(stored).localizationsDirectory(), stored);
}
