// Image resizing with Lanczos resampling (three lobes), which Qt lacks.
#pragma once

#include <QImage>
#include <QSize>

// `image` resized to exactly `size`, whatever its proportions; an image of
// that size already comes back with its pixels unchanged. A null image or an
// empty size gives a null image.
QImage lanczos_resize(const QImage& image, QSize size);
