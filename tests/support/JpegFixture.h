// A tiny JPEG made on the spot, for the tests of the JPEG reader and of the output wing (their
// programs link gdk-pixbuf).
#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <memory>

#include "engine/TPageModel.h"

inline std::shared_ptr<TJpegData> MakeJpeg(int w, int h) {
    GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, w, h);
    gdk_pixbuf_fill(pixbuf, 0x204080ff);
    gchar* buffer = nullptr;
    gsize size = 0;
    gboolean ok = gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "jpeg", nullptr, "quality", "90", nullptr);
    g_object_unref(pixbuf);
    if (!ok) return nullptr;
    auto jpeg = std::make_shared<TJpegData>();
    jpeg->Bytes.assign(buffer, size);
    jpeg->Width = w;
    jpeg->Height = h;
    g_free(buffer);
    return jpeg;
}
