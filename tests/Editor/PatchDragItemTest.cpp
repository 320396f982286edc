/*
 * Sends patch identifiers through the byte form and the QMimeData form used for dragging, and
 * checks that foreign or damaged input comes back as an error value. The bytes come from two
 * helpers: one uses the item's own writer, the other writes any property list, so that the reader
 * can be handed well-formed lists of the wrong shape. Reading returns a variant that holds either
 * an item or an EncodingError, and the tests look at which one is there before using it. The tests
 * share no state, so their order does not matter.
 */
#include "Editor/PatchDragItem.h"

#include "TKPropertyList.h"
#include "TKValue.h"

#include <QMimeData>

#include <gtest/gtest.h>

#include <memory>
#include <random>

namespace {

using Error = PatchDragItem::EncodingError;

QByteArray dataOf(const QString& identifier)
{
    // A missing result is recorded as a failure but does not stop the test: the caller gets empty
    // bytes instead of an empty optional being dereferenced, and goes on to its own checks.
    const std::optional<QByteArray> data = PatchDragItem(identifier).loadData(patchDragTypeId());
    EXPECT_TRUE(data.has_value());
    return data.value_or(QByteArray());
}

QByteArray binaryPropertyList(const TKValue& value)
{
    const std::optional<QByteArray> data = TKPropertyList::writeBinary(value);
    EXPECT_TRUE(data.has_value());
    return data.value_or(QByteArray());
}

TEST(PatchDragItem, TypeIdentifiers)
{
    EXPECT_EQ(patchDragTypeId(), "tesk-composer.patch");
    EXPECT_EQ(PatchDragItem::writableTypeIdentifiersForItemProvider(), QStringList{"tesk-composer.patch"});
    EXPECT_EQ(PatchDragItem::readableTypeIdentifiersForItemProvider(), QStringList{"tesk-composer.patch"});
    EXPECT_EQ(PatchDragItem::mimeType(patchDragTypeId()), "application/x-tesk-composer.patch");
}

TEST(PatchDragItem, WrittenItemsReadBack)
{
    // The empty identifier is a legal value and must read back as an item, not as an error. The
    // literal is split after \x9F because a hex escape takes in every hex digit that follows, so
    // the e would become part of it.
    for (const QString& identifier : {QStringLiteral("teskComposer.patch.sprite"), QString(),
                                     QString::fromUtf8("teskComposer.patch.gr\xC3\xBC\xC3\x9F" "e \xE2\x98\x83"),
                                     QString(4000, QLatin1Char('x'))}) {
        const QByteArray data = dataOf(identifier);
        EXPECT_TRUE(data.startsWith("bplist00"));
        const PatchDragItem::ReadResult read = PatchDragItem::object(data, patchDragTypeId());
        const auto* item = std::get_if<PatchDragItem>(&read);
        ASSERT_TRUE(item) << qPrintable(identifier.left(40));
        EXPECT_EQ(item->patchIdentifier(), identifier);
    }
}

TEST(PatchDragItem, TheDataIsADictionaryWithTheIdentifier)
{
    const std::optional<TKValue> value = TKPropertyList::read(dataOf("teskComposer.patch.lfo"));
    ASSERT_TRUE(value && value->dictionary());
    // Comparing the whole key list also fails on an additional key, not just on a missing one.
    EXPECT_EQ(value->dictionary()->keys(), QStringList{"patchIdentifier"});
    EXPECT_EQ(value->dictionary()->value("patchIdentifier").string(), "teskComposer.patch.lfo");
}

TEST(PatchDragItem, OnlyItsOwnTypeIsWritten)
{
    const PatchDragItem item("teskComposer.patch.sprite");
    // The type must match exactly: a trailing blank or other capitals are enough to get no data.
    for (const char* type : {"public.utf8-plain-text", "", "tesk-composer.patch ", "TESK-COMPOSER.PATCH"})
        EXPECT_FALSE(item.loadData(type).has_value()) << type;
}

TEST(PatchDragItem, EveryReadFailureIsInvalidData)
{
    const QByteArray good = dataOf("teskComposer.patch.sprite");
    // The fixed seed gives the same noise on every run, so a failure can be repeated.
    std::mt19937 random(45);
    QByteArray noise(256, Qt::Uninitialized);
    for (char& byte : noise)
        byte = static_cast<char>(random() & 0xff);
    QByteArray noisyBinary = "bplist00" + noise;

    struct Case {
        const char* name;
        QByteArray data;
        QString type;
    };
    // The first two rows pair good data with a wrong type, so only the type can be at fault; the
    // others pair the right type with bad data. From the array on, the bytes are valid property
    // lists and just their content is wrong.
    const Case cases[] = {
        {"another type", good, "public.utf8-plain-text"},
        {"an empty type", good, ""},
        {"empty data", QByteArray(), patchDragTypeId()},
        {"random bytes", noise, patchDragTypeId()},
        {"random bytes behind the binary magic", noisyBinary, patchDragTypeId()},
        {"truncated", good.left(good.size() / 2), patchDragTypeId()},
        {"without its last byte", good.chopped(1), patchDragTypeId()},
        {"plain text", "teskComposer.patch.sprite", patchDragTypeId()},
        {"an array", binaryPropertyList(TKValue(TKMakeArray({"teskComposer.patch.sprite"}))), patchDragTypeId()},
        {"a string", binaryPropertyList(TKValue("teskComposer.patch.sprite")), patchDragTypeId()},
        {"a dictionary without the key", binaryPropertyList(TKValue(TKDictionary::make({{"identifier", "x"}}))), patchDragTypeId()},
        {"a number under the key", binaryPropertyList(TKValue(TKDictionary::make({{"patchIdentifier", int64_t(3)}}))),
         patchDragTypeId()},
        {"a dictionary under the key",
         binaryPropertyList(TKValue(TKDictionary::make({{"patchIdentifier", TKDictionary::make({{"patchIdentifier", "x"}})}}))),
         patchDragTypeId()},
    };
    for (const Case& c : cases) {
        const PatchDragItem::ReadResult read = PatchDragItem::object(c.data, c.type);
        // Null when the read gave an item, so wrongly accepted data stops the loop with the row's
        // name.
        const auto* error = std::get_if<Error>(&read);
        ASSERT_TRUE(error) << c.name;
        EXPECT_EQ(*error, Error::invalidData) << c.name;
    }
}

TEST(PatchDragItem, TravelsInMimeData)
{
    const std::unique_ptr<QMimeData> mimeData(PatchDragItem("teskComposer.patch.clear").mimeData());
    EXPECT_EQ(mimeData->formats(), QStringList{"application/x-tesk-composer.patch"});
    EXPECT_TRUE(PatchDragItem::canRead(*mimeData));
    const PatchDragItem::ReadResult read = PatchDragItem::fromMimeData(*mimeData);
    ASSERT_TRUE(std::holds_alternative<PatchDragItem>(read));
    EXPECT_EQ(std::get<PatchDragItem>(read).patchIdentifier(), "teskComposer.patch.clear");

    // The text is a valid identifier, but it travels under the plain text format, which does not
    // count.
    QMimeData text;
    text.setText("teskComposer.patch.clear");
    EXPECT_FALSE(PatchDragItem::canRead(text));
    EXPECT_TRUE(std::holds_alternative<Error>(PatchDragItem::fromMimeData(text)));

    QMimeData damaged;
    // The format is right here, so the refusal has to come from the content: the magic with
    // nothing behind it.
    damaged.setData("application/x-tesk-composer.patch", "bplist00");
    EXPECT_TRUE(std::holds_alternative<Error>(PatchDragItem::fromMimeData(damaged)));
}

} // namespace
