#pragma once
#include <QColor>
#include <QIcon>
#include <QPixmap>

class QPainter;
class QRect;

// The console's pictures, drawn rather than stored, each once: later calls
// hand out the same picture.
QIcon programIcon();              // a black radiation trefoil on a yellow ground
QPixmap trefoilPixmap(int size);  // the same at any size
QPixmap decorativePicture();      // 111 x 88, beside the quit button
QIcon okGlyph();                  // green check mark
QIcon abortGlyph();               // red cross
void paintLamp(QPainter &painter, const QRect &area, const QColor &colour, bool lit);
