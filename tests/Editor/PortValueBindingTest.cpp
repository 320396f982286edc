// The headless binding of the inline port value editors: editor choice, widths, menu entries,
// reads and writes of every value form, read-only rules, graph marks, change notes and the image
// well's file reading.

#include "TKPortValueTestGraph.h"

#include "Editor/PortValueBinding.h"

#include "TKNumberText.h"
#include "TKPortBoolean.h"
#include "TKPortColor.h"
#include "TKPortData.h"
#include "TKPortGeneric.h"
#include "TKPortImage.h"
#include "TKPortIndex.h"
#include "TKPortNumber.h"
#include "TKPortString.h"
#include "TKPortStructure.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QBuffer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

using namespace tkportvaluetest;

namespace {

// Googletest builds a new fixture for each test, so every test starts with its own graph and a
// count of zero.
class PortValueBindingTest : public ::testing::Test {
protected:
    PortValueTestGraph graph;
    int changeNotes = 0;

    // All bindings made here count into the same changeNotes, so a test can watch several ports
    // with one number. The callback captures this, so a binding must not outlive the fixture.
    PortValueBinding bind(const TKPortPtr& port)
    {
        return PortValueBinding(port, [this] { ++changeNotes; });
    }
};

} // namespace

TEST_F(PortValueBindingTest, IndexMenuEntriesSkipSeparators)
{
    using O = PortValueIndexOption;
    // A separator gets -1 and uses up no number: B stands at list position 2 but has index 1, and
    // C follows with 2.
    EXPECT_EQ(PortValueBinding::indexOptions({"A", "-", "B", "C"}), (std::vector<O>{{"A", 0}, {"-", -1}, {"B", 1}, {"C", 2}}));
    EXPECT_EQ(PortValueBinding::indexOptions({"-", "-", "X"}), (std::vector<O>{{"-", -1}, {"-", -1}, {"X", 0}}));
    EXPECT_TRUE(PortValueBinding::indexOptions({}).empty());

    auto port = graph.input<TKPortIndex>();
    port->setInputOptions(QStringList{"A", "-", "B"});
    PortValueBinding binding = bind(port);
    const auto options = binding.inputOptions();
    const auto b = std::find_if(options.begin(), options.end(), [](const O& o) { return o.title == "B"; });
    ASSERT_NE(b, options.end());
    // The entry's own index is written, not its position in the list, so choosing B stores 1
    // although it is the third entry.
    binding.setIndex(b->index);
    EXPECT_EQ(port->getValue().toInt64(), 1);
    EXPECT_EQ(binding.index(), 1);
    EXPECT_EQ(binding.indexText(), "1");
}

TEST_F(PortValueBindingTest, NumberTextIsShortestAndReadsBack)
{
    auto port = graph.input<TKPortNumber>();
    PortValueBinding binding = bind(port);
    const struct {
        double value;
        const char* text;
    } cases[] = {{1.0, "1.0"}, {0.25, "0.25"}, {-3.0, "-3.0"}, {0.1, "0.1"}, {100.0, "100.0"}};
    for (const auto& c : cases) {
        port->setValue(TKValue(c.value));
        EXPECT_EQ(binding.numberText(), c.text) << c.value;
    }
    // Exact comparison is intended: the text must name the very same double. 0.30000000000000004,
    // for one, may not be shortened to 0.3, which is a different double.
    for (double value : {1.0 / 3.0, 2.0 / 3.0, 1e-300, 123456789.123456789, -2.5e-7, 6.02214076e23, 1e16, 0.30000000000000004}) {
        port->setValue(TKValue(value));
        const QString text = binding.numberText();
        EXPECT_EQ(TKLeadingDouble(text), value) << text.toStdString();
        // A comma would mean that a locale's decimal or grouping sign got into the text.
        EXPECT_FALSE(text.contains(',')) << text.toStdString();
    }
}

