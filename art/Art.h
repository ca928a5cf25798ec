#pragma once
#include <QColor>
#include <QIcon>
#include <QImage>
#include <QPixmap>

class QPainter;
class QRect;

// The console's pictures as drawn. The program icon and the picture beside the
// quit button are drawn when the program is built and read from its resources
// when it runs (window/Pictures.h); the glyphs and lamps are drawn as they are
// needed, each once: later calls hand out the same picture.
QPixmap trefoilPixmap(int size);  // a black radiation trefoil on a yellow ground
QPixmap drawDecorativePicture();  // 111 x 88, beside the quit button
// The lab's icon: a white panel with a decaying curve of points before the
// trefoil, drawn at each size the desktop asks for.
QPixmap labPixmap(int size);
QIcon labIcon();
QIcon okGlyph();                  // green check mark
QIcon abortGlyph();               // red cross
void paintLamp(QPainter &painter, const QRect &area, const QColor &colour, bool lit);

// The form the build stores them in (geiger-render-art): width, height and QImage format as 32-bit little-endian
// numbers, then the rows, 4 bytes a pixel.
QByteArray storedPixels(const QImage &image);
// A view of stored pixels (a null image when they are not in the stored form);
// it reads the bytes in place, which must outlive it.
QImage storedImage(const uchar *data, qsizetype size);
