#pragma once

#include "CurveGeometry.h"

class QPainter;
// Draws the list in order, antialiased, inside its stroke clip; items of opacity 0 are skipped.
void paintCurveDisplayList(QPainter& painter, const CurveDisplayList& list);
