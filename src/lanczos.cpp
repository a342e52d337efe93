#include "lanczos.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

constexpr double lobes = 3.0;

double lanczos(double x)
{
    x = std::abs(x);
    if (x < 1e-9)
        return 1.0;
    if (x >= lobes)
        return 0.0;
    const double pi_x = M_PI * x;
    return lobes * std::sin(pi_x) * std::sin(pi_x / lobes) / (pi_x * pi_x);
}

// For every output position, the first source index and the normalised
// weights of the source samples that contribute to it.
struct Taps {
    std::vector<int> first;
    std::vector<std::vector<double>> weights;
};

Taps taps_for(int source, int target)
{
    Taps taps;
    const double scale = double(source) / target;
    const double stretch = std::max(scale, 1.0);  // widen the filter when shrinking
    const double radius = lobes * stretch;
    for (int i = 0; i < target; ++i) {
        const double centre = (i + 0.5) * scale - 0.5;
        const int lo = std::max(0, int(std::ceil(centre - radius)));
        const int hi = std::min(source - 1, int(std::floor(centre + radius)));
        std::vector<double> w;
        double sum = 0;
        for (int s = lo; s <= hi; ++s) {
            w.push_back(lanczos((s - centre) / stretch));
            sum += w.back();
        }
        for (double& v : w)
            v /= sum;
        taps.first.push_back(lo);
        taps.weights.push_back(std::move(w));
    }
    return taps;
}

// One pass along rows (horizontal) or columns; channels in premultiplied
// ARGB as doubles, four per pixel.
std::vector<double> resample(const std::vector<double>& in, int width, int height, int target,
                             bool horizontal)
{
    const int source = horizontal ? width : height;
    const Taps taps = taps_for(source, target);
    const int out_w = horizontal ? target : width;
    const int out_h = horizontal ? height : target;
    std::vector<double> out(std::size_t(out_w) * out_h * 4, 0.0);
    for (int y = 0; y < out_h; ++y) {
        for (int x = 0; x < out_w; ++x) {
            const int i = horizontal ? x : y;
            double* o = &out[(std::size_t(y) * out_w + x) * 4];
            for (std::size_t k = 0; k < taps.weights[i].size(); ++k) {
                const int s = taps.first[i] + int(k);
                const int sx = horizontal ? s : x;
                const int sy = horizontal ? y : s;
                const double* p = &in[(std::size_t(sy) * width + sx) * 4];
                for (int c = 0; c < 4; ++c)
                    o[c] += p[c] * taps.weights[i][k];
            }
        }
    }
    return out;
}

}  // namespace

QImage lanczos_resize(const QImage& image, QSize size)
{
    if (image.isNull() || size.isEmpty())
        return {};
    const QImage source = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const int w = source.width();
    const int h = source.height();
    std::vector<double> pixels(std::size_t(w) * h * 4);
    for (int y = 0; y < h; ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(source.constScanLine(y));
        for (int x = 0; x < w; ++x) {
            double* p = &pixels[(std::size_t(y) * w + x) * 4];
            p[0] = qAlpha(line[x]);
            p[1] = qRed(line[x]);
            p[2] = qGreen(line[x]);
            p[3] = qBlue(line[x]);
        }
    }
    const std::vector<double> wide = resample(pixels, w, h, size.width(), true);
    const std::vector<double> done = resample(wide, size.width(), h, size.height(), false);

    QImage result(size, QImage::Format_ARGB32_Premultiplied);
    auto clamp = [](double v) { return int(std::lround(std::clamp(v, 0.0, 255.0))); };
    for (int y = 0; y < size.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(result.scanLine(y));
        for (int x = 0; x < size.width(); ++x) {
            const double* p = &done[(std::size_t(y) * size.width() + x) * 4];
            const int a = clamp(p[0]);
            // Ringing can push a premultiplied channel above its alpha.
            line[x] = qRgba(std::min(clamp(p[1]), a), std::min(clamp(p[2]), a), std::min(clamp(p[3]), a), a);
        }
    }
    return result.convertToFormat(QImage::Format_ARGB32);
}
