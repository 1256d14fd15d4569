#include "platform/fake/FakeWindowCapture.h"

#include <cmath>
#include <cstdio>

namespace tr::fake {

std::vector<WindowInfo> FakeWindowCapture::onScreenWindows() {
    std::lock_guard lock(m_mutex);
    ++m_windowListCalls;
    return m_windows;
}

std::optional<Image> FakeWindowCapture::captureWindow(std::uint32_t windowNumber) {
    std::lock_guard lock(m_mutex);
    m_captured.push_back(windowNumber);
    if (auto it = m_images.find(windowNumber); it != m_images.end()) {
        return it->second;
    }
    for (const auto& w : m_windows) {
        if (w.windowNumber == windowNumber) {
            return blankImage(static_cast<int>(std::lround(w.width * m_backingScale)),
                              static_cast<int>(std::lround(w.height * m_backingScale)));
        }
    }
    return std::nullopt;
}

double FakeWindowCapture::backingScale() {
    std::lock_guard lock(m_mutex);
    return m_backingScale;
}

std::optional<Image> FakeWindowCapture::scaleImage(const Image& image, int width, int height) {
    std::lock_guard lock(m_mutex);
    m_scaleRequests.emplace_back(width, height);
    if (m_scalingFails || image.width <= 0 || image.height <= 0 || width <= 0 || height <= 0) {
        return std::nullopt;
    }
    return blankImage(width, height);
}

std::optional<std::string> FakeWindowCapture::encodeJPEG(const Image& image, double compression) {
    std::lock_guard lock(m_mutex);
    if (m_encodingFails || image.width <= 0 || image.height <= 0) {
        return std::nullopt;
    }
    char text[96];
    std::snprintf(text, sizeof text, "FAKEJPEG %dx%d q=%.2f", image.width, image.height, compression);
    return std::string(text);
}

void FakeWindowCapture::setWindows(std::vector<WindowInfo> windows) {
    std::lock_guard lock(m_mutex);
    m_windows = std::move(windows);
}

void FakeWindowCapture::setBackingScale(double scale) {
    std::lock_guard lock(m_mutex);
    m_backingScale = scale;
}

void FakeWindowCapture::setCapturedImage(std::uint32_t windowNumber, std::optional<Image> image) {
    std::lock_guard lock(m_mutex);
    m_images[windowNumber] = std::move(image);
}

void FakeWindowCapture::setScalingFails(bool fails) {
    std::lock_guard lock(m_mutex);
    m_scalingFails = fails;
}

void FakeWindowCapture::setEncodingFails(bool fails) {
    std::lock_guard lock(m_mutex);
    m_encodingFails = fails;
}

Image FakeWindowCapture::blankImage(int width, int height) {
    Image image;
    image.width = width;
    image.height = height;
    image.stride = width * 4;
    image.pixels.assign(static_cast<std::size_t>(image.stride) * static_cast<std::size_t>(height), 0x80);
    return image;
}

std::optional<FakeWindowCapture::Encoded> FakeWindowCapture::decodeFakeJPEG(const std::string& bytes) {
    Encoded e;
    if (std::sscanf(bytes.c_str(), "FAKEJPEG %dx%d q=%lf", &e.width, &e.height, &e.compression) != 3) {
        return std::nullopt;
    }
    return e;
}

int FakeWindowCapture::windowListCallCount() const {
    std::lock_guard lock(m_mutex);
    return m_windowListCalls;
}

std::vector<std::uint32_t> FakeWindowCapture::capturedWindows() const {
    std::lock_guard lock(m_mutex);
    return m_captured;
}

std::vector<std::pair<int, int>> FakeWindowCapture::scaleRequests() const {
    std::lock_guard lock(m_mutex);
    return m_scaleRequests;
}

} // namespace tr::fake
