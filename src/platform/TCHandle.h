// An object of a C library held together with the function that frees it (a HarfBuzz face, a
// pango attribute list, a GObject, a fontconfig configuration): freed once, when its holder goes
// out of scope, on whatever path the code leaves by. get() lends it, release() hands it on.
//
//     TCHandle<hb_blob_t, hb_blob_destroy> blob(hb_face_reference_table(face, tag));
#pragma once

#include <memory>

template <auto Free>
struct TFreeWith {
    template <class T>
    void operator()(T* object) const noexcept {
        Free(object);
    }
};

template <class T, auto Free>
using TCHandle = std::unique_ptr<T, TFreeWith<Free>>;