TEST_F(PortValueBindingTest, ValuesOfAnotherKindReadAsDefaults)
{
    // The generic port holds a string, a double and an integer in turn, so this one port can show
    // every getter a value of another kind.
    auto port = graph.input<TKPortGeneric>();
    PortValueBinding binding = bind(port);
    port->setValue(TKValue(QStringLiteral("text")));
    EXPECT_EQ(binding.index(), 0);
    EXPECT_EQ(binding.indexText(), "0");
    EXPECT_FALSE(binding.boolean());
    EXPECT_EQ(binding.number(), 0.0);
    EXPECT_EQ(binding.numberText(), "text"); // a string is shown as it is
    EXPECT_EQ(binding.color(), TKColor::white());
    // The channel is taken from the white that stands for a missing colour, hence 1.0 and not 0.
    EXPECT_EQ(binding.colorChannel(ColorChannel::red), 1.0);

    port->setValue(TKValue(2.5));
    EXPECT_EQ(binding.string(), "");
    // Numbers do convert to an index: 2.5 gives 2, so the half is not rounded up.
    EXPECT_EQ(binding.index(), 2);

    port->setValue(TKValue());
    // A default-constructed value shows as a bare 0, without the .0 that a stored double such as
    // 1.0 gets.
    EXPECT_EQ(binding.numberText(), "0");
    EXPECT_EQ(binding.indexText(), "0");

    port->setValue(TKValue(int64_t(-12)));
    EXPECT_EQ(binding.indexText(), "-12");
}

TEST_F(PortValueBindingTest, ChannelEditKeepsTheOtherChannels)
{
    auto port = graph.input<TKPortColor>();
    port->setValue(TKValue(TKColor(0.1, 0.2, 0.3, 0.4)));
    PortValueBinding binding = bind(port);
    // The port holds the colour as one value, so an edit of one channel has to carry the other
    // three along: green goes from 0.2 to 0.9 while 0.1, 0.3 and 0.4 stay.
    EXPECT_TRUE(binding.setColorChannel(ColorChannel::green, 0.9));
    EXPECT_EQ(port->getValue().color(), TKColor(0.1, 0.9, 0.3, 0.4));
    EXPECT_TRUE(binding.setColorChannel(ColorChannel::alpha, 1.0));
    EXPECT_EQ(binding.color(), TKColor(0.1, 0.9, 0.3, 1.0));
    EXPECT_EQ(binding.colorChannel(ColorChannel::blue), 0.3);

    // Without a colour nothing is written or marked.
    auto generic = graph.input<TKPortGeneric>(QStringLiteral("Other"));
    generic->setValue(TKValue(QStringLiteral("no colour")));
    // Marks and count are reset after the set-up writes, so whatever the checks below find can
    // only come from the refused edit.
    graph.clearMarks();
    changeNotes = 0;
    PortValueBinding none = bind(generic);
    EXPECT_FALSE(none.setColorChannel(ColorChannel::red, 0.5));
    EXPECT_EQ(generic->getValue().toString(), "no colour");
    EXPECT_FALSE(graph.macro->needsExecutionFlag());
    EXPECT_EQ(changeNotes, 0);
}

TEST_F(PortValueBindingTest, BooleanWriteIsRefusedOnConnectedInputsAndOutputs)
{
    auto free = graph.input<TKPortBoolean>(QStringLiteral("Free"));
    auto connected = graph.input<TKPortBoolean>(QStringLiteral("Connected"));
    graph.connect<TKPortBoolean>(connected);
    auto output = graph.output<TKPortBoolean>();

    EXPECT_FALSE(bind(free).isReadOnly());
    EXPECT_TRUE(bind(connected).isReadOnly());
    EXPECT_TRUE(bind(output).isReadOnly());

    // A refused write must leave no trace: it returns false, the value stays false, the macro is
    // not marked and, as the count after the loop shows, no change is noted.
    for (const auto& port : {connected, output}) {
        graph.clearMarks();
        PortValueBinding binding = bind(port);
        EXPECT_FALSE(binding.setBoolean(true));
        EXPECT_FALSE(port->getBoolValue());
        EXPECT_FALSE(graph.macro->needsExecutionFlag());
    }
    EXPECT_EQ(changeNotes, 0);
    PortValueBinding binding = bind(free);
    EXPECT_TRUE(binding.setBoolean(true));
    EXPECT_TRUE(free->getBoolValue());
    EXPECT_TRUE(binding.boolean());
    EXPECT_EQ(changeNotes, 1);
}

