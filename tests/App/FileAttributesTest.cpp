/*
 * Exercises the attributes editor over an observable dictionary: which values get a row, how edits
 * made in a row reach the dictionary, and how a document stores the result. Most tests call open()
 * to build a view on a small dictionary, drive the row widgets as a user would, and read the
 * outcome back from the dictionary or the rows. The last test goes through a real document
 * instead, from its attributes window to the saved file, and is skipped without a GPU device.
 */
#include "App/TKFileAttributesView.h"

#include "App/DocumentController.h"
#include "Document/Document.h"
#include "Document/ObservableDictionary.h"
#include "App/TKFileAttributesRowView.h"
#include "Maker/ZRTextField.h"
#include "TKAppTestSupport.h"

#include "TKComposition.h"

#include "GPU/Device.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

using namespace tkapptest;
using RowKind = TKFileAttributesView::RowKind;

class FileAttributesTest : public testing::Test {
protected:
    void SetUp() override { ensureApplication(); }

    // A view over a working copy of the entries.
    void open(const TKDictionary& entries)
    {
        dictionary = ObservableDictionary::withDictionary(entries);
        view = std::make_unique<TKFileAttributesView>(dictionary.get(), [this] { ++edits; });
    }
    QStringList rowKeys() const
    {
        QStringList keys;
        for (const TKFileAttributesRowView* row : view->rows())
            keys << row->key();
        return keys;
    }

    // Declared before the view, which is given a raw pointer to it: members are destroyed in
    // reverse order, so the view goes first when the fixture ends.
    std::unique_ptr<ObservableDictionary> dictionary;
    std::unique_ptr<TKFileAttributesView> view;
    int edits = 0;
    QTemporaryDir dir;
};

// An integer gets a row only if a 32-bit float can hold it exactly. A float has 24 significant
// bits, so 16777217 would turn into 16777216 and is left out, while the real 0.1 is accepted
// although it gets rounded.
TEST_F(FileAttributesTest, RowChoice)
{
    struct Case {
        const char* name;
        TKValue value;
        // Empty when the value gets no row, which is separate from kindIndex: 2^24 + 1 has no row
        // but still counts as a number, index 1.
        std::optional<RowKind> row;
        int kindIndex;
    };
    const Case cases[] = {
        {"string", QStringLiteral("x"), RowKind::string, 0},
        {"integer 5", int64_t(5), RowKind::number, 1},
        {"float", 2.5F, RowKind::number, 1},
        {"real rounded to a float", 0.1, RowKind::number, 1},
        {"boolean", true, RowKind::boolean, 2},
        {"data", QByteArray("abc"), RowKind::data, 3},
        {"dictionary", TKDictionary::make(), RowKind::dictionary, 4},
        {"2^24 + 1", int64_t(16777217), std::nullopt, 1},
        {"array", TKMakeArray(), std::nullopt, 0},
        {"date", QDateTime::fromSecsSinceEpoch(0), std::nullopt, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TKFileAttributesView::rowKind(c.value), c.row) << c.name;
        EXPECT_EQ(TKFileAttributesView::valueTypeIndex(c.value), c.kindIndex) << c.name;
    }
    EXPECT_EQ(TKFileAttributesView::valueTypeIndex(std::nullopt), 0);
}

