#include "TJpeg.h"

#include <csetjmp>
#include <cstdio>
#include <fstream>
#include <sstream>

#include <jpeglib.h>

namespace {

// libjpeg reports a fatal error by calling error_exit, which must not return: it jumps back to
// the decoder below, which then gives up on the picture.
struct TJpegError {
    jpeg_error_mgr Manager;
    std::jmp_buf Back;
};

void JumpBack(j_common_ptr info) {
    std::longjmp(reinterpret_cast<TJpegError*>(info->err)->Back, 1);
}

void Quiet(j_common_ptr, int) {}

// Decodes into pixels, or only reads the header and checks the whole picture decodes when
// pixels is null. No C++ object with a destructor lives between setjmp and the jump.
bool Decode(const std::string& bytes, TJpegPixels* pixels, int& width, int& height) {
    jpeg_decompress_struct info;
    TJpegError error;
    info.err = jpeg_std_error(&error.Manager);
    error.Manager.error_exit = JumpBack;
    error.Manager.emit_message = Quiet;
    JSAMPARRAY row = nullptr;
    if (setjmp(error.Back)) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    jpeg_read_header(&info, TRUE);
    // CMYK stays CMYK (libjpeg converts only to RGB from YCbCr or grey); everything else comes as RGB.
    if (info.jpeg_color_space != JCS_CMYK && info.jpeg_color_space != JCS_YCCK) info.out_color_space = JCS_RGB;
    jpeg_start_decompress(&info);
    width = static_cast<int>(info.output_width);
    height = static_cast<int>(info.output_height);
    const int channels = info.output_components;
    if (pixels) pixels->Pixels.resize(static_cast<size_t>(width) * static_cast<size_t>(height));
    row = (*info.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&info), JPOOL_IMAGE,
                                    info.output_width * static_cast<JDIMENSION>(channels), 1);
    // Adobe's CMYK JPEGs store the inks inverted.
    const bool inverted = info.saw_Adobe_marker;
    while (info.output_scanline < info.output_height) {
        const size_t y = info.output_scanline;
        jpeg_read_scanlines(&info, row, 1);
        if (!pixels) continue;
        const unsigned char* s = row[0];
        std::uint32_t* d = pixels->Pixels.data() + y * static_cast<size_t>(width);
        for (int x = 0; x < width; ++x, s += channels) {
            std::uint32_t r, g, b;
            if (channels == 4) {
                unsigned c = s[0], m = s[1], yl = s[2], k = s[3];
                if (!inverted) c = 255 - c, m = 255 - m, yl = 255 - yl, k = 255 - k;
                r = c * k / 255, g = m * k / 255, b = yl * k / 255;
            } else if (channels >= 3) {
                r = s[0], g = s[1], b = s[2];
            } else {
                r = g = b = s[0];
            }
            d[x] = (r << 16) | (g << 8) | b;
        }
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return width > 0 && height > 0;
}

}  // namespace

bool DecodeJpeg(const std::string& bytes, TJpegPixels& pixels) {
    if (bytes.empty()) return false;
    pixels = {};
    return Decode(bytes, &pixels, pixels.Width, pixels.Height);
}

std::shared_ptr<TJpegData> ReadJpegFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in.is_open()) return nullptr;
    std::ostringstream bytes;
    bytes << in.rdbuf();
    auto data = std::make_shared<TJpegData>();
    data->Bytes = bytes.str();
    if (data->Bytes.empty()) return nullptr;
    // The whole picture is decoded once, so that a damaged file is found here and not by a
    // printer or a reader later.
    if (!Decode(data->Bytes, nullptr, data->Width, data->Height)) return nullptr;
    return data;
}