TEST_F(PortValueBindingTest, WritesMarkTheContainerOrTheOwner)
{
    auto number = graph.input<TKPortNumber>();
    auto string = graph.input<TKPortString>(QStringLiteral("Text"));
    auto index = graph.input<TKPortIndex>(QStringLiteral("Index"));
    // The writes are stored as functions so that the loop can clear the marks right before each
    // one runs. They run in this order on shared ports: the index gets 3 and then 4, which is why
    // 4 is expected after the loop.
    const std::vector<std::pair<const char*, std::function<void()>>> containerWrites = {
        {"number", [&] { bind(number).setNumber(2.0); }},
        {"string", [&] { bind(string).setString("x"); }},
        {"index", [&] { bind(index).setIndex(3); }},
        {"index text", [&] { bind(index).setIndexText("4"); }},
    };
    for (const auto& [name, write] : containerWrites) {
        graph.clearMarks();
        write();
        EXPECT_TRUE(graph.macro->needsExecutionFlag()) << name;
        // These writes mark the macro around the patch and must leave the patch that owns the port
        // unmarked.
        EXPECT_FALSE(graph.patch->needsExecutionFlag()) << name;
    }
    EXPECT_EQ(index->getValue().toInt64(), 4);

    // The number text marks the owner itself.
    graph.clearMarks();
    bind(number).setNumberText("7");
    EXPECT_TRUE(graph.patch->needsExecutionFlag());
    EXPECT_EQ(number->getDoubleValue(), 7.0);

    // Through a proxy: its owner (the macro) and the published port's owner.
    auto proxy = graph.publish(number);
    ASSERT_NE(proxy, nullptr);
    graph.clearMarks();
    bind(proxy).setNumberText("8.5");
    EXPECT_EQ(number->getDoubleValue(), 8.5);
    EXPECT_TRUE(graph.patch->needsExecutionFlag());
    EXPECT_TRUE(graph.macro->needsExecutionFlag());

    // A root patch's port changes but marks nothing.
    auto rootPort = PortValueTestGraph::addPort<TKPortNumber>(graph.root, QStringLiteral("Root"));
    graph.clearMarks();
    // This kind of write marks the patch around the owner, and a root patch has none.
    bind(rootPort).setNumber(5.0);
    EXPECT_EQ(rootPort->getDoubleValue(), 5.0);
    EXPECT_FALSE(graph.root->needsExecutionFlag());
}

TEST_F(PortValueBindingTest, ChangedWritesNoteTheDocument)
{
    auto number = graph.input<TKPortNumber>();
    PortValueBinding binding = bind(number);
    binding.setNumber(3.0);
    EXPECT_EQ(changeNotes, 1);
    binding.setNumber(3.0); // no change
    EXPECT_EQ(changeNotes, 1);

    // A proxy that publishes nothing changes nothing.
    auto orphan = std::make_shared<TKPortProxy>(graph.macro, QStringLiteral("Orphan"), std::nullopt, TKPortDirection::input);
    PortValueBinding none = bind(orphan);
    // The orphan's binding shares the counter with the first one, so a count that is still 1 means
    // this write added no note. With no published port behind the proxy there is no value to edit,
    // hence no editor either.
    none.setNumber(4.0);
    EXPECT_EQ(changeNotes, 1);
    EXPECT_EQ(none.editorKind(), PortValueEditorKind::none);
}

