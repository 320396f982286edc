// The size of a text view's laid-out text.

#include "TKCanvasTestSupport.h"

#include "Canvas/TextContentSize.h"
#include "TKLogCategoryCapture.h"

#include <QApplication>
#include <QTextEdit>

#include <gtest/gtest.h>

#include <string>

namespace {

class TextContentSizeTest : public testing::Test {
protected:
    // A QTextEdit can be built only once a QApplication exists, so this runs before the body of
    // each test.
    void SetUp() override
    {
        tkcanvastest::ensureApplication();
    }

    // A plain-text view whose text area is 200 wide.
    static std::unique_ptr<QTextEdit> makeView(const QString& text)
    {
        auto view = std::make_unique<QTextEdit>();
        // A frame or a vertical scroll bar would take pixels from the viewport. Without them the
        // 200 of the resize below is the full text width that the tests compare with.
        view->setFrameShape(QFrame::NoFrame);
        view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        view->resize(200, 100);
        view->setPlainText(text);
        view->show();
        return view;
    }
};

TEST_F(TextContentSizeTest, MeasuresTheTextLaidOutAtTheViewsWidth)
{
    const auto oneLine = makeView(QStringLiteral("note"));
    const auto wrapped = makeView(QString(QStringLiteral("word ")).repeated(60));
    const auto threeLines = makeView(QStringLiteral("a\nb\nc"));
    const QSizeF one = textContentSize(oneLine.get());
    EXPECT_EQ(one.width(), 200);
    EXPECT_GT(one.height(), 0);
    // Text too long for one line wraps at the width instead of widening.
    const QSizeF many = textContentSize(wrapped.get());
    EXPECT_EQ(many.width(), 200);
    // 60 repeats of "word " are 300 characters, far more than two lines of 200 pixels hold.
    EXPECT_GT(many.height(), 2 * one.height());
    EXPECT_GT(textContentSize(threeLines.get()).height(), 2 * one.height());
    // A narrower view gives taller text.
    wrapped->resize(100, 100);
    // The same view is measured again after the resize, so a size remembered from the first call
    // would fail here.
    EXPECT_GT(textContentSize(wrapped.get()).height(), many.height());
}

TEST_F(TextContentSizeTest, NoViewGivesZeroAndTracesIt)
{
    tktest::TKLogCategoryCapture capture({QStringLiteral("tk.canvas.text")});
    testing::internal::CaptureStdout();
    const QSizeF size = textContentSize(nullptr);
    // The capture ends before the checks, so that their own failure text isn't swallowed by it.
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(size, QSizeF(0, 0));
    EXPECT_EQ(printed, std::string());
    // Stops here on an empty capture, since the next check indexes the first line.
    ASSERT_EQ(capture.lines().size(), 1);
    EXPECT_TRUE(capture.lines()[0].endsWith(QStringLiteral(" has no layout manager and can not calculate its contentsize.")))
        << capture.text().toStdString();
}

} // namespace
