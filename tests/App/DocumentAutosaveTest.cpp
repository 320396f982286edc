// Autosaving: never into the document's file, at most the delay after the first unsaved edit, a
// notice when it fails; and what the next start makes of the autosaves a run left behind.

#include "Document/Document.h"

#include "App/DocumentController.h"
#include "Document/AutosaveFile.h"
#include "Editor/UndoManager.h"
#include "TKAppTestSupport.h"
#include "TKLogCategoryCapture.h"

#include "TKComposition.h"
#include "TKLog.h"
#include "TKPatch.h"
#include "TKPort.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>

#include <gtest/gtest.h>

namespace {

using namespace tkapptest;

// The autosave folder is one place shared by all the cases and lies outside dir, so it is emptied
// before and after each of them. A leftover would otherwise turn up in the next case's
// leftByEarlierRuns().
class DocumentAutosaveTest : public testing::Test {
protected:
    void SetUp() override
    {
        resetSettings();
        registerTestPatches();
        ASSERT_TRUE(dir.isValid());
        clearAutosaveFolder();
    }
    void TearDown() override { clearAutosaveFolder(); }

    // The path can be a folder, or the plain file that the UnwritableAutosaveFolder row puts in
    // its place. Each needs its own kind of removal; when nothing is there, QFile::remove just
    // fails and the result is ignored.
    static void clearAutosaveFolder()
    {
        const QString folder = AutosaveFile::directory();
        if (QFileInfo(folder).isDir())
            QDir(folder).removeRecursively();
        else
            QFile::remove(folder);
    }

    // Gives the test its own copy to edit and save over. QFile::copy does not overwrite, so the
    // name must be new within dir.
    QString copyOfFixture(const QString& as)
    {
        const QString path = dir.filePath(as);
        EXPECT_TRUE(QFile::copy(fixturePath(QStringLiteral("roundtrip.xml")), path));
        // QFile::copy takes over the source's permissions, so a copy from a read-only source tree
        // could not be saved to without this.
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
        return path;
    }

