#pragma once

#include "CurveGeometry.h"

#include <QPointF>

// The topmost item under a canvas point: grips of 3 radii around handles, stroke outlines of the
// item's width inside the list's stroke clip otherwise; items of opacity 0 take no clicks. -1
// for none.
int hitTestCurveDisplayList(const CurveDisplayList& list, QPointF canvasPoint);
