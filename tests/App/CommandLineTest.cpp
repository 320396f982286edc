// The start-up arguments: options, paths in every form a shell or a file manager passes, and one
// document per file however it is named.

#include "App/CommandLine.h"

#include "App/DocumentController.h"
#include "Document/Document.h"
#include "TKAppTestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include <gtest/gtest.h>

namespace {

using namespace tkapptest;

// One start of the program and its expected result. The arguments are a function because the rows
// are made when the tests are registered, long before SetUp creates the folder they refer to. Both
// counts matter only for rows whose action is open.
struct StartupRow {
    // Becomes the end of the test's name, so it must be unique among the rows and hold no spaces
    // or punctuation.
    const char* name;
    // The arguments after the program, made in the test's folder (the working folder).
    std::function<QStringList(const QDir&)> arguments;
    // Parsing alone decides this. A missing file still parses as open and fails later with one
    // error shown, while a remote address fails here.
    CommandLine::Action action;
    // Opened through the document controller: the documents there are then and the errors shown.
    size_t documents;
    size_t errors;
};

class CommandLineStartup : public testing::TestWithParam<StartupRow> {
protected:
    // A failed ASSERT in here keeps the test body from running, so the body can rely on the folder
    // and its document.
    void SetUp() override
    {
        resetSettings();
        registerTestPatches();
        ASSERT_TRUE(dir.isValid());
        previous = QDir::currentPath();
        // The working folder belongs to the whole process, so the old one is noted first. Rows
        // with relative paths depend on this change.
        QDir::setCurrent(dir.path());
        ASSERT_TRUE(QFile::copy(fixturePath(QStringLiteral("roundtrip.xml")), dir.filePath(QStringLiteral("sketch.tkcomposition"))));
        // Gives "sub/../sketch.tkcomposition" a real folder to pass through.
        QDir(dir.path()).mkdir(QStringLiteral("sub"));
    }
    // Runs before the members are destroyed, so the process has left the temporary folder when
    // that is deleted.
    void TearDown() override { QDir::setCurrent(previous); }

    QTemporaryDir dir;
    QString previous;
};

TEST_P(CommandLineStartup, OpensWhatTheArgumentsName)
{
    const StartupRow& row = GetParam();
    const QDir folder(dir.path());
    // The program's name goes first, as in argv, and is not taken for a document.
    const CommandLine commandLine = CommandLine::parse(QStringList{QStringLiteral("teskComposer")} + row.arguments(folder),
                                                       QStringLiteral("1.2"));
    ASSERT_EQ(commandLine.action, row.action) << commandLine.text.toStdString();
    if (row.action != CommandLine::Action::open)
        return;
    for (const QString& path : commandLine.paths)
        EXPECT_TRUE(QFileInfo(path).isAbsolute()) << path.toStdString();

    // Made before the controller so that it receives the errors of opening and outlives the
    // controller.
    ScopedRecordingPresenter presenter;
    DocumentController controller;
    for (const QString& path : commandLine.paths)
        controller.openDocument(path);
    // Three spellings of one file mean three calls of openDocument but one document. A missing
    // file gives 0 documents and 1 error.
    EXPECT_EQ(controller.documents().size(), row.documents);
    EXPECT_EQ(presenter->errors.size(), row.errors);
    // Canonical paths have their links resolved, so the comparison holds even if a document keeps
    // the link's path or the temporary folder lies behind a link.
    for (Document* document : controller.documents())
        EXPECT_EQ(QFileInfo(document->filePath()).canonicalFilePath(), QFileInfo(folder.filePath("sketch.tkcomposition")).canonicalFilePath());
}

INSTANTIATE_TEST_SUITE_P(
    Rows, CommandLineStartup,
    testing::Values(
        StartupRow{"RelativePath", [](const QDir&) { return QStringList{"sketch.tkcomposition"}; }, CommandLine::Action::open, 1, 0},
        StartupRow{"AbsolutePath", [](const QDir& d) { return QStringList{d.filePath("sketch.tkcomposition")}; },
                   CommandLine::Action::open, 1, 0},
        StartupRow{"FileAddress",
                   [](const QDir& d) { return QStringList{QUrl::fromLocalFile(d.filePath("sketch.tkcomposition")).toString()}; },
                   CommandLine::Action::open, 1, 0},
        StartupRow{"SameFileThroughDotDotAndASymlink",
                   [](const QDir& d) {
                       // The link is made when the row's function is called, after SetUp has put
                       // the target in place. The three arguments then lead to the same file by a
                       // plain name, a detour and a link.
                       QFile::link(d.filePath("sketch.tkcomposition"), d.filePath("link.tkcomposition"));
                       return QStringList{"sketch.tkcomposition", "sub/../sketch.tkcomposition", d.filePath("link.tkcomposition")};
                   },
                   CommandLine::Action::open, 1, 0},
        StartupRow{"MissingFile", [](const QDir&) { return QStringList{"missing.tkcomposition"}; }, CommandLine::Action::open, 0, 1},
        StartupRow{"RemoteAddress", [](const QDir&) { return QStringList{"https://example.invalid/a.tkcomposition"}; },
                   CommandLine::Action::fail, 0, 0},
        StartupRow{"UnknownOption", [](const QDir&) { return QStringList{"--frobnicate"}; }, CommandLine::Action::fail, 0, 0},
        StartupRow{"Help", [](const QDir&) { return QStringList{"--help"}; }, CommandLine::Action::printHelp, 0, 0},
        StartupRow{"Version", [](const QDir&) { return QStringList{"--version"}; }, CommandLine::Action::printVersion, 0, 0}),
    [](const testing::TestParamInfo<StartupRow>& info) { return std::string(info.param.name); });

TEST(CommandLine, HelpAndVersionTexts)
{
    ensureApplication();
    const CommandLine help = CommandLine::parse({"teskComposer", "--help"}, "1.2");
    EXPECT_TRUE(help.text.contains("--version")) << help.text.toStdString();
    EXPECT_TRUE(help.text.contains("files")) << help.text.toStdString();
    // The short option gives the version too, and the text carries its own line end.
    EXPECT_EQ(CommandLine::parse({"teskComposer", "-v"}, "1.2").text, "teskComposer 1.2\n");
}

} // namespace
