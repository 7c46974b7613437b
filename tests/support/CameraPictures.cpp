#include "support/CameraPictures.h"

#include "qvsdk/platform/Image.h"

#include <cairo.h>
#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <mutex>

namespace qvsdk::test {

namespace {

/// The cameras' colours, in turn.
constexpr std::array<std::array<double, 3>, 6> kColours = {{
    {200, 60, 50}, {50, 160, 70}, {60, 90, 210}, {210, 170, 40}, {150, 60, 190}, {40, 170, 180},
}};

/// The bar's width as a share of the picture's, and how far it moves per frame.
constexpr std::size_t kBarShare = 12;
constexpr std::size_t kStepsAcross = 40;

/// The caption's lines are this share of the picture's height.
constexpr double kLineShare = 12.0;

using Surface = std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)>;
using Context = std::unique_ptr<cairo_t, decltype(&cairo_destroy)>;

std::string utcTime(std::uint64_t timestampMs) {
    const auto seconds = static_cast<std::time_t>(timestampMs / 1000);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char text[48];
    const std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &utc);
    char milliseconds[8];
    std::snprintf(milliseconds, sizeof milliseconds, ".%03u", static_cast<unsigned>(timestampMs % 1000));
    return std::string(text, length) + milliseconds + " UTC";
}

}  // namespace

std::vector<std::string> CameraPictures::caption(const Frame& frame) {
    return {frame.cameraName, utcTime(frame.timestampMs), "frame " + std::to_string(frame.frameNumber)};
}

std::vector<std::uint8_t> CameraPictures::rgba(const Frame& frame, std::size_t width, std::size_t height) {
    if (width == 0 || height == 0) {
        return {};
    }
    Surface surface(cairo_image_surface_create(CAIRO_FORMAT_RGB24, static_cast<int>(width), static_cast<int>(height)),
                    cairo_surface_destroy);
    Context cairo(cairo_create(surface.get()), cairo_destroy);
    const double w = static_cast<double>(width);
    const double h = static_cast<double>(height);

    // The camera's colour, darker towards the bottom.
    const auto& colour = kColours[frame.cameraIndex % kColours.size()];
    auto* gradient = cairo_pattern_create_linear(0, 0, 0, h);
    cairo_pattern_add_color_stop_rgb(gradient, 0, colour[0] / 255, colour[1] / 255, colour[2] / 255);
    cairo_pattern_add_color_stop_rgb(gradient, 1, colour[0] * 0.4 / 255, colour[1] * 0.4 / 255, colour[2] * 0.4 / 255);
    cairo_set_source(cairo.get(), gradient);
    cairo_paint(cairo.get());
    cairo_pattern_destroy(gradient);

    // The bar, one step further right with every frame.
    const double barLeft = static_cast<double>(frame.frameNumber % kStepsAcross) * w / kStepsAcross;
    cairo_set_source_rgb(cairo.get(), 235.0 / 255, 235.0 / 255, 235.0 / 255);
    cairo_rectangle(cairo.get(), std::floor(barLeft), 0, std::floor(w / kBarShare) + 1, h);
    cairo_fill(cairo.get());

    // The caption, white on a dark band at the top left.
    const auto lines = caption(frame);
    const double lineHeight = std::max(8.0, h / kLineShare);
    // What the font machinery keeps is given back when the process ends, after its last picture, so
    // that a leak checker sees none of it in any program that draws.
    static std::once_flag releaseAtExit;
    std::call_once(releaseAtExit, [] { std::atexit(releaseFonts); });
    cairo_select_font_face(cairo.get(), "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
    cairo_set_font_size(cairo.get(), lineHeight * 0.8);
    double widest = 0;
    for (const auto& line : lines) {
        cairo_text_extents_t extents;
        cairo_text_extents(cairo.get(), line.c_str(), &extents);
        widest = std::max(widest, extents.x_advance);
    }
    const double margin = lineHeight * 0.3;
    cairo_set_source_rgba(cairo.get(), 0, 0, 0, 0.6);
    cairo_rectangle(cairo.get(), 0, 0, widest + 2 * margin, lines.size() * lineHeight + 2 * margin);
    cairo_fill(cairo.get());
    cairo_set_source_rgb(cairo.get(), 1, 1, 1);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        cairo_move_to(cairo.get(), margin, margin + (i + 0.8) * lineHeight);
        cairo_show_text(cairo.get(), lines[i].c_str());
    }
    cairo_surface_flush(surface.get());

    // Cairo keeps each pixel as one native-endian 32-bit word, 0x00RRGGBB.
    std::vector<std::uint8_t> pixels(width * height * 4);
    const auto* data = cairo_image_surface_get_data(surface.get());
    const auto stride = static_cast<std::size_t>(cairo_image_surface_get_stride(surface.get()));
    for (std::size_t y = 0; y < height; ++y) {
        const auto* row = reinterpret_cast<const std::uint32_t*>(data + y * stride);
        for (std::size_t x = 0; x < width; ++x) {
            std::uint8_t* pixel = &pixels[(y * width + x) * 4];
            pixel[0] = static_cast<std::uint8_t>(row[x] >> 16);
            pixel[1] = static_cast<std::uint8_t>(row[x] >> 8);
            pixel[2] = static_cast<std::uint8_t>(row[x]);
            pixel[3] = 255;
        }
    }
    return pixels;
}

void CameraPictures::releaseFonts() {
    cairo_debug_reset_static_data();
    FcFini();
}

std::vector<std::uint8_t> CameraPictures::jpeg(const Frame& frame, std::size_t width, std::size_t height) {
    const auto image = Image::create(width, height, rgba(frame, width, height));
    return image ? image->jpegData(0.8) : std::vector<std::uint8_t>();
}

}  // namespace qvsdk::test
