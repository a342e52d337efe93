// Image resizing with Lanczos resampling (three lobes), which Qt lacks.
#pragma once

#include <QImage>
#include <QSize>

// `image` resized to exactly `size`, whatever its proportions. A null image
// or an empty size gives a null image.
QImage lanczos_resize(const QImage& image, QSize size);