TEST_F(FileAttributesTest, RowsShowTheirValues)
{
    const TKArrayPtr list = TKMakeArray({int64_t(1)});
    // Six entries give four rows: the array and the integer that a float cannot hold are left out.
    // The keys come in code point order, so the capital B (0x42) precedes a (0x61).
    open(TKDictionary({{QStringLiteral("b"), true}, {QStringLiteral("a"), int64_t(5)}, {QStringLiteral("B"), QStringLiteral("text")},
                       {QStringLiteral("list"), list}, {QStringLiteral("big"), int64_t(16777217)}, {QStringLiteral("d"), QByteArray()}}));
    EXPECT_EQ(rowKeys(), (QStringList{QStringLiteral("B"), QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("d")}));
    EXPECT_EQ(view->row(QStringLiteral("a"))->textField()->text(), QStringLiteral("5"));
    EXPECT_TRUE(view->row(QStringLiteral("b"))->toggle()->isChecked());
    EXPECT_EQ(view->row(QStringLiteral("B"))->textField()->text(), QStringLiteral("text"));
    EXPECT_EQ(view->row(QStringLiteral("d"))->byteCount()->text(), QStringLiteral("0 bytes"));
    EXPECT_EQ(view->row(QStringLiteral("b"))->kindMenu()->currentText(), QStringLiteral("Boolean"));
    // Four decimals at most, rounded: 1.23456 becomes 1.2346, and -0.00001 rounds to zero and must
    // lose its minus sign as well.
    EXPECT_EQ(TKFileAttributesRowView::numberText(1.23456F), QStringLiteral("1.2346"));
    EXPECT_EQ(TKFileAttributesRowView::numberText(-0.00001F), QStringLiteral("0"));

    // A number typed into the field is stored as a 32-bit float; the C locale's "." separates.
    QLineEdit* number = view->row(QStringLiteral("a"))->textField();
    number->setText(QStringLiteral("2.5"));
    // setText() does not emit textEdited, which Qt keeps for typing by the user, so the test emits
    // it by hand.
    Q_EMIT number->textEdited(QStringLiteral("2.5"));
    EXPECT_EQ(dictionary->dictionary()->value(QStringLiteral("a")).kind(), TKValue::Kind::Float);
    EXPECT_EQ(dictionary->dictionary()->value(QStringLiteral("a")).toFloat(), 2.5F);
    // Text with a comma leaves the last good value in place, so the 2.5 from the step before is
    // still stored.
    Q_EMIT number->textEdited(QStringLiteral("2,5"));
    EXPECT_EQ(dictionary->dictionary()->value(QStringLiteral("a")).toFloat(), 2.5F);
    EXPECT_GT(edits, 0);
    // The array stays as it is.
    EXPECT_EQ(dictionary->dictionary()->value(QStringLiteral("list")).array(), list);
}

TEST_F(FileAttributesTest, AddingEntriesNumbersTheirKeys)
{
    open(TKDictionary());
    // The first entry takes the plain name and the suffix starts at 2, so three calls in a row do
    // not overwrite each other.
    for (int i = 0; i < 3; ++i)
        view->addEntry();
    EXPECT_EQ(rowKeys(), (QStringList{QStringLiteral("newAttribute"), QStringLiteral("newAttribute#2"), QStringLiteral("newAttribute#3")}));
    for (const QString& key : rowKeys())
        EXPECT_EQ(dictionary->dictionary()->value(key).string(), QString()) << key.toStdString();
    EXPECT_EQ(view->row(QStringLiteral("newAttribute#3"))->kind(), RowKind::string);
}

// Changing to another kind drops the old value for a fixed starting value instead of converting
// it: text becomes 0, the integer 7 becomes the string "-", and 7 also becomes false rather than
// true. Choosing the kind an entry already has keeps the value.
TEST_F(FileAttributesTest, ChangingTheKind)
{
    struct Case {
        TKValue from;
        int index;
        TKValue expected;
    };
    const TKDictionaryPtr nested = TKDictionary::make({{QStringLiteral("k"), int64_t(1)}});
    const Case cases[] = {
        {QStringLiteral("text"), 1, int64_t(0)},
        {int64_t(7), 0, QStringLiteral("-")},
        {int64_t(7), 2, false},
        {true, 3, QByteArray()},
        {QStringLiteral("text"), 0, QStringLiteral("text")}, // the kind it has: unchanged
        {int64_t(7), 1, int64_t(7)},
        {nested, 4, nested},
    };
    for (const Case& c : cases) {
        open(TKDictionary({{QStringLiteral("k"), c.from}}));
        view->setValueType(QStringLiteral("k"), c.index);
        const TKValue now = dictionary->dictionary()->value(QStringLiteral("k"));
        EXPECT_EQ(now.kind(), c.expected.kind()) << c.index;
        EXPECT_TRUE(now.isEqual(c.expected)) << c.index;
    }
    // Dictionary: a nested editor with one entry "newAttribute" = "-".
    open(TKDictionary({{QStringLiteral("k"), QStringLiteral("x")}}));
    QComboBox* menu = view->row(QStringLiteral("k"))->kindMenu();
    menu->setCurrentIndex(4);
    // Changing the index from code emits no activated signal, since Qt sends that only for a
    // choice by the user; the test sends it itself to reach the menu's handler.
    Q_EMIT menu->activated(4);
    view->refresh();
    ASSERT_EQ(view->nestedViews().size(), 1U);
    TKFileAttributesView* inner = view->nestedViews().front();
    ASSERT_EQ(inner->rows().size(), 1U);
    EXPECT_EQ(inner->rows().front()->key(), QStringLiteral("newAttribute"));
    EXPECT_EQ(inner->rows().front()->textField()->text(), QStringLiteral("-"));
}

