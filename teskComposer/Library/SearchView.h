#pragma once

#include <QWidget>

class QLabel;
class QLineEdit;
class QToolButton;

// The search field of the patch library: a magnifying glass, the text field and, while there is
// text, a button that clears it, on a rounded field. Return and clearing leave the text field;
// so does showing the view, once, on the next turn of the event loop.
class SearchView : public QWidget {
    Q_OBJECT

public:
    static constexpr qreal cornerRadius = 8.0;
    static constexpr qreal borderWidth = 2.0;

    explicit SearchView(QWidget* parent = nullptr);

    QString searchString() const;
    void setSearchString(const QString& searchString);
    bool isTextFieldFocused() const;

    QLineEdit* textField() const { return m_textField; }
    QToolButton* clearButton() const { return m_clearButton; }

Q_SIGNALS:
    void searchStringChanged(const QString& searchString);

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void leaveTextField();

    QLabel* m_glass = nullptr;
    QLineEdit* m_textField = nullptr;
    QToolButton* m_clearButton = nullptr;
};
