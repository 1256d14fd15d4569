#include "platform/linux/image/ImageWork.h"

#include <pixman.h>
#include <turbojpeg.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace tr::linux_platform {

namespace {

// `source` stretched over a new width x height image with the bilinear filter; an image without
// pixels on failure. x8r8g8b8 to x8r8g8b8 with PIXMAN_OP_SRC, a pure scale transform and pad
// repeat is one of pixman's SIMD fast paths.
Image drawBilinear(const Image& source, int width, int height) {
    Image target{width, height, width * 4, {}};
    target.pixels.resize(static_cast<std::size_t>(target.stride) * static_cast<std::size_t>(height));
    pixman_image_t* from = pixman_image_create_bits(
        PIXMAN_x8r8g8b8, source.width, source.height,
        reinterpret_cast<uint32_t*>(const_cast<std::uint8_t*>(source.pixels.data())), source.stride);
    pixman_image_t* to = pixman_image_create_bits(
        PIXMAN_x8r8g8b8, width, height, reinterpret_cast<uint32_t*>(target.pixels.data()), target.stride);
    if (from && to) {
        pixman_transform_t transform;
        // A side of half an odd length (rounded down) is scaled by exactly 2 and leaves the last
        // source row or column out: a factor a little above 2 would drift across the picture and
        // hit pixel centres somewhere, where one row would stand for two and its neighbour vanish.
        auto factor = [](int from, int to) { return to == from / 2 ? 2.0 : static_cast<double>(from) / to; };
        pixman_transform_init_scale(&transform, pixman_double_to_fixed(factor(source.width, width)),
                                    pixman_double_to_fixed(factor(source.height, height)));
        pixman_image_set_transform(from, &transform);
        pixman_image_set_repeat(from, PIXMAN_REPEAT_PAD);
        pixman_image_set_filter(from, PIXMAN_FILTER_BILINEAR, nullptr, 0);
        pixman_image_composite32(PIXMAN_OP_SRC, from, nullptr, to, 0, 0, 0, 0, 0, 0, width, height);
    } else {
        target.pixels.clear();
    }
    if (from) {
        pixman_image_unref(from);
    }
    if (to) {
        pixman_image_unref(to);
    }
    return target;
}

} // namespace

std::optional<Image> ImageWork::scale(const Image& image, int width, int height) {
    if (width <= 0 || height <= 0 || image.width <= 0 || image.height <= 0 ||
        image.pixels.size() <
            static_cast<std::size_t>(image.stride) * static_cast<std::size_t>(image.height)) {
        return std::nullopt;
    }
    if (width == image.width && height == image.height) {
        Image copy{width, height, width * 4, {}};
        copy.pixels.resize(static_cast<std::size_t>(copy.stride) * static_cast<std::size_t>(height));
        for (int y = 0; y < height; ++y) {
            std::memcpy(&copy.pixels[static_cast<std::size_t>(y) * copy.stride],
                        &image.pixels[static_cast<std::size_t>(y) * image.stride],
                        static_cast<std::size_t>(width) * 4);
        }
        return copy;
    }
    // Bilinear sampling reaches every source pixel down to half size (at exactly half it averages
    // each 2 x 2 block). To shrink further, halve first, as often as needed, so that thin lines and
    // text do not drop out between samples. This is far cheaper than a convolution filter over the
    // whole footprint.
    const Image* source = &image;
    Image halved;
    while (source->width > 2 * width + 1 || source->height > 2 * height + 1) {
        Image half =
            drawBilinear(*source, std::max(width, source->width / 2), std::max(height, source->height / 2));
        if (half.pixels.empty()) {
            return std::nullopt;
        }
        halved = std::move(half);
        source = &halved;
    }
    Image result = drawBilinear(*source, width, height);
    if (result.pixels.empty()) {
        return std::nullopt;
    }
    return result;
}

int ImageWork::jpegQuality(double compression) {
    return std::clamp(static_cast<int>(std::lround(compression * 100.0)), 1, 100);
}

std::optional<std::string> ImageWork::encodeJPEG(const Image& image, double compression) {
    if (image.width <= 0 || image.height <= 0 ||
        image.pixels.size() <
            static_cast<std::size_t>(image.stride) * static_cast<std::size_t>(image.height)) {
        return std::nullopt;
    }
    tjhandle handle = tjInitCompress();
    if (!handle) {
        return std::nullopt;
    }
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    int rc = tjCompress2(handle, image.pixels.data(), image.width, image.stride, image.height, TJPF_BGRX,
                         &buffer, &size, TJSAMP_420, jpegQuality(compression), 0);
    std::optional<std::string> jpeg;
    if (rc == 0 && buffer && size > 0) {
        jpeg = std::string(reinterpret_cast<const char*>(buffer), size);
    }
    tjFree(buffer);
    tjDestroy(handle);
    return jpeg;
}

} // namespace tr::linux_platform
