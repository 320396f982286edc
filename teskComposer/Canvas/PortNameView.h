#pragma once

#include "Editor/Views/ElidedTextCache.h"

#include <QGraphicsItem>
#include <QString>

#include <memory>

class TKPort;

// A port's name beside its dot: the key it is published under on the enclosing macro, else its
// display name, else its key; drawn as plain text, leading for an input and trailing for an
// output, in a strip `textWidth` wide and 12 high (0 wide while names are hidden).
class PortNameView : public QGraphicsItem {
public:
    static constexpr double height = 12;

    PortNameView(std::shared_ptr<TKPort> port, bool showPortNames, double textWidth, QGraphicsItem* parent = nullptr);

    // The name a port shows.
    static QString text(const TKPort& port);
    QString text() const;

    QRectF boundingRect() const override;
    void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) override;

private:
    std::weak_ptr<TKPort> m_port;
    bool m_showPortNames;
    double m_textWidth;
    ElidedTextCache m_elided;
};
