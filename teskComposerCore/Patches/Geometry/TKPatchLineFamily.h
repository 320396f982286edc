#pragma once

#include "Patches/Render/TKInputPorts.h"
#include "Patches/Render/TKPatchRendering.h"
#include "TKPortColor.h"
#include "TKPortIndex.h"
#include "TKPortNumber.h"

#include <cstdint>
#include <memory>
#include <vector>

// Draws Line Count straight segments that pass from a start line to an end line: their centres lie
// on a cubic Bezier curve from the start position to the end position, pulled toward an attraction
// point; length, orientation (degrees, interpolated per axis) and colour are interpolated between
// the two lines, and Line Phase (degrees) slides the family along the curve, a whole turn bringing
// it back. All segments go to the GPU as one line list, drawn with the pipeline bound on the encoder
// and identity matrices.
class TKPatchLineFamily : public TKPatchRendering {
    TK_PATCH_CLASS(TKPatchLineFamily)
public:
    static inline const QString XStartPositionInputPortKey = QStringLiteral("Start Position X");
    static inline const QString YStartPositionInputPortKey = QStringLiteral("Start Position Y");
    static inline const QString ZStartPositionInputPortKey = QStringLiteral("Start Position Z");
    static inline const QString XStartOrientationInputPortKey = QStringLiteral("Start Orientation X");
    static inline const QString YStartOrientationInputPortKey = QStringLiteral("Start Orientation Y");
    static inline const QString ZStartOrientationInputPortKey = QStringLiteral("Start Orientation Z");
    static inline const QString StartLengthInputPortKey = QStringLiteral("Start Length");
    static inline const QString StartColorInputPortKey = QStringLiteral("Start Color");
    static inline const QString AttractionForceInputPortKey = QStringLiteral("Attraction Force");
    static inline const QString XPointAttractionInputPortKey = QStringLiteral("Attraction Point X");
    static inline const QString YPointAttractionInputPortKey = QStringLiteral("Attraction Point Y");
    static inline const QString ZPointAttractionInputPortKey = QStringLiteral("Attraction Point Z");
    static inline const QString XEndPositionInputPortKey = QStringLiteral("End Position X");
    static inline const QString YEndPositionInputPortKey = QStringLiteral("End Position Y");
    static inline const QString ZEndPositionInputPortKey = QStringLiteral("End Position Z");
    static inline const QString XEndOrientationInputPortKey = QStringLiteral("End Orientation X");
    static inline const QString YEndOrientationInputPortKey = QStringLiteral("End Orientation Y");
    static inline const QString ZEndOrientationInputPortKey = QStringLiteral("End Orientation Z");
    static inline const QString EndLengthInputPortKey = QStringLiteral("End Length");
    static inline const QString EndColorInputPortKey = QStringLiteral("End Color");
    static inline const QString LinePhaseInputPortKey = QStringLiteral("Line Phase");
    static inline const QString LineCountInputPortKey = QStringLiteral("Line Count");
    static inline const QString DepthTestingInputPortKey = QStringLiteral("Depth Testing");

    // More lines than this are not drawn: a larger Line Count (an infinite one reads as the
    // largest integer) draws this many.
    static constexpr int64_t kMaximumLineCount = 100000;

    static QString patchTypeIdentifier() { return QStringLiteral("teskComposer.patch.lineFamily"); }
    static QString localizedName() { return QStringLiteral("Line Family"); }
    static QString localizedDescription() { return QStringLiteral("This patch renders a family of lines."); }

    std::optional<QStringList> sortedPropertyInputPortKeys() const override;
    std::optional<QStringList> sortedPropertyOutputPortKeys() const override { return std::nullopt; }
    TKDictionaryPtr inputPortAttributes(const QString& key) const override;
    void addInputPort(const TKPortPtr& port) override;
    // Reads the ports and queues the drawing when there is a context; always true.
    bool execute(double time, int64_t iteration, const TKFrameArguments& arguments) override;

