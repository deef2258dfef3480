#include "TJpeg.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <fstream>
#include <sstream>

std::shared_ptr<TJpegData> ReadJpegFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in.is_open()) return nullptr;
    std::ostringstream bytes;
    bytes << in.rdbuf();
    auto data = std::make_shared<TJpegData>();
    data->Bytes = bytes.str();
    if (data->Bytes.empty()) return nullptr;

    // The size comes from the JPEG's header as the loader reads it.
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("jpeg", nullptr);
    if (!loader) return nullptr;
    bool ok = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(data->Bytes.data()), data->Bytes.size(),
                                      nullptr);
    ok = gdk_pixbuf_loader_close(loader, nullptr) && ok;
    GdkPixbuf* pixbuf = ok ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
    if (pixbuf) {
        data->Width = gdk_pixbuf_get_width(pixbuf);
        data->Height = gdk_pixbuf_get_height(pixbuf);
    }
    g_object_unref(loader);
    if (data->Width <= 0 || data->Height <= 0) return nullptr;
    return data;
}