// Renaming a to c leaves it in first place, where sorting again would give b, c, d; the order has
// to hold through refresh() too.
TEST_F(FileAttributesTest, RenamingKeepsThePlaceAndRefusesTakenKeys)
{
    open(TKDictionary({{QStringLiteral("a"), int64_t(1)}, {QStringLiteral("b"), int64_t(2)}, {QStringLiteral("d"), int64_t(3)}}));
    ZRTextField* field = view->row(QStringLiteral("a"))->keyField();
    field->setText(QStringLiteral("c"));
    Q_EMIT field->editingFinished();
    view->refresh();
    EXPECT_EQ(rowKeys(), (QStringList{QStringLiteral("c"), QStringLiteral("b"), QStringLiteral("d")}));
    EXPECT_EQ(dictionary->dictionary()->value(QStringLiteral("c")).toInt64(), 1);
    EXPECT_FALSE(dictionary->dictionary()->contains(QStringLiteral("a")));

    // Onto an existing key (or an empty one): refused, the field goes back.
    for (const QString& taken : {QStringLiteral("d"), QString()}) {
        ZRTextField* b = view->row(QStringLiteral("b"))->keyField();
        b->setText(taken);
        Q_EMIT b->editingFinished();
        EXPECT_EQ(b->text(), QStringLiteral("b"));
    }
    view->refresh();
    EXPECT_EQ(rowKeys(), (QStringList{QStringLiteral("c"), QStringLiteral("b"), QStringLiteral("d")}));
    // Would be 2 if the refused rename of b had overwritten d.
    EXPECT_EQ(dictionary->dictionary()->value(QStringLiteral("d")).toInt64(), 3);
}

TEST_F(FileAttributesTest, DataLoadAndSaveThroughTheChoosers)
{
    // Answers the file choosers with the paths set on it and collects titles and errors. With no
    // path set, a chooser counts as cancelled.
    ScopedRecordingPresenter presenter;
    open(TKDictionary({{QStringLiteral("blob"), QByteArray()}}));
    const QString source = dir.filePath(QStringLiteral("source.bin"));
    {
        QFile file(source);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // The length is given because the data begins with a zero byte; without it QByteArray
        // would stop there and be empty.
        file.write(QByteArray("\x00\x01\x02zz", 5));
    }
    // Cancelled: nothing changes.
    view->row(QStringLiteral("blob"))->loadButton()->click();
    EXPECT_EQ(presenter->fileChooserTitles, QStringList{QStringLiteral("Choose a file to as data")});
    EXPECT_TRUE(dictionary->dictionary()->value(QStringLiteral("blob")).bytes().isEmpty());

    presenter->fileToOpen = source;
    view->row(QStringLiteral("blob"))->loadButton()->click();
    EXPECT_EQ(dictionary->dictionary()->value(QStringLiteral("blob")).bytes(), QByteArray("\x00\x01\x02zz", 5));
    view->refresh();
    EXPECT_EQ(view->row(QStringLiteral("blob"))->byteCount()->text(), QStringLiteral("5 bytes"));

    const QString target = dir.filePath(QStringLiteral("target.bin"));
    presenter->fileToSave = target;
    view->row(QStringLiteral("blob"))->saveButton()->click();
    QFile written(target);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_EQ(written.readAll(), QByteArray("\x00\x01\x02zz", 5));
    EXPECT_TRUE(presenter->errors.empty());

    // A file that cannot be read, a FIFO and a folder are reported and change nothing.
    const QString fifo = dir.filePath(QStringLiteral("pipe"));
    // Opening a FIFO for reading normally blocks until a writer appears, and there is none here.
    // The load has to turn it down without such an open, or the test would hang.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    for (const QString& bad : {dir.filePath(QStringLiteral("missing")), fifo, dir.path()}) {
        presenter->errors.clear();
        presenter->fileToOpen = bad;
        view->row(QStringLiteral("blob"))->loadButton()->click();
        EXPECT_EQ(presenter->errors.size(), 1U) << bad.toStdString();
        EXPECT_EQ(dictionary->dictionary()->value(QStringLiteral("blob")).bytes().size(), 5);
    }
    // A file that cannot be written is reported.
    presenter->errors.clear();
    presenter->fileToSave = dir.filePath(QStringLiteral("no/such/folder/x.bin"));
    view->row(QStringLiteral("blob"))->saveButton()->click();
    EXPECT_EQ(presenter->errors.size(), 1U);
}