    // A file that cannot be opened reads the same as an empty one.
    static QByteArray contents(const QString& path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // Goes through the document rather than setting the port directly, so the change counts as an
    // edit that can be undone. False when the composition has no patch "first".
    static bool setNumber(Document& document, double value)
    {
        const TKPatchPtr first = document.composition()->rootPatch()->subnodeForId(QStringLiteral("first"));
        return first && document.setValueForInputPort(first->getPortForInputKey(QStringLiteral("Number")), TKValue(value));
    }

    // Reads the file into a fresh Document, so the answer comes from the disk and not from the
    // document under test. The tests store numbers between 0 and 1, which keeps -1 free to mean an
    // unreadable file or a missing patch.
    static double storedNumber(const QString& path)
    {
        Document document;
        if (!document.readFromFile(path, nullptr))
            return -1;
        const TKPatchPtr first = document.composition()->rootPatch()->subnodeForId(QStringLiteral("first"));
        return first ? first->getPortForInputKey(QStringLiteral("Number"))->getValue().toDouble() : -1;
    }

    // An autosave as a run that ended without closing its document leaves it.
    static QString leaveAutosave(const QByteArray& composition, const QString& originalPath, const QString& name)
    {
        // This object goes away on return while its files stay on disk. That ends this run's hold
        // on them, which is why leftByEarlierRuns() can then list the autosave as left behind.
        const std::unique_ptr<AutosaveFile> file = AutosaveFile::create();
        EXPECT_TRUE(file);
        QFile out(file->compositionPath());
        EXPECT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(composition);
        EXPECT_TRUE(file->writeDescription(originalPath, name));
        return file->compositionPath();
    }

    QTemporaryDir dir;
};

struct AutosaveRow {
    const char* name;
    bool continuousEdits;
    bool autosaveFolderWritable;
};

// Each row runs the same course: edit, wait for an autosave or a notice, check that the document's
// own file is unchanged, then save and check that the autosave state is gone.
class DocumentAutosaves : public DocumentAutosaveTest, public testing::WithParamInterface<AutosaveRow> {};

TEST_P(DocumentAutosaves, NeverTouchTheDocumentsFile)
{
    // In milliseconds. The other waits are multiples of it: 20 * 150 = 3000 as the upper limit for
    // an autosave to come, 4 * 150 = 600 for watching repeated failures.
    constexpr int delay = 150;
    const AutosaveRow& row = GetParam();
    const QString path = copyOfFixture(QStringLiteral("mine.tkcomposition"));
    const QByteArray before = contents(path);
    // Hidden entries are listed too, so a dot file put beside the document would also be noticed.
    const QStringList folderBefore = QDir(dir.path()).entryList(QDir::Files | QDir::Hidden);
    if (!row.autosaveFolderWritable) {
        // A file where the folder should be: nothing can be made there, not even by root.
        QDir().mkpath(QFileInfo(AutosaveFile::directory()).path());
        // Opening for writing creates the file, and it stays after the QFile is closed at the end
        // of this block. clearAutosaveFolder() removes it in TearDown.
        QFile blocker(AutosaveFile::directory());
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    }

    Document document;
    ASSERT_TRUE(document.readFromFile(path, nullptr));
    // Set before the first edit, so that the wait begun by that edit is already the short one.
    document.setAutosaveDelay(delay);
    QStringList notices;
    QObject::connect(&document, &Document::autosaveNoticeChanged, [&](const QString& notice) { notices << notice; });

    QElapsedTimer sinceFirstEdit;
    sinceFirstEdit.start();
    ASSERT_TRUE(setNumber(document, 0.625));
    // Either outcome ends the waiting. A path alone is not enough, since the file must also exist
    // on disk.
    auto autosavedOrFailed = [&] {
        return !notices.isEmpty() || (!document.autosavePath().isEmpty() && QFileInfo::exists(document.autosavePath()));
    };
    int edits = 1;
    if (row.continuousEdits) {
        // An edit every few milliseconds: the autosave still comes within the delay or so.
        while (!autosavedOrFailed() && sinceFirstEdit.elapsed() < 20 * delay) {
            // The first pass has edits == 1 and sets 0.25, the next sets 0.75, and so on. After
            // the initial 0.625 every call therefore changes the value and is a real edit.
            setNumber(document, edits % 2 ? 0.25 : 0.75);
            ++edits;
            endTurns(1);
        }
        // If each edit restarted the delay, it would never run out between edits this close
        // together, and the loop would end at its 3000 ms limit and fail here.
        EXPECT_LT(sinceFirstEdit.elapsed(), 20 * delay);
    }
    ASSERT_TRUE(processUntil(autosavedOrFailed));
    // An autosave does not count as saving: the user's file still lacks the change.
    EXPECT_TRUE(document.isDocumentEdited());

    if (row.autosaveFolderWritable) {
        EXPECT_TRUE(notices.isEmpty());
        EXPECT_TRUE(document.autosavePath().startsWith(AutosaveFile::directory()));
        // With continuous edits the stored number depends on which edit came last before the
        // autosave, so only the single edit has a known value.
        if (!row.continuousEdits) {
            EXPECT_EQ(storedNumber(document.autosavePath()), 0.625);
        }
    } else {
        // Shown once, however often the autosave is tried again.
        const QString notice = document.autosaveNotice();
        EXPECT_TRUE(notice.contains(QStringLiteral("could not be autosaved"))) << notice.toStdString();
        endTurns(1);
        // The condition is never true, so this simply runs the event loop for 600 ms, four times
        // the delay, giving further attempts time to fail. The list must still hold exactly the
        // one notice.
        processUntil([] { return false; }, std::chrono::milliseconds(4 * delay));
        EXPECT_EQ(notices, QStringList{notice});
    }

    // The document's file and folder are as they were until the user saves.
    EXPECT_EQ(contents(path), before);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), folderBefore);
    // Taken from memory because the number of continuous edits, and so the final value, differs
    // from run to run. The saved file is compared with it below.
    const double last = document.composition()->rootPatch()->subnodeForId("first")->getPortForInputKey("Number")->getValue().toDouble();
    // Saving works in the unwritable row as well: it needs only the document's own folder. It also
    // withdraws the notice, as checked below.
    ASSERT_TRUE(document.saveToPath(path, Document::SaveOperation::save, nullptr));
    EXPECT_NE(contents(path), before);
    EXPECT_EQ(storedNumber(path), last);
    EXPECT_FALSE(document.isDocumentEdited());
    EXPECT_TRUE(document.autosavePath().isEmpty());
    EXPECT_TRUE(document.autosaveNotice().isEmpty());
    // In the unwritable row the path is a plain file, so there is no folder to list.
    if (row.autosaveFolderWritable) {
        EXPECT_TRUE(QDir(AutosaveFile::directory()).entryList({QStringLiteral("*.tkcomposition")}, QDir::Files).isEmpty());
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, DocumentAutosaves,
                         testing::Values(AutosaveRow{"OneEdit", false, true}, AutosaveRow{"ContinuousEdits", true, true},
                                         AutosaveRow{"UnwritableAutosaveFolder", false, false}),
                         [](const testing::TestParamInfo<AutosaveRow>& info) { return std::string(info.param.name); });

// The description names the document's file; an undo back to the saved state drops the autosave.
TEST_F(DocumentAutosaveTest, AutosaveDescribesItsFileAndGoesWhenTheChangesAreUndone)
{
    const QString path = copyOfFixture(QStringLiteral("described.tkcomposition"));
    Document document;
    ASSERT_TRUE(document.readFromFile(path, nullptr));
    ASSERT_TRUE(setNumber(document, 0.625));
    // Called directly, so this test does not depend on the delay.
    ASSERT_TRUE(document.autosave());
    const QString autosave = document.autosavePath();
    // The autosave exists at this point, but its document is still open. Listing it as left behind
    // would offer the user a file that is in use.
    const std::vector<AutosaveFile::Left> held = AutosaveFile::leftByEarlierRuns();
    EXPECT_TRUE(held.empty()) << "held by this run";
    // There was one edit, so one undo reaches the state that was read from the file. The autosave
    // is then without purpose and has to go at once, without a save.
    document.undoManager()->undo();
    EXPECT_FALSE(document.isDocumentEdited());
    EXPECT_FALSE(QFileInfo::exists(autosave));
}

// Neither an autosave nor a save prints anything: their trace lines are debug messages of a
// category each, off unless the logging rules turn them on.
TEST_F(DocumentAutosaveTest, AutosaveTracesOnlyThroughItsLoggingCategory)
{
    using tktest::TKLogCategoryCapture;
    const QString path = copyOfFixture(QStringLiteral("traced.tkcomposition"));
    Document document;
    ASSERT_TRUE(document.readFromFile(path, nullptr));
    const QStringList categories{QStringLiteral("tk.document.autosave"), QStringLiteral("tk.document.save")};
    // The pass with the default rules comes first and expects an empty log; the second turns the
    // category on and expects the trace. Each pass sets another number, so there is a new change
    // to autosave.
    for (const bool enabled : {false, true}) {
        SCOPED_TRACE(enabled);
        TKLogCategoryCapture log({QStringLiteral("tk.document.autosave")},
                                 enabled ? TKLogCategoryCapture::Rules::enable : TKLogCategoryCapture::Rules::keepDefault);
        // Watches printed output separately from the log. It must stay empty in both passes, even
        // while the category is on.
        TKPrintCapture printed;
        ASSERT_TRUE(setNumber(document, enabled ? 0.375 : 0.625));
        ASSERT_TRUE(document.autosave());
        EXPECT_TRUE(printed.lines().isEmpty()) << printed.lines().join(QLatin1Char('\n')).toStdString();
        if (enabled) {
            EXPECT_TRUE(log.text().contains(QStringLiteral("for operation:autosaveElsewhereOperation"))) << log.text().toStdString();
            EXPECT_TRUE(log.text().contains(QStringLiteral("didSave(with:)\n:::\nwith error:nil")));
        } else {
            EXPECT_TRUE(log.text().isEmpty()) << log.text().toStdString();
        }
    }

    // The same two passes for an explicit save. Both categories are captured, so that a save going
    // by way of the autosave operation would show up in the log.
    for (const bool enabled : {false, true}) {
        SCOPED_TRACE(enabled);
        TKLogCategoryCapture log(categories, enabled ? TKLogCategoryCapture::Rules::enable : TKLogCategoryCapture::Rules::keepDefault);
        TKPrintCapture printed;
        ASSERT_TRUE(setNumber(document, enabled ? 0.25 : 0.75));
        ASSERT_TRUE(document.saveToPath(path, Document::SaveOperation::save, nullptr));
        EXPECT_TRUE(printed.lines().isEmpty()) << printed.lines().join(QLatin1Char('\n')).toStdString();
        // One comparison covers both passes: the trace must be present when enabled and absent
        // when not.
        EXPECT_EQ(log.text().contains(QStringLiteral("didSave(with:)")), enabled) << log.text().toStdString();
        EXPECT_FALSE(log.text().contains(QStringLiteral("autosaveElsewhereOperation")));
    }
}

// Declared ahead because LeftAutosave takes the fixture by reference while the fixture is
// parameterized by LeftAutosave.
class DocumentAutosaveLeftBehind;

// One case of the next start: leave runs before the controller exists, answer is the reply to the
// restore question, and check looks at the outcome.
struct LeftAutosave {
    const char* name;
    bool answer;
    // Prepares what the earlier run left; answers the document's file (empty: untitled).
    std::function<QString(DocumentAutosaveLeftBehind&)> leave;
    std::function<void(const QString& file, const QString& autosave, DocumentController&, RecordingDialogPresenter&)> check;
};

// The using declarations make the protected helpers public, since the lambdas in the table of
// cases are not members of the fixture.
class DocumentAutosaveLeftBehind : public DocumentAutosaveTest, public testing::WithParamInterface<LeftAutosave> {
public:
    using DocumentAutosaveTest::copyOfFixture;
    using DocumentAutosaveTest::leaveAutosave;
};

TEST_P(DocumentAutosaveLeftBehind, AtTheNextStart)
{
    ScopedRecordingPresenter presenter;
    presenter->restoreAnswer = GetParam().answer;
    const QString file = GetParam().leave(*this);
    const std::vector<AutosaveFile::Left> left = AutosaveFile::leftByEarlierRuns();
    // Exactly one, so that left[0] below is the autosave this case has just made.
    ASSERT_EQ(left.size(), 1u);
    // Taken before the restore. Whatever becomes of the autosave, the document's file must keep
    // these bytes, even when its changes are restored into an open document.
    const QByteArray fileBefore = file.isEmpty() ? QByteArray() : contents(file);
    DocumentController controller;
    controller.restoreAutosavedDocuments();
    GetParam().check(file, left[0].compositionPath, controller, *presenter);
    if (!file.isEmpty()) {
        EXPECT_EQ(contents(file), fileBefore);
    }

    // Nothing is offered twice.
    presenter->restoreQuestions.clear();
    presenter->errors.clear();
    // The first controller is still alive here. A restored autosave belongs to its open document,
    // and the others have left the folder, so the second start should find nothing to ask or
    // report.
    DocumentController nextStart;
    nextStart.restoreAutosavedDocuments();
    EXPECT_TRUE(presenter->restoreQuestions.isEmpty());
    EXPECT_TRUE(presenter->errors.empty());
}

// Opened for reading and writing because the time can only be set on an open file, and WriteOnly
// alone would empty it.
void setModified(const QString& path, const QDateTime& time)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(file.setFileTime(time, QFileDevice::FileModificationTime));
}

