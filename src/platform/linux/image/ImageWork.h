#pragma once
// The image work every screenshot needs, whatever took the picture (X11, a Wayland compositor):
// smooth scaling and JPEG encoding. Safe from any thread.
//
// Shrinking uses pixman's bilinear filter, which at half size averages each 2 x 2 block; larger
// reductions halve step by step first, so every source pixel counts.
//
// JPEG compression maps linearly to libjpeg quality: 0.5 becomes quality 50.
#include <optional>
#include <string>

#include "platform/WindowCapture.h"

namespace tr::linux_platform::ImageWork {

// A new image of exactly width x height; nothing when either image would be empty or the source
// holds fewer bytes than its size says.
std::optional<Image> scale(const Image& image, int width, int height);
// JPEG file bytes (4:2:0); nothing on failure.
std::optional<std::string> encodeJPEG(const Image& image, double compression);
// The libjpeg quality (1-100) used for a compression factor.
int jpegQuality(double compression);

} // namespace tr::linux_platform::ImageWork