TEST_F(PortValueBindingTest, EditorFollowsTheEffectivePort)
{
    auto number = graph.input<TKPortNumber>();
    // A slider needs both limits, with the minimum below the maximum. One limit alone, or the
    // empty range from 1.0 to 1.0, leaves the text field.
    const struct {
        std::optional<double> min, max;
        PortValueEditorKind kind;
    } ranges[] = {
        {std::nullopt, std::nullopt, PortValueEditorKind::numberText},
        {0.0, std::nullopt, PortValueEditorKind::numberText},
        {std::nullopt, 1.0, PortValueEditorKind::numberText},
        {1.0, 1.0, PortValueEditorKind::numberText},
        {0.0, 1.0, PortValueEditorKind::numberSlider},
    };
    // All rows use the same port, and setting an empty optional takes away the limit of the row
    // before. The row with 0 to 1 has to stay last: the slider range below and the proxy further
    // down rely on the limits it leaves behind.
    for (const auto& r : ranges) {
        number->setMin(r.min);
        number->setMax(r.max);
        EXPECT_EQ(bind(number).editorKind(), r.kind) << r.min.value_or(-99) << " " << r.max.value_or(-99);
    }
    EXPECT_EQ(bind(number).sliderRange(), std::make_optional(std::pair{0.0, 1.0}));

    auto index = graph.input<TKPortIndex>(QStringLiteral("Index"));
    EXPECT_EQ(bind(index).editorKind(), PortValueEditorKind::indexText);
    // An empty option list is not the same as no list: the port then gets a menu, just one without
    // entries.
    index->setInputOptions(QStringList{});
    EXPECT_EQ(bind(index).editorKind(), PortValueEditorKind::indexMenu);
    EXPECT_TRUE(bind(index).inputOptions().empty());

    EXPECT_EQ(bind(graph.input<TKPortBoolean>(QStringLiteral("B"))).editorKind(), PortValueEditorKind::boolean);
    EXPECT_EQ(bind(graph.input<TKPortString>(QStringLiteral("S"))).editorKind(), PortValueEditorKind::string);
    EXPECT_EQ(bind(graph.input<TKPortColor>(QStringLiteral("C"))).editorKind(), PortValueEditorKind::color);
    EXPECT_EQ(bind(graph.input<TKPortImage>(QStringLiteral("I"))).editorKind(), PortValueEditorKind::image);
    EXPECT_EQ(bind(graph.input<TKPortStructure>(QStringLiteral("St"))).editorKind(), PortValueEditorKind::none);
    EXPECT_EQ(bind(graph.input<TKPortData>(QStringLiteral("D"))).editorKind(), PortValueEditorKind::none);
    EXPECT_EQ(bind(graph.input<TKPortGeneric>(QStringLiteral("G"))).editorKind(), PortValueEditorKind::none);

    // A proxy shows its published port: the slider, and its name under the published key.
    auto proxy = graph.publish(number);
    PortValueBinding published = bind(proxy);
    EXPECT_EQ(published.editorKind(), PortValueEditorKind::numberSlider);
    EXPECT_EQ(published.effectivePort(), number);
    // The editor comes from the published port, but the name is the key of the proxy itself.
    EXPECT_EQ(published.nameText(), proxy->key());
    EXPECT_FALSE(published.showsSplitterButton());

    auto named = graph.input<TKPortString>(QStringLiteral("Named"));
    // The name given at creation is shown until a display name replaces it.
    EXPECT_EQ(bind(named).nameText(), "Named");
    named->setDisplayName(QStringLiteral("Shown"));
    EXPECT_EQ(bind(named).nameText(), "Shown");
}

TEST_F(PortValueBindingTest, NameAndEditorShareTheRow)
{
    auto number = graph.input<TKPortNumber>();
    auto menu = graph.input<TKPortIndex>(QStringLiteral("Menu"));
    menu->setInputOptions(QStringList{"A"});
    // Of a row 100 wide, a number's name gets 65, or 20 when the second argument is true, while
    // the name beside a menu gets 30.
    EXPECT_EQ(bind(number).nameWidth(100.0, false), 65.0);
    EXPECT_EQ(bind(number).nameWidth(100.0, true), 20.0);
    EXPECT_EQ(bind(menu).nameWidth(100.0, false), 30.0);
}

TEST_F(PortValueBindingTest, TypedNumberTextGoesThroughThePortsConversion)
{
    auto number = graph.input<TKPortNumber>();
    number->setMax(1.0);
    PortValueBinding binding = bind(number);
    binding.setNumberText("2.5");
    // The limit applies to typed text too: 2.5 is cut to the maximum of 1.0.
    EXPECT_EQ(number->getDoubleValue(), 1.0);
    number->setMin(0.5);
    // The port holds 1.0 at this point, so ending at 0.5 shows that text without a number is not
    // ignored: it is written as a low value, which the minimum then raises.
    binding.setNumberText("abc");
    EXPECT_EQ(number->getDoubleValue(), 0.5);
}

