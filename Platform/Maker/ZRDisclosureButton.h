#pragma once

#include <QToolButton>

// A titled disclosure control: a chevron that points right while closed and down while open.
// Clicking it toggles the expansion; toggled(bool) reports it. The title is shown as it stands
// ("&" is no mnemonic). Main thread.
class ZRDisclosureButton : public QToolButton {
    Q_OBJECT

public:
    explicit ZRDisclosureButton(const QString& title = QString(), QWidget* parent = nullptr);

    QString title() const { return m_title; }
    void setTitle(const QString& title);
    bool isExpanded() const { return isChecked(); }
    void setExpanded(bool expanded) { setChecked(expanded); }

protected:
    void checkStateSet() override;
    void nextCheckState() override;

private:
    void updateChevron();

    QString m_title;
};
