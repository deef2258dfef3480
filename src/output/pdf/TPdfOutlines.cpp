#include "TPdfOutlines.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <utility>

#include "../../platform/TCHandle.h"
#include "../../platform/TFileDescriptor.h"

namespace {

using TBlob = TCHandle<hb_blob_t, hb_blob_destroy>;

std::uint32_t Be16(const char* p) {
    return (static_cast<std::uint32_t>(static_cast<unsigned char>(p[0])) << 8) | static_cast<unsigned char>(p[1]);
}

std::uint32_t Be32(const char* p) { return (Be16(p) << 16) | Be16(p + 2); }

// The glyph ids a composite glyph is made of.
void Components(const std::string& glyph, std::vector<unsigned>& out) {
    if (glyph.size() < 10 || static_cast<std::int16_t>(Be16(glyph.data())) >= 0) return;
    constexpr std::uint32_t Words = 0x0001, Scale = 0x0008, More = 0x0020, XYScale = 0x0040, TwoByTwo = 0x0080;
    size_t at = 10;
    while (at + 4 <= glyph.size()) {
        const std::uint32_t flags = Be16(glyph.data() + at);
        out.push_back(Be16(glyph.data() + at + 2));
        at += 4 + ((flags & Words) ? 4 : 2);
        at += (flags & Scale) ? 2 : (flags & XYScale) ? 4 : (flags & TwoByTwo) ? 8 : 0;
        if (!(flags & More)) break;
    }
}

// The two tables made here, and the face the others come from.
struct TCompactTables {
    hb_face_t* Outlines;
    hb_blob_t* Glyf;
    hb_blob_t* Loca;
};

hb_blob_t* CompactTable(hb_face_t*, hb_tag_t tag, void* user) {
    auto* tables = static_cast<TCompactTables*>(user);
    if (tag == HB_TAG('g', 'l', 'y', 'f')) return hb_blob_reference(tables->Glyf);
    if (tag == HB_TAG('l', 'o', 'c', 'a')) return hb_blob_reference(tables->Loca);
    return hb_face_reference_table(tables->Outlines, tag);
}

void FreeTables(void* user) {
    auto* tables = static_cast<TCompactTables*>(user);
    hb_blob_destroy(tables->Glyf);
    hb_blob_destroy(tables->Loca);
    hb_face_destroy(tables->Outlines);
    delete tables;
}

// A blob over a container's bytes; the blob owns the container.
template <class T>
hb_blob_t* BlobOf(T* held) {
    return hb_blob_create(reinterpret_cast<const char*>(held->data()),
                          static_cast<unsigned>(held->size() * sizeof(held->front())), HB_MEMORY_MODE_READONLY, held,
                          [](void* p) { delete static_cast<T*>(p); });
}

// The offset table of glyphs laid out one after the other in id order, in the face's format
// (16 bits: halved offsets), big-endian; filled a run of equal offsets at a time.
template <class T>
hb_blob_t* OffsetsOf(const std::map<unsigned, std::string>& bytes) {
    auto* offsets = new std::vector<T>(bytes.rbegin()->first + 2);
    std::uint32_t at = 0;
    unsigned filled = 0;
    auto fill = [&](unsigned to) {  // entries [filled, to) point at at
        const auto value = static_cast<T>(sizeof(T) == 2 ? at / 2 : at);
        std::fill(offsets->begin() + filled, offsets->begin() + to,
                  sizeof(T) == 2 ? static_cast<T>(__builtin_bswap16(static_cast<std::uint16_t>(value)))
                                 : static_cast<T>(__builtin_bswap32(static_cast<std::uint32_t>(value))));
        filled = to;
    };
    for (const auto& [glyph, own] : bytes) {
        if (own.empty()) continue;
        fill(glyph + 1);
        at += static_cast<std::uint32_t>(own.size());
    }
    fill(static_cast<unsigned>(offsets->size()));
    return BlobOf(offsets);
}

}  // namespace

