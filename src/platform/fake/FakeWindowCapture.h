#pragma once
// Window list and capture for tests. Captures, scaling and JPEG encoding are stand-ins: a
// captured window is a blank image of its bounds times the backing scale (unless the test set
// one), scaling makes a blank image of the requested size, and the "JPEG" bytes name the
// image size and compression ("FAKEJPEG 800x500 q=0.50"), so tests can read back what was
// encoded.
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/WindowCapture.h"

namespace tr::fake {

class FakeWindowCapture : public WindowCapture {
public:
    // WindowCapture
    std::vector<WindowInfo> onScreenWindows() override;
    std::optional<Image> captureWindow(std::uint32_t windowNumber) override;
    double backingScale() override;
    std::optional<Image> scaleImage(const Image& image, int width, int height) override;
    std::optional<std::string> encodeJPEG(const Image& image, double compression) override;

    // Control surface.
    void setWindows(std::vector<WindowInfo> windows); // front to back
    void setBackingScale(double scale);
    // The image captureWindow() gives for `windowNumber`, or nothing to make the capture fail.
    void setCapturedImage(std::uint32_t windowNumber, std::optional<Image> image);
    void setScalingFails(bool fails);
    void setEncodingFails(bool fails);

    // A blank image of that size.
    static Image blankImage(int width, int height);
    // Reads the size and compression back from bytes encodeJPEG() made.
    struct Encoded {
        int width = 0;
        int height = 0;
        double compression = 0;
    };
    static std::optional<Encoded> decodeFakeJPEG(const std::string& bytes);

    int windowListCallCount() const;
    std::vector<std::uint32_t> capturedWindows() const;
    // Every scaleImage() request as (width, height).
    std::vector<std::pair<int, int>> scaleRequests() const;

private:
    mutable std::mutex m_mutex;
    std::vector<WindowInfo> m_windows;
    double m_backingScale = 1.0;
    std::map<std::uint32_t, std::optional<Image>> m_images;
    bool m_scalingFails = false;
    bool m_encodingFails = false;
    int m_windowListCalls = 0;
    std::vector<std::uint32_t> m_captured;
    std::vector<std::pair<int, int>> m_scaleRequests;
};

} // namespace tr::fake