    std::shared_ptr<TKPortNumber> xStartPositionInputPort() const { return m_inputs.port<TKPortNumber>(XStartPositionInputPortKey); }
    std::shared_ptr<TKPortNumber> yStartPositionInputPort() const { return m_inputs.port<TKPortNumber>(YStartPositionInputPortKey); }
    std::shared_ptr<TKPortNumber> zStartPositionInputPort() const { return m_inputs.port<TKPortNumber>(ZStartPositionInputPortKey); }
    std::shared_ptr<TKPortNumber> xStartOrientationInputPort() const { return m_inputs.port<TKPortNumber>(XStartOrientationInputPortKey); }
    std::shared_ptr<TKPortNumber> yStartOrientationInputPort() const { return m_inputs.port<TKPortNumber>(YStartOrientationInputPortKey); }
    std::shared_ptr<TKPortNumber> zStartOrientationInputPort() const { return m_inputs.port<TKPortNumber>(ZStartOrientationInputPortKey); }
    std::shared_ptr<TKPortNumber> startLengthInputPort() const { return m_inputs.port<TKPortNumber>(StartLengthInputPortKey); }
    std::shared_ptr<TKPortColor> startColorInputPort() const { return m_inputs.port<TKPortColor>(StartColorInputPortKey); }
    std::shared_ptr<TKPortNumber> attractionForceInputPort() const { return m_inputs.port<TKPortNumber>(AttractionForceInputPortKey); }
    std::shared_ptr<TKPortNumber> xPointAttractionInputPort() const { return m_inputs.port<TKPortNumber>(XPointAttractionInputPortKey); }
    std::shared_ptr<TKPortNumber> yPointAttractionInputPort() const { return m_inputs.port<TKPortNumber>(YPointAttractionInputPortKey); }
    std::shared_ptr<TKPortNumber> zPointAttractionInputPort() const { return m_inputs.port<TKPortNumber>(ZPointAttractionInputPortKey); }
    std::shared_ptr<TKPortNumber> xEndPositionInputPort() const { return m_inputs.port<TKPortNumber>(XEndPositionInputPortKey); }
    std::shared_ptr<TKPortNumber> yEndPositionInputPort() const { return m_inputs.port<TKPortNumber>(YEndPositionInputPortKey); }
    std::shared_ptr<TKPortNumber> zEndPositionInputPort() const { return m_inputs.port<TKPortNumber>(ZEndPositionInputPortKey); }
    std::shared_ptr<TKPortNumber> xEndOrientationInputPort() const { return m_inputs.port<TKPortNumber>(XEndOrientationInputPortKey); }
    std::shared_ptr<TKPortNumber> yEndOrientationInputPort() const { return m_inputs.port<TKPortNumber>(YEndOrientationInputPortKey); }
    std::shared_ptr<TKPortNumber> zEndOrientationInputPort() const { return m_inputs.port<TKPortNumber>(ZEndOrientationInputPortKey); }
    std::shared_ptr<TKPortNumber> endLengthInputPort() const { return m_inputs.port<TKPortNumber>(EndLengthInputPortKey); }
    std::shared_ptr<TKPortColor> endColorInputPort() const { return m_inputs.port<TKPortColor>(EndColorInputPortKey); }
    std::shared_ptr<TKPortNumber> linePhaseInputPort() const { return m_inputs.port<TKPortNumber>(LinePhaseInputPortKey); }
    std::shared_ptr<TKPortNumber> lineCountInputPort() const { return m_inputs.port<TKPortNumber>(LineCountInputPortKey); }
    std::shared_ptr<TKPortIndex> depthTestingInputPort() const { return m_inputs.port<TKPortIndex>(DepthTestingInputPortKey); }

    // The geometry of one frame: the two end lines, the attraction, the phase and the count.
    struct Family {
        TKFloat3 startPosition;
        TKFloat3 startOrientation; // degrees
        float startLength = 0;
        TKColor startColor = TKColor::white();
        float attractionForce = 0;
        TKFloat3 attractionPoint;
        TKFloat3 endPosition;
        TKFloat3 endOrientation; // degrees
        float endLength = 0;
        TKColor endColor = TKColor::white();
        float linePhase = 0; // degrees
        int64_t lineCount = 0;
    };
    // The geometry the ports hold now, read in port order (Line Count truncated to an integer).
    Family family() const;
    // The phase as a fraction of a turn, 0 <= f <= 1 (a negative remainder next to 0 rounds to 1).
    static float phaseFraction(float phaseDegrees);
    // Appends two vertices per line, the end that starts at -length / 2 first, both in the line's
    // colour. Nothing for a Line Count below 1; one line at the start for a Line Count of 1 and a
    // whole turn of phase, none for it at any other phase.
    static void appendVertices(const Family& family, std::vector<TKVertex>& vertices);

    // The point multiplied as a row vector by the rotation matrix of the axis (not normalised) and
    // the angle in radians: a turn by -angle about a unit axis.
    static TKFloat3 rotatePointAroundAxis(TKFloat3 point, TKFloat3 axis, float angle);
    static float degreesToRadians(float degrees);
    // a (1 - t) + b t, t not clamped.
    static float mix(float a, float b, float t);
    static TKFloat3 mix(TKFloat3 a, TKFloat3 b, float t);
    // Component by component in double precision.
    static TKColor mix(const TKColor& a, const TKColor& b, double t);

private:
    struct Frame;
    void draw(const Frame& frame, const TKFrameArguments& arguments);

    TKInputPorts m_inputs;
    // The vertex list the render closures fill, kept so that a frame does not allocate it again.
    // Used by the render closures only (one at a time, on the Metal thread).
    std::vector<TKVertex> m_vertices;
};
