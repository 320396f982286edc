#pragma once

#include "TKPatch.h"

#include <QPointF>
#include <QSizeF>

#include <optional>

class TKPortIndex;
class TKPortNumber;

// Where to centre an object of a given size so that it sits at one of nine anchor points of the
// render target (a corner, an edge's middle or the centre), moved inwards by the offsets. The
// outputs are in the drawing space of the frame's render target: x from -1 to 1 across its
// width, y from -H/W to H/W.
class TKPatchAnchorPosition : public TKPatch {
    TK_PATCH_CLASS(TKPatchAnchorPosition)
public:
    static inline const QString AnchorInputPortKey = QStringLiteral("Anchor");
    static inline const QString OffsetXInputPortKey = QStringLiteral("Offset X");
    static inline const QString OffsetYInputPortKey = QStringLiteral("Offset Y");
    static inline const QString WidthInputPortKey = QStringLiteral("Width");
    static inline const QString HeightInputPortKey = QStringLiteral("Height");
    static inline const QString PositionXOutputPortKey = QStringLiteral("X Position");
    static inline const QString PositionYOutputPortKey = QStringLiteral("Y Position");

    static QString patchTypeIdentifier() { return QStringLiteral("teskComposer.patch.anchorposition"); }
    static QString localizedName() { return QStringLiteral("Anchor Position"); }
    static QString localizedDescription() { return QString(); }

    std::optional<QStringList> sortedPropertyInputPortKeys() const override;
    std::optional<QStringList> sortedPropertyOutputPortKeys() const override;
    TKDictionaryPtr inputPortAttributes(const QString& key) const override;
    TKDictionaryPtr outputPortAttributes(const QString& key) const override;
    void addInputPort(const TKPortPtr& port) override;
    void addOutputPort(const TKPortPtr& port) override;

    // The position for anchor index 0 ... 10 (column index mod 3, row index / 3; row 3 is
    // centred vertically) on a target of the given pixel size; (0, 0) without a size or with a
    // width or height of 0 or less.
    static QPointF anchorPosition(int64_t anchor, double offsetX, double offsetY, double width, double height,
                                  const std::optional<QSizeF>& destination);

    bool execute(double time, int64_t iteration, const TKFrameArguments& arguments) override;

private:
    TKPortRef<TKPortIndex> m_anchorInputPort;
    TKPortRef<TKPortNumber> m_offsetXInputPort;
    TKPortRef<TKPortNumber> m_offsetYInputPort;
    TKPortRef<TKPortNumber> m_widthInputPort;
    TKPortRef<TKPortNumber> m_heightInputPort;
    TKPortRef<TKPortNumber> m_xOutputPort;
    TKPortRef<TKPortNumber> m_yOutputPort;
};