// Returns the bytes of a real composition file: the fixture with another number, written to a
// temporary folder that disappears on return. leaveAutosave() can then store them as an autosave.
QByteArray editedComposition(double number)
{
    Document document;
    EXPECT_TRUE(document.readFromFile(fixturePath(QStringLiteral("roundtrip.xml")), nullptr));
    document.composition()->rootPatch()->subnodeForId("first")->getPortForInputKey("Number")->setValue(TKValue(number));
    QTemporaryDir temporary;
    const QString path = temporary.filePath(QStringLiteral("edited.tkcomposition"));
    EXPECT_TRUE(document.write(path, nullptr));
    QFile in(path);
    in.open(QIODevice::ReadOnly);
    return in.readAll();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DocumentAutosaveLeftBehind,
    testing::Values(
        LeftAutosave{"NewerThanItsFileIsRestored", true,
                     [](DocumentAutosaveLeftBehind& test) {
                         const QString file = test.copyOfFixture(QStringLiteral("mine.tkcomposition"));
                         // A minute in the past, so the autosave written next is clearly newer,
                         // even where file times are coarse.
                         setModified(file, QDateTime::currentDateTime().addSecs(-60));
                         test.leaveAutosave(editedComposition(0.125), file, QStringLiteral("mine"));
                         return file;
                     },
                     [](const QString& file, const QString& autosave, DocumentController& controller, RecordingDialogPresenter& presenter) {
                         EXPECT_EQ(presenter.restoreQuestions, QStringList{"mine"});
                         ASSERT_EQ(controller.documents().size(), 1u);
                         Document* restored = controller.documents().front();
                         // The restored document stands for the user's file, not for the autosave
                         // it was read from, so a later save goes to the right place.
                         EXPECT_EQ(restored->filePath(), QFileInfo(file).absoluteFilePath());
                         EXPECT_TRUE(restored->isDocumentEdited());
                         // The document takes over the existing autosave, so its unsaved changes
                         // stay covered until it is saved.
                         EXPECT_EQ(restored->autosavePath(), autosave);
                         EXPECT_EQ(restored->composition()->rootPatch()->subnodeForId("first")->getPortForInputKey("Number")->getValue().toDouble(),
                                   0.125);
                     }},
        LeftAutosave{"OlderThanItsFileIsKeptAside", true,
                     [](DocumentAutosaveLeftBehind& test) {
                         const QString file = test.copyOfFixture(QStringLiteral("mine.tkcomposition"));
                         test.leaveAutosave(editedComposition(0.125), file, QStringLiteral("mine"));
                         // Set after the autosave is written, and a minute ahead, as if the user
                         // had saved the file since. The autosave is then the outdated one.
                         setModified(file, QDateTime::currentDateTime().addSecs(60));
                         return file;
                     },
                     [](const QString&, const QString& autosave, DocumentController& controller, RecordingDialogPresenter& presenter) {
                         // No question is asked although the prepared answer is yes: the file's
                         // later state wins. The autosave is moved rather than deleted, so its
                         // content is not lost.
                         EXPECT_TRUE(presenter.restoreQuestions.isEmpty());
                         EXPECT_TRUE(controller.documents().empty());
                         EXPECT_FALSE(QFileInfo::exists(autosave));
                         EXPECT_TRUE(QFileInfo::exists(QDir(AutosaveFile::unrestoredDirectory()).filePath(QFileInfo(autosave).fileName())));
                     }},
        LeftAutosave{"DeclinedIsDeleted", false,
                     [](DocumentAutosaveLeftBehind& test) {
                         // Without an original path there is no file time to compare with, and the
                         // question is asked anyway.
                         test.leaveAutosave(editedComposition(0.125), QString(), QStringLiteral("Untitled"));
                         return QString();
                     },
                     [](const QString&, const QString& autosave, DocumentController& controller, RecordingDialogPresenter& presenter) {
                         EXPECT_EQ(presenter.restoreQuestions, QStringList{"Untitled"});
                         EXPECT_TRUE(controller.documents().empty());
                         EXPECT_FALSE(QFileInfo::exists(autosave));
                     }},
        LeftAutosave{"UnreadableIsReportedOnceAndKeptAside", true,
                     [](DocumentAutosaveLeftBehind& test) {
                         // These bytes cannot be read as a composition. The question still comes
                         // first, so the failure only shows after the user has said yes.
                         test.leaveAutosave(QByteArray("not a composition"), QString(), QStringLiteral("Sketch"));
                         return QString();
                     },
                     [](const QString&, const QString& autosave, DocumentController& controller, RecordingDialogPresenter& presenter) {
                         EXPECT_EQ(presenter.restoreQuestions, QStringList{"Sketch"});
                         EXPECT_TRUE(controller.documents().empty());
                         ASSERT_EQ(presenter.errors.size(), 1u);
                         const QString kept = QDir(AutosaveFile::unrestoredDirectory()).filePath(QFileInfo(autosave).fileName());
                         // The message must name the new place of the file, as the user has no
                         // other hint where it went.
                         EXPECT_TRUE(presenter.errors[0].message.contains(kept)) << presenter.errors[0].message.toStdString();
                         EXPECT_TRUE(QFileInfo::exists(kept));
                     }}),
    [](const testing::TestParamInfo<LeftAutosave>& info) { return std::string(info.param.name); });

} // namespace