// What the well decodes reaches the published port: an image (remembered as its platform image,
// the very pixels of the value), or for bytes that give none an empty port; an unread file changes
// nothing.
TEST_F(PortValueBindingTest, ImageWellDataReachesThePublishedPort)
{
    auto image = graph.input<TKPortImage>();
    auto proxy = graph.publish(image);
    PortValueBinding binding = bind(proxy);
    EXPECT_FALSE(binding.thumbnail());

    QImage picture(4, 2, QImage::Format_ARGB32);
    picture.fill(Qt::red);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(picture.save(&buffer, "PNG"));
    // A header that declares more pixels a side than a texture holds.
    QImage tall(1, 8, QImage::Format_ARGB32);
    // The picture is really 1 x 8, so the file stays tiny; only its header will claim the great
    // height.
    tall.fill(Qt::blue);
    QByteArray tallPng;
    QBuffer tallBuffer(&tallPng);
    tallBuffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(tall.save(&tallBuffer, "PNG"));
    // 1 x 100000 in the header, with the header's checksum made anew.
    tallPng.replace(16, 8, QByteArray("\x00\x00\x00\x01\x00\x01\x86\xa0", 8));
    // The header chunk's type starts at byte 12, after the 8-byte signature and the 4-byte length.
    // The checksum covers the 4 type bytes and 13 data bytes, 12 to 28, and is stored at 29 to 32.
    // With a stale checksum a decoder could reject the file as damaged, and the refusal would not
    // be about the size.
    uint32_t crc = 0xFFFFFFFFu;
    for (const char c : tallPng.mid(12, 17)) {
        // Without the cast a byte of 0x80 or more could be sign-extended and flip the upper bits
        // of the checksum.
        crc ^= uint8_t(c);
        // One shift for each bit; the subtraction gives a mask of all ones when the lowest bit is
        // set and zero otherwise, so the polynomial is applied without a branch.
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    crc ^= 0xFFFFFFFFu;
    // PNG stores numbers with the highest byte first: the shifts are 24, 16, 8 and 0.
    for (int i = 0; i < 4; ++i)
        tallPng[29 + i] = char(crc >> (24 - 8 * i));

    // The order of the rows matters. Each refused row follows a good PNG, so the port holds an
    // image that the refusal has to remove.
    const struct {
        const char* name;
        PortValueBinding::DecodedImage decoded;
        std::optional<QSize> shown; // none: the port is empty afterwards
        bool refused;
    } cases[] = {
        {"a PNG", PortValueBinding::decodeImageData(png), QSize(4, 2), false},
        {"bytes that hold no image", PortValueBinding::decodeImageData("no image"), std::nullopt, true},
        {"a PNG again", PortValueBinding::decodeImageData(png), QSize(4, 2), false},
        {"a side beyond the texture limit", PortValueBinding::decodeImageData(tallPng), std::nullopt, true},
    };
    // Index 3 is the row with the oversized side; it has to follow when rows are added or moved.
    // The refusal must name the size that the header declares.
    EXPECT_TRUE(cases[3].decoded.refusal.contains(QStringLiteral("1 x 100000"))) << cases[3].decoded.refusal.toStdString();
    int notes = changeNotes;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.decoded.refusal.isEmpty(), !c.refused) << c.decoded.refusal.toStdString();
        // Read before the write, which may empty the port. Removing an image counts as a change as
        // much as setting one, so the second row is expected to return true because the first left
        // a picture.
        const bool hadImage = image->getImageValue() != nullptr;
        const bool changed = binding.setDecodedImage(c.decoded);
        EXPECT_EQ(changed, c.shown.has_value() || hadImage);
        notes += changed ? 1 : 0;
        EXPECT_EQ(changeNotes, notes);
        if (!c.shown) {
            EXPECT_FALSE(binding.thumbnail());
            EXPECT_FALSE(image->getImageValue());
            // The checks below dereference the thumbnail, which an empty port does not have.
            continue;
        }
        ASSERT_TRUE(binding.thumbnail());
        EXPECT_EQ(binding.thumbnail()->size(), *c.shown);
        ASSERT_EQ(image->getImageValue(), c.decoded.image);
        // Equal cache keys mean that both QImages share the same pixel data; a copy with equal
        // pixels would have another key.
        EXPECT_EQ(binding.thumbnail()->cacheKey(), image->getImageValue()->pixels().cacheKey()) << "one copy";
        EXPECT_EQ(binding.thumbnail()->pixelColor(0, 0), QColor(Qt::red));
    }

    // A file that cannot be read changes nothing; one that can is read and decoded.
    binding.setDecodedImage(PortValueBinding::decodeImageData(png));
    // A file that could not be read differs from bytes that decode to nothing: those empty the
    // port, this leaves the picture set just before in place.
    EXPECT_FALSE(binding.setDecodedImage(PortValueBinding::decodeImageFile(QStringLiteral("/nonexistent/image.png"))));
    EXPECT_TRUE(image->getImageValue());
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QFile file(dir.filePath("red.png"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.write(png) == png.size());
    // Closing writes out the buffered bytes before the file is opened again by its name.
    file.close();
    const PortValueBinding::DecodedImage fromFile = PortValueBinding::decodeImageFile(file.fileName());
    ASSERT_TRUE(fromFile.image);
    EXPECT_EQ(fromFile.thumbnail.size(), QSize(4, 2));

    binding.clearImage();
    EXPECT_FALSE(binding.thumbnail());
}