TEST_F(FileAttributesTest, DocumentKeepsEditsAndSavesThem)
{
    if (!gpu::Device::systemDefault())
        GTEST_SKIP() << "no GPU device: " << gpu::Device::lastError();
    ScopedRecordingPresenter presenter;
    DocumentController documents;
    Document* document = documents.newDocument();
    ASSERT_TRUE(document);
    const TKArrayPtr list = TKMakeArray({QStringLiteral("kept")});
    // Put straight into the composition rather than through the view, so the document still counts
    // as unedited and the later edits are what mark it.
    document->composition()->userInfo()->insert(QStringLiteral("list"), list);
    document->composition()->userInfo()->insert(QStringLiteral("nested"), TKDictionary::make({{QStringLiteral("inner"), QStringLiteral("x")}}));
    EXPECT_FALSE(document->isDocumentEdited());

    document->showFileAttributes();
    QPointer<QWidget> window = document->fileAttributesWindow;
    ASSERT_TRUE(window);
    EXPECT_EQ(window->windowTitle(), document->displayName() + QStringLiteral(" - Attributes"));
    auto* view = window->findChild<TKFileAttributesView*>();
    ASSERT_TRUE(view);
    view->addEntry();
    // A nested edit changes the shared dictionary.
    ASSERT_EQ(view->nestedViews().size(), 1U);
    view->nestedViews().front()->setValue(QStringLiteral("inner"), QStringLiteral("y"));
    endTurns();
    EXPECT_TRUE(document->isDocumentEdited());

    // Closed and opened again, the window shows the edits.
    window->close();
    document->showFileAttributes();
    // Closing must not destroy the window: showing the attributes again has to bring back the same
    // object, not a second one.
    EXPECT_EQ(document->fileAttributesWindow, window);
    EXPECT_TRUE(document->observableDictionary().dictionary()->contains(QStringLiteral("newAttribute")));

    const QString path = dir.filePath(QStringLiteral("attributes.tkcomposition"));
    QString error;
    ASSERT_TRUE(document->saveToPath(path, Document::SaveOperation::saveAs, &error)) << error.toStdString();
    // Decodes the bytes on disk instead of asking the document, so the checks below see what was
    // really written.
    const TKDictionaryPtr written = TKComposition::decodeTopDictionary([&] {
        QFile file(path);
        file.open(QIODevice::ReadOnly);
        return file.readAll();
    }());
    ASSERT_TRUE(written);
    const TKDictionaryPtr userInfo = written->value(QStringLiteral("userInfo")).dictionary();
    ASSERT_TRUE(userInfo);
    EXPECT_TRUE(userInfo->contains(QStringLiteral("newAttribute")));
    EXPECT_EQ(userInfo->value(QStringLiteral("nested")).dictionary()->value(QStringLiteral("inner")).string(), QStringLiteral("y"));
    ASSERT_TRUE(userInfo->value(QStringLiteral("list")).array());
    // An array has no row in the editor, yet it must come through editing and saving unchanged.
    EXPECT_EQ(userInfo->value(QStringLiteral("list")).array()->at(0).string(), QStringLiteral("kept"));
    ASSERT_TRUE(documents.closeDocument(document));
    // Deferred deletions are normally carried out by the event loop, which does not run here, so
    // they are delivered by hand before the window is expected to be gone.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(window);
}

} // namespace
