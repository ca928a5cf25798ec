#pragma once
#include <QIcon>
#include <QPixmap>

// The program icon and the picture beside the quit button, as the build drew
// them (geiger-render-art) into the program's resources: the program neither
// draws them nor loads the font of the picture's lettering while it starts.
// They are stored as plain pixels, which the program takes as they lie in its
// file, with nothing to decode. Each is read once; later calls hand out the
// same picture.
QIcon programIcon();          // every size the build drew
QPixmap decorativePicture();  // 111 x 88