TEST(PortValueBindingFiles, OnlyRegularFilesWithinTheLimitAreRead)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString regular = dir.filePath("file.bin");
    {
        // The inner scope closes the file, so its bytes are on disk before it is read back.
        QFile file(regular);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // The length is given because the text has a zero byte in the middle, where a plain C
        // string would end: 5 + 1 + 6 = 12 bytes.
        file.write("bytes\0inside", 12);
    }
    EXPECT_EQ(PortValueBinding::readImageFile(regular), std::make_optional(QByteArray("bytes\0inside", 12)));

    // A FIFO would block a reader until a writer comes: it is refused without waiting.
    const QString fifo = dir.filePath("fifo");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    // Nobody ever opens the other end, so a reader that waited would hang the test instead of
    // failing it.
    EXPECT_FALSE(PortValueBinding::readImageFile(fifo));

    // Larger than the limit (a sparse file: nothing is written).
    const QString huge = dir.filePath("huge");
    {
        QFile file(huge);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // One byte past the limit, the smallest size that has to be refused.
        ASSERT_TRUE(file.resize(PortValueBinding::maximumImageFileSize + 1));
    }
    EXPECT_FALSE(PortValueBinding::readImageFile(huge));

    EXPECT_FALSE(PortValueBinding::readImageFile(dir.path()));
    EXPECT_FALSE(PortValueBinding::readImageFile(dir.filePath("missing")));
    EXPECT_FALSE(PortValueBinding::readImageFile(QString()));
    // A device that never runs out of bytes and reports a size of 0, so a size check alone would
    // let it through.
    EXPECT_FALSE(PortValueBinding::readImageFile(QStringLiteral("/dev/zero")));
}

namespace {

// An otherwise empty patch class that reports the splitter's type identifier, which spares the
// test a real splitter.
class SplitterStandIn : public TKPatch {
    TK_PATCH_CLASS(SplitterStandIn)
public:
    static QString patchTypeIdentifier() { return QStringLiteral("teskComposer.patch.splitter"); }
};

} // namespace

TEST_F(PortValueBindingTest, SplitterButtonOnlyForAPublishedSplitterPort)
{
    auto splitter = std::make_shared<SplitterStandIn>();
    graph.macro->addSubnode(splitter);
    auto input = PortValueTestGraph::addPort<TKPortIndex>(splitter, QStringLiteral("Input"));
    input->setInputOptions(QStringList{"A", "B"});
    // The same port before and after publishing: being on a splitter is not enough, the binding
    // has to reach it through a proxy. The last check covers the other half, a published index
    // port whose owner is no splitter.
    EXPECT_FALSE(bind(input).showsSplitterButton());
    auto proxy = graph.macro->publishSubnodeInputPort(input, splitter, QStringLiteral("Input"));
    EXPECT_TRUE(bind(proxy).showsSplitterButton());
    EXPECT_FALSE(bind(graph.publish(graph.input<TKPortIndex>())).showsSplitterButton());
}