hb_face_t* CompactOutlines(hb_face_t* face, hb_face_t* outlines, const std::string& path,
                           const std::vector<unsigned>& glyphs) {
    const TBlob file(hb_face_reference_blob(face));
    const TBlob glyf(hb_face_reference_table(face, HB_TAG('g', 'l', 'y', 'f')));
    const TBlob loca(hb_face_reference_table(face, HB_TAG('l', 'o', 'c', 'a')));
    const TBlob head(hb_face_reference_table(face, HB_TAG('h', 'e', 'a', 'd')));
    unsigned fileLength = 0, glyfLength = 0, locaLength = 0, headLength = 0;
    const char* fileData = hb_blob_get_data(file.get(), &fileLength);
    const char* glyfData = hb_blob_get_data(glyf.get(), &glyfLength);
    const char* locaData = hb_blob_get_data(loca.get(), &locaLength);
    const char* headData = hb_blob_get_data(head.get(), &headLength);
    const unsigned count = hb_face_get_glyph_count(face);
    if (!fileData || !glyfData || !locaData || !headData || headLength < 54 || count == 0) return nullptr;
    // The outline table's place in the file: only its address is taken, none of its pages read.
    if (glyfData < fileData || glyfData + glyfLength > fileData + fileLength) return nullptr;
    const auto glyfOffset = static_cast<off_t>(glyfData - fileData);
    const bool shortOffsets = Be16(headData + 50) == 0;
    const unsigned entry = shortOffsets ? 2 : 4;
    if (locaLength / entry < count + 1) return nullptr;
    auto offset = [&](unsigned glyph) -> std::uint32_t {
        return shortOffsets ? 2 * Be16(locaData + 2 * glyph) : Be32(locaData + 4 * glyph);
    };

    TFileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.Get() < 0) return nullptr;
    // Each round reads the glyphs found so far, nearby ones in one read, then looks for the
    // components of the composites among them.
    std::map<unsigned, std::string> bytes;
    std::vector<unsigned> pending(glyphs);
    pending.push_back(0);
    while (!pending.empty()) {
        std::vector<std::pair<std::uint32_t, unsigned>> wanted;  // offset in the table, glyph
        for (unsigned glyph : pending) {
            if (glyph >= count || bytes.count(glyph)) continue;
            const std::uint32_t start = offset(glyph), end = offset(glyph + 1);
            if (end > glyfLength || start > end) return nullptr;
            bytes[glyph];
            if (end > start) wanted.emplace_back(start, glyph);
        }
        pending.clear();
        std::sort(wanted.begin(), wanted.end());
        std::string run;
        for (size_t i = 0; i < wanted.size();) {
            constexpr std::uint32_t Gap = 4096;
            const std::uint32_t from = wanted[i].first;
            std::uint32_t to = offset(wanted[i].second + 1);
            size_t j = i + 1;
            for (; j < wanted.size() && wanted[j].first <= to + Gap; ++j) to = std::max(to, offset(wanted[j].second + 1));
            run.resize(to - from);
            if (::pread(fd.Get(), run.data(), run.size(), glyfOffset + from) != static_cast<ssize_t>(run.size()))
                return nullptr;
            for (; i < j; ++i) {
                const unsigned glyph = wanted[i].second;
                std::string& own = bytes[glyph];
                own.assign(run, wanted[i].first - from, offset(glyph + 1) - wanted[i].first);
                Components(own, pending);
            }
        }
    }

    // The glyphs in id order, every other glyph empty; the offsets end after the last glyph read
    // (the subsetter takes the glyphs past them for empty ones).
    std::string newGlyf;
    for (const auto& [glyph, own] : bytes) newGlyf += own;
    hb_blob_t* newLoca = shortOffsets ? OffsetsOf<std::uint16_t>(bytes) : OffsetsOf<std::uint32_t>(bytes);

    auto* tables = new TCompactTables{hb_face_reference(outlines), BlobOf(new std::string(std::move(newGlyf))), newLoca};
    hb_face_t* compact = hb_face_create_for_tables(CompactTable, tables, FreeTables);
    hb_face_set_upem(compact, hb_face_get_upem(outlines));
    hb_face_set_glyph_count(compact, count);
    return compact;
}
