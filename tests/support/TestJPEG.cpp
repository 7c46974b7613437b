/*
 * Makes JPEG fixtures from a synthetic RGBA gradient or from flat black. makeTestJPEG encodes
 * through TurboJPEG's one-call API. The progressive, black and pattern makers share one libjpeg
 * routine, which runs a caller's lambda between jpeg_set_defaults and jpeg_start_compress. Each
 * maker copies the result into a vector and releases the library's own buffer before returning.
 */
#include "support/TestJPEG.h"

#include <turbojpeg.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <stdexcept>

#include <jpeglib.h>

namespace qvsdk::test {

std::vector<std::uint8_t> testPatternRGBA(int width, int height) {
    std::vector<std::uint8_t> rgba(static_cast<std::size_t>(width) * height * 4);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            std::uint8_t* pixel = &rgba[(static_cast<std::size_t>(y) * width + x) * 4];
            // Scales x so the first column is 0 and the last 255: for width 256, x 128 gives
            // 128*255/255 = 128. A single column stays 0 instead of dividing by zero.
            pixel[0] = static_cast<std::uint8_t>(width > 1 ? x * 255 / (width - 1) : 0);
            pixel[1] = static_cast<std::uint8_t>(height > 1 ? y * 255 / (height - 1) : 0);
            pixel[2] = 64;
            pixel[3] = 255;
        }
    }
    return rgba;
}

std::vector<std::uint8_t> makeTestJPEG(int width, int height) {
    const std::vector<std::uint8_t> rgba = testPatternRGBA(width, height);
    tjhandle handle = tjInitCompress();
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    const int result =
        tjCompress2(handle, rgba.data(), width, width * 4, height, TJPF_RGBA, &jpeg, &size, TJSAMP_444, 95, 0);
    std::vector<std::uint8_t> data;
    if (result == 0) {
        data.assign(jpeg, jpeg + size);
    }
    tjFree(jpeg);
    tjDestroy(handle);
    // The check comes after tjFree and tjDestroy, so a failed encode still releases the buffer and
    // the handle before throwing.
    if (data.empty()) {
        throw std::runtime_error("TurboJPEG could not encode the test pattern");
    }
    return data;
}

namespace {

/// Encodes `rgba` (width x height pixels of four bytes) with libjpeg's defaults as changed by
/// `configure`. libjpeg's default error handling ends the program, which is what a broken fixture
/// deserves.
std::vector<std::uint8_t> encodeWithLibjpeg(int width, int height, std::vector<std::uint8_t> rgba,
                                            const std::function<void(jpeg_compress_struct&)>& configure) {
    jpeg_compress_struct info{};
    jpeg_error_mgr errors{};
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    // libjpeg grows its own buffer here and sets buffer and size in jpeg_finish_compress; the
    // buffer is released with std::free below.
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = static_cast<JDIMENSION>(width);
    info.image_height = static_cast<JDIMENSION>(height);
    info.input_components = 4;
    info.in_color_space = JCS_EXT_RGBA;
    // Must follow in_color_space, from which jpeg_set_defaults derives the components. configure
    // runs after it so that its changes are not overwritten.
    jpeg_set_defaults(&info);
    configure(info);
    jpeg_start_compress(&info, TRUE);
    while (info.next_scanline < info.image_height) {
        JSAMPROW row = &rgba[std::size_t{info.next_scanline} * width * 4];
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    std::vector<std::uint8_t> data(buffer, buffer + size);
    std::free(buffer);
    return data;
}

}  // namespace

std::vector<std::uint8_t> makeProgressiveJPEG(int width, int height, int scans) {
    constexpr int components = 3;
    if (scans < 1 || scans > 1 + components * 63) {
        throw std::invalid_argument("a progressive test JPEG has from 1 to 190 scans");
    }
    std::vector<jpeg_scan_info> script(static_cast<std::size_t>(scans));
    script[0].comps_in_scan = components;
    for (int c = 0; c < components; ++c) {
        script[0].component_index[c] = c;
    }
    for (int i = 1; i < scans; ++i) {
        script[i].comps_in_scan = 1;
        // Scan i sends coefficient 1 + (i-1) % 63 of component (i-1) / 63, so scans 1 to 63 cover
        // component 0 and scan 64 gives component 1 its coefficient 1. Fields not set stay zero
        // from value-initialisation, so the first scan has Ss = Se = 0 (DC).
        script[i].component_index[0] = (i - 1) / 63;
        script[i].Ss = script[i].Se = 1 + (i - 1) % 63;
    }
    return encodeWithLibjpeg(width, height, testPatternRGBA(width, height), [&](jpeg_compress_struct& info) {
        jpeg_set_quality(&info, 95, TRUE);
        for (int c = 0; c < components; ++c) {
            // Sampling factor 1 for every component replaces libjpeg's default 4:2:0 with 4:4:4.
            info.comp_info[c].h_samp_factor = info.comp_info[c].v_samp_factor = 1;
        }
        // script is captured by reference and outlives the whole encode, so the pointer stays
        // valid through jpeg_finish_compress.
        info.scan_info = script.data();
        info.num_scans = scans;
    });
}

namespace {

std::vector<std::uint8_t> encodeWithCoding(int width, int height, std::vector<std::uint8_t> rgba, LibjpegCoding how) {
    return encodeWithLibjpeg(width, height, std::move(rgba), [&](jpeg_compress_struct& info) {
        if (how.grey) {
            jpeg_set_colorspace(&info, JCS_GRAYSCALE);
        }
        if (how.progressive) {
            jpeg_simple_progression(&info);  // after the colour space, whose components it follows
        }
        info.arith_code = how.arithmetic ? TRUE : FALSE;
        info.restart_in_rows = how.restartRows;
    });
}

}  // namespace

std::vector<std::uint8_t> makeBlackJPEG(int width, int height, LibjpegCoding how) {
    return encodeWithCoding(width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 4, 0),
                            how);
}

std::vector<std::uint8_t> makePatternJPEG(int width, int height, LibjpegCoding how) {
    return encodeWithCoding(width, height, testPatternRGBA(width, height), how);
}

}  // namespace qvsdk::test
