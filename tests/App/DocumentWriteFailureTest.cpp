// Writes that fail at the disk (past a file-size limit, on a full disk): each writer of the
// application reports the failure with the system's reason, and the file it would have replaced
// stays byte for byte as it was, with no temporary file left beside it.

#include "App/TKFileAttributesRowView.h"
#include "App/TKFileAttributesView.h"
#include "Document/Document.h"
#include "Document/ObservableDictionary.h"
#include "Support/TKWriteFailure.h"
#include "TKAppTestSupport.h"

#include "TKComposition.h"
#include "TKLog.h"
#include "TKPatch.h"
#include "TKPort.h"

#include <QPushButton>

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>

namespace {

using namespace tkapptest;
using tkwritefailure::Cause;
using tkwritefailure::FailingFolder;

// A file that cannot be opened reads as the text "(unreadable)" rather than as empty bytes, so a
// file that has vanished is told apart from one cut down to nothing.
QByteArray bytesOf(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(unreadable)");
}

// Returns void because the ASSERT macros need it. A failed assertion leaves put alone, and its
// caller carries on. The QFile closes at the end of the scope, which flushes its buffer, so the
// bytes are in the file before the caller's next step.
void put(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

// Builds the system's own text for the error number, EFBIG for the file-size limit and ENOSPC
// otherwise. The checks look for this text inside a longer message, so a writer may add words
// around it.
QString expectedReason(Cause cause)
{
    return qt_error_string(cause == Cause::fileSizeLimit ? EFBIG : ENOSPC);
}

// A document read from the fixture, copied into the folder, with one unsaved edit.
std::unique_ptr<Document> editedDocument(const FailingFolder& folder, const QString& name)
{
    const QString path = folder.filePath(name);
    // Working on a copy keeps the shared fixture out of reach of the saves that follow.
    put(path, bytesOf(fixturePath(QStringLiteral("roundtrip.xml"))));
    auto document = std::make_unique<Document>();
    QString error;
    EXPECT_TRUE(document->readFromFile(path, &error)) << error.toStdString();
    // Without a composition the patch is null, and the && on the next line turns that into a
    // failed expectation instead of a null dereference. EXPECT is used here because a function
    // that returns a value cannot use ASSERT.
    const TKPatchPtr first = document->composition() ? document->composition()->rootPatch()->subnodeForId(QStringLiteral("first")) : nullptr;
    EXPECT_TRUE(first && document->setValueForInputPort(first->getPortForInputKey(QStringLiteral("Number")), TKValue(42.0)));
    // Guards the later check that a failed save leaves the document edited, which would mean
    // nothing if the edit had not registered.
    EXPECT_TRUE(document->isDocumentEdited());
    return document;
}

TEST(DocumentWriteFailureTest, FailedWritesAreReportedAndLeaveTheOldFileWhole)
{
    resetSettings();
    registerTestPatches();
    // Without a value this process runs none of the rows below: it calls expectPassingChildren and
    // returns. With one, the rows run here in the folder it holds.
    const std::optional<FailingFolder> failing = FailingFolder::inChild();
    if (!failing) {
        tkwritefailure::expectPassingChildren();
        return;
    }
    FailingFolder folder = *failing;
    const QString reason = expectedReason(folder.cause());

    struct Row {
        const char* what;
        std::function<void()> run;
    };
    // The rows run in order in one folder, and each ends by removing its files, because the first
    // and last compare the folder's whole listing with a single name.
    const Row rows[] = {
        {"a composition saved over its file",
         [&] {
             const std::unique_ptr<Document> document = editedDocument(folder, QStringLiteral("saved.tkcomposition"));
             const QString path = folder.filePath(QStringLiteral("saved.tkcomposition"));
             const QByteArray before = bytesOf(path);
             QString error;
             // The fixture copy and the snapshot are taken before this point and the checks come
             // after restore, so the save is the one step that meets the exhausted disk.
             folder.exhaust();
             const bool saved = document->saveToPath(path, Document::SaveOperation::save, &error);
             folder.restore();
             EXPECT_FALSE(saved);
             EXPECT_TRUE(error.contains(reason)) << error.toStdString();
             EXPECT_TRUE(document->isDocumentEdited()) << "nothing was saved";
             EXPECT_EQ(bytesOf(path), before);
             // Comparing the full listing, not just the target, is what would reveal a temporary
             // file left behind.
             EXPECT_EQ(folder.entries(), QStringList{QStringLiteral("saved.tkcomposition")});
             document->close();
             QFile::remove(path);
         }},
        {"an autosave over the last good one",
         [&] {
             const std::unique_ptr<Document> document = editedDocument(folder, QStringLiteral("original.tkcomposition"));
             const QString autosave = folder.filePath(QStringLiteral("autosaved.tkcomposition"));
             const QString description = folder.filePath(QStringLiteral("autosaved.json"));
             put(autosave, bytesOf(fixturePath(QStringLiteral("roundtrip.xml"))));
             put(description, QByteArray(R"({"displayName": "earlier", "originalPath": ""})"));
             // Adoption comes before the three snapshots, so whatever it changes in the folder
             // belongs to the baseline and is not blamed on the failed autosaves.
             document->adoptAutosave(autosave);
             const QByteArray autosaveBefore = bytesOf(autosave);
             const QByteArray descriptionBefore = bytesOf(description);
             const QStringList entriesBefore = folder.entries();
             int notices = 0;
             QObject::connect(document.get(), &Document::autosaveNoticeChanged, [&] { ++notices; });
             QStringList logged;
             TKSetLogSink([&](TKLogLevel, const QString& message) { logged << message; });
             folder.exhaust();
             QString error;
             const bool first = document->autosave(&error);
             // Fails for the same cause as the first call, this time with no error string to fill.
             // The two failures together must yield one log line and one change of notice.
             const bool second = document->autosave();
             folder.restore();
             // The sink holds a reference to the local list logged, so it has to be removed before
             // this block ends. No assertion that could return early stands between setting and
             // clearing it.
             TKSetLogSink(nullptr);
             EXPECT_EQ(logged.size(), 1) << "one line for one cause: " << logged.join('\n').toStdString();
             EXPECT_FALSE(first);
             EXPECT_FALSE(second);
             EXPECT_TRUE(error.contains(reason)) << error.toStdString();
             EXPECT_TRUE(document->autosaveNotice().contains(reason)) << document->autosaveNotice().toStdString();
             // Checked before the successful autosave below, since clearing the notice there may
             // raise the signal again.
             EXPECT_EQ(notices, 1) << "one notice for one cause";
             EXPECT_EQ(bytesOf(autosave), autosaveBefore);
             EXPECT_EQ(bytesOf(description), descriptionBefore);
             EXPECT_EQ(folder.entries(), entriesBefore);
             // Once the disk takes writes again, the autosave is written and the notice goes.
             EXPECT_TRUE(document->autosave(&error)) << error.toStdString();
             EXPECT_TRUE(document->autosaveNotice().isEmpty());
             // The earlier autosave was a copy of the plain fixture, while the document carries
             // the value 42 on its input port, so a real write has to change the bytes.
             EXPECT_NE(bytesOf(autosave), autosaveBefore);
             document->close();
             for (const QString& name : folder.entries())
                 QFile::remove(folder.filePath(name));
         }},
        {"data of the file attributes saved over a file",
         [&] {
             ScopedRecordingPresenter presenter;
             const QByteArray data(4096, 'd');
             // The view receives a bare pointer, so the dictionary is declared first and therefore
             // destroyed after it.
             const auto dictionary = ObservableDictionary::withDictionary(TKDictionary({{QStringLiteral("blob"), data}}));
             TKFileAttributesView view(dictionary.get(), [] {});
             const QString path = folder.filePath(QStringLiteral("data.bin"));
             put(path, QByteArray("the old data"));
             // Stands for the user's choice of file when the click below asks where to save.
             presenter->fileToSave = path;
             folder.exhaust();
             view.row(QStringLiteral("blob"))->saveButton()->click();
             folder.restore();
             // An assertion, because the next line reads errors[0]. Failing here leaves just this
             // lambda, and the loop goes on to its next row.
             ASSERT_EQ(presenter->errors.size(), 1U);
             EXPECT_TRUE(presenter->errors[0].message.contains(reason)) << presenter->errors[0].message.toStdString();
             EXPECT_EQ(bytesOf(path), QByteArray("the old data"));
             EXPECT_EQ(folder.entries(), QStringList{QStringLiteral("data.bin")});
             QFile::remove(path);
         }},
    };
    for (const Row& row : rows) {
        // Adds the row's description to any failure inside the lambda, whose line alone would not
        // name the writer being tried.
        SCOPED_TRACE(row.what);
        row.run();
    }
}

} // namespace
