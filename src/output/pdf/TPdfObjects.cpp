/*
 * Makes the low-level parts of a PDF: text strings, deflated data, stream objects, and the closing
 * cross-reference table and trailer. Output gathers in Pending, save large streams, which go
 * straight to Send and the caller's Write callback. A failed write is recorded, not thrown, so
 * CheckWrites must be called after Finish to learn of it. The compressors and buffers kept in
 * statics are shared by the whole process without locks.
 */
#include "TPdfObjects.h"

#include <glib.h>
#include <libdeflate.h>
#include <unistd.h>

#include <cstdio>

#include "../../engine/TEngineError.h"

namespace pdf {

void TextString(std::string& out, const std::string& utf8) {
    out += "<FEFF";
    glong count = 0;
    // Invalid UTF-8 gives null, and the string then holds the byte order mark alone; g_free
    // accepts null.
    gunichar2* utf16 = g_utf8_to_utf16(utf8.c_str(), static_cast<glong>(utf8.size()), nullptr, &count, nullptr);
    for (glong i = 0; utf16 && i < count; ++i) Hex4(out, utf16[i]);
    g_free(utf16);
    out += '>';
}

namespace {

// One compressor per level for the whole process: allocating one costs more than deflating a page.
libdeflate_compressor* Compressor(int level) {
    // Indexed by level, so a level must be from 0 to 12.
    static libdeflate_compressor* compressors[13] = {};
    libdeflate_compressor*& compressor = compressors[level];
    if (!compressor) compressor = libdeflate_alloc_compressor(level);
    if (!compressor) throw EEngineError("无法生成 PDF: 内存不足");
    return compressor;
}

}  // namespace

// The view points into the static buffer and holds only until the next call overwrites it; Deflate
// returns a string of its own.
std::string_view DeflateInPlace(std::string_view data, int level) {
    // The buffer only grows: a page's content is deflated into memory already there.
    static std::string buffer;
    libdeflate_compressor* compressor = Compressor(level);
    const size_t bound = libdeflate_zlib_compress_bound(compressor, data.size());
    if (buffer.size() < bound) buffer.resize(bound);
    size_t size = libdeflate_zlib_compress(compressor, data.data(), data.size(), buffer.data(), bound);
    if (size == 0) throw EEngineError("无法生成 PDF: 压缩失败");
    return {buffer.data(), size};
}

std::string Deflate(std::string_view data, int level) {
    libdeflate_compressor* compressor = Compressor(level);
    std::string out;
    out.resize(libdeflate_zlib_compress_bound(compressor, data.size()));
    size_t size = libdeflate_zlib_compress(compressor, data.data(), data.size(), out.data(), out.size());
    if (size == 0) throw EEngineError("无法生成 PDF: 压缩失败");
    out.resize(size);
    return out;
}

}  // namespace pdf

namespace {

// The buffer of the last writer, kept for the next (a mass run writes a file per document).
std::string& SpareBuffer() {
    static std::string spare;
    return spare;
}

}  // namespace

TPdfObjectWriter::TPdfObjectWriter(TPdfWriteFunc write, void* closure) : Write(write), Closure(closure) {
    // The swap leaves an empty string as the spare, so a second writer alive at the same time gets
    // separate memory.
    Pending.swap(SpareBuffer());
    Pending.clear();
}

TPdfObjectWriter::~TPdfObjectWriter() {
    std::string& spare = SpareBuffer();
    // The larger buffer is kept; bytes still pending are dropped, not sent.
    if (Pending.capacity() > spare.capacity()) {
        Pending.clear();
        spare.swap(Pending);
    }
}

void TPdfObjectWriter::StreamObject(int object, std::string_view entries, std::string_view data) {
    BeginObject(object);
    Pending += "<< ";
    Pending += entries;
    Pending += " /Length ";
    pdf::Int(Pending, static_cast<long long>(data.size()));
    Pending += " >>\nstream\n";
    // From 65536 bytes on, the data is sent without a copy. Pending goes out first, so that the
    // dictionary precedes it.
    if (data.size() >= (1 << 16)) {
        Flush();
        Send(data.data(), data.size());
    } else {
        Pending += data;
    }
    Pending += "\nendstream\n";
    EndObject();
}

void TPdfObjectWriter::Finish(int catalog, int info, std::time_t now, size_t pages) {
    // Taken before the table is begun, since startxref must give the offset of the word xref.
    const size_t xref = Position();
    Pending += "xref\n0 ";
    pdf::Int(Pending, static_cast<long long>(Offsets.size()));
    Pending += "\n0000000000 65535 f \n";
    for (size_t i = 1; i < Offsets.size(); ++i) {
        char line[24];
        // Each entry must be exactly 20 bytes, so that readers can seek by object number: offset
        // 1234 is written as 0000001234.
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", Offsets[i]);
        Pending += line;
    }
    // The file's identifier: when, by which process, how long, how many pages and objects.
    char id[40];
    std::snprintf(id, sizeof id, "%016llx%08x%08x", static_cast<unsigned long long>(now),
                  static_cast<unsigned>(::getpid()) ^ static_cast<unsigned>(pages << 20),
                  static_cast<unsigned>(xref ^ (Offsets.size() << 16)));
    Pending += "trailer\n<< /Size ";
    pdf::Int(Pending, static_cast<long long>(Offsets.size()));
    Pending += " /Root ";
    pdf::Ref(Pending, catalog);
    Pending += " /Info ";
    pdf::Ref(Pending, info);
    Pending += " /ID [<";
    Pending += id;
    Pending += "> <";
    Pending += id;
    Pending += ">] >>\nstartxref\n";
    pdf::Int(Pending, static_cast<long long>(xref));
    Pending += "\n%%EOF\n";
    Flush();
}

void TPdfObjectWriter::CheckWrites() const {
    if (WriteFailed) throw EEngineError("无法生成 PDF: 写入失败");
}

void TPdfObjectWriter::Send(const char* data, size_t size) {
    // Counted even after a failure, so the count does not depend on the callback's success.
    Written += size;
    if (WriteFailed) return;
    while (size > 0) {
        // The callback takes an unsigned size, so 2.5 GiB goes as pieces of 1, 1 and 0.5 GiB.
        unsigned piece = static_cast<unsigned>(std::min<size_t>(size, 1u << 30));
        if (!Write(Closure, reinterpret_cast<const unsigned char*>(data), piece)) {
            WriteFailed = true;
            return;
        }
        data += piece;
        size -= piece;
    }
}
