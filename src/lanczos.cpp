#include "lanczos.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

constexpr double lobes = 3.0;
constexpr double pi = 3.14159265358979323846;  // C++17 has no std::numbers::pi

double lanczos(double x)
{
    x = std::abs(x);
    if (x < 1e-9)
        return 1.0;
    if (x >= lobes)
        return 0.0;
    const double pi_x = pi * x;
    return lobes * std::sin(pi_x) * std::sin(pi_x / lobes) / (pi_x * pi_x);
}

// For every output position along one axis: the first source sample that
// contributes to it and the normalised weights of the `width` samples from
// there (zero past the image's edge).
struct Taps {
    int width = 0;
    std::vector<int> first;
    std::vector<float> weights;  // width per output position
};

Taps taps_for(int source, int target)
{
    Taps taps;
    const double scale = double(source) / target;
    const double stretch = std::max(scale, 1.0);  // widen the filter when shrinking
    const double radius = lobes * stretch;
    taps.width = int(std::ceil(radius)) * 2 + 1;
    taps.first.resize(std::size_t(target));
    taps.weights.assign(std::size_t(target) * taps.width, 0.0f);
    for (int i = 0; i < target; ++i) {
        const double centre = (i + 0.5) * scale - 0.5;
        const int lo = std::max(0, int(std::ceil(centre - radius)));
        const int hi = std::min({source - 1, int(std::floor(centre + radius)), lo + taps.width - 1});
        float* w = &taps.weights[std::size_t(i) * taps.width];
        double sum = 0;
        for (int s = lo; s <= hi; ++s)
            sum += lanczos((s - centre) / stretch);
        for (int s = lo; s <= hi; ++s)
            w[s - lo] = float(lanczos((s - centre) / stretch) / sum);
        taps.first[std::size_t(i)] = lo;
    }
    return taps;
}

// One pass over premultiplied ARGB pixels stored as four floats each:
// resamples along rows (`horizontal`) or along columns to `target` samples.
std::vector<float> resample(const std::vector<float>& in, int width, int height, int target, bool horizontal)
{
    const Taps taps = taps_for(horizontal ? width : height, target);
    const int out_w = horizontal ? target : width;
    const int out_h = horizontal ? height : target;
    const std::size_t step = horizontal ? 4 : std::size_t(width) * 4;
    std::vector<float> out(std::size_t(out_w) * out_h * 4);
    for (int y = 0; y < out_h; ++y) {
        for (int x = 0; x < out_w; ++x) {
            const int i = horizontal ? x : y;
            const int first = taps.first[std::size_t(i)];
            const float* w = &taps.weights[std::size_t(i) * taps.width];
            const std::size_t start =
                horizontal ? (std::size_t(y) * width + first) * 4 : (std::size_t(first) * width + x) * 4;
            const int available = (horizontal ? width : height) - first;
            const int count = std::min(taps.width, available);
            float sum[4] = {0, 0, 0, 0};
            const float* p = &in[start];
            for (int k = 0; k < count; ++k, p += step)
                for (int c = 0; c < 4; ++c)
                    sum[c] += p[c] * w[k];
            std::copy(sum, sum + 4, &out[(std::size_t(y) * out_w + x) * 4]);
        }
    }
    return out;
}

}  // namespace

QImage lanczos_resize(const QImage& image, QSize size)
{
    if (image.isNull() || size.isEmpty())
        return {};
    // At the same size every tap but the centre one falls on a zero of the
    // kernel: the resize is the identity, without the rounding of the passes.
    if (image.size() == size)
        return image.convertToFormat(QImage::Format_ARGB32);
    const QImage source = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const int w = source.width();
    const int h = source.height();
    std::vector<float> pixels(std::size_t(w) * h * 4);
    for (int y = 0; y < h; ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(source.constScanLine(y));
        float* p = &pixels[std::size_t(y) * w * 4];
        for (int x = 0; x < w; ++x, p += 4) {
            p[0] = float(qAlpha(line[x]));
            p[1] = float(qRed(line[x]));
            p[2] = float(qGreen(line[x]));
            p[3] = float(qBlue(line[x]));
        }
    }
    const std::vector<float> wide = resample(pixels, w, h, size.width(), true);
    const std::vector<float> done = resample(wide, size.width(), h, size.height(), false);

    QImage result(size, QImage::Format_ARGB32_Premultiplied);
    auto clamp = [](float v) { return int(std::lround(std::clamp(v, 0.0f, 255.0f))); };
    for (int y = 0; y < size.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(result.scanLine(y));
        const float* p = &done[std::size_t(y) * size.width() * 4];
        for (int x = 0; x < size.width(); ++x, p += 4) {
            const int a = clamp(p[0]);
            // Ringing can push a premultiplied channel above its alpha.
            line[x] = qRgba(std::min(clamp(p[1]), a), std::min(clamp(p[2]), a), std::min(clamp(p[3]), a), a);
        }
    }
    return result.convertToFormat(QImage::Format_ARGB32);
}
