#pragma once

#include <QLineEdit>

// A single-line text field with two options of the maker's kit, both off by default:
// - selectAllOnMouseDown: a click into the field selects its whole text;
// - allowSpaceKey: the space key types a space even where the surrounding view or a shortcut
//   would take it; without it the space key goes to the surrounding view.
// Typed changes arrive through QLineEdit::textEdited. Main thread.
class ZRTextField : public QLineEdit {
    Q_OBJECT

public:
    explicit ZRTextField(QWidget* parent = nullptr);

    bool selectAllOnMouseDown() const { return m_selectAllOnMouseDown; }
    void setSelectAllOnMouseDown(bool on) { m_selectAllOnMouseDown = on; }
    bool allowSpaceKey() const { return m_allowSpaceKey; }
    void setAllowSpaceKey(bool on) { m_allowSpaceKey = on; }

protected:
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    bool m_selectAllOnMouseDown = false;
    bool m_allowSpaceKey = false;
};
