#include "TWholeDeflate.h"

#include <libdeflate.h>

#include <cstddef>
#include <cstring>
#include <memory>
#include <new>
#include <type_traits>
#include <vector>

namespace {

constexpr int CompressionLevel = 1;  // libdeflate's fastest

// zlib's own state begins with the stream it belongs to and a status; this one does too, with a
// status zlib never uses, so that the two can be told apart by their first fields.
constexpr int WholeStatus = 0x57484f4c;  // "WHOL"

struct TStateHead {
    z_streamp Stream;
    int Status;
};

struct TWholeState {
    TStateHead Head{nullptr, WholeStatus};
    std::vector<unsigned char> Input;
    std::unique_ptr<unsigned char[]> Output;  // the zlib stream, once compressed
    size_t OutputSize = 0;
    size_t Handed = 0;  // bytes of Output the caller has
    bool Compressed = false;
};
// The head is where zlib's is: at the start.
static_assert(std::is_standard_layout_v<TWholeState> && offsetof(TWholeState, Head) == 0);

struct TCompressorFree {
    void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};

// One compressor a thread, made on first use and kept: it holds tables that every stream reuses.
libdeflate_compressor* Compressor() {
    thread_local std::unique_ptr<libdeflate_compressor, TCompressorFree> compressor;
    if (!compressor) compressor.reset(libdeflate_alloc_compressor(CompressionLevel));
    return compressor.get();
}

// The stream's state if it is one of ours: its first fields are read as bytes, since they may
// belong to zlib.
TWholeState* StateOf(z_streamp stream) {
    if (!stream || !stream->state) return nullptr;
    TStateHead head;
    std::memcpy(&head, static_cast<const void*>(stream->state), sizeof head);
    if (head.Stream != stream || head.Status != WholeStatus) return nullptr;
    return reinterpret_cast<TWholeState*>(stream->state);
}

int Compress(TWholeState& state) {
    libdeflate_compressor* compressor = Compressor();
    if (!compressor) return Z_MEM_ERROR;
    const size_t bound = libdeflate_zlib_compress_bound(compressor, state.Input.size());
    state.Output.reset(new (std::nothrow) unsigned char[bound]);
    if (!state.Output) return Z_MEM_ERROR;
    state.OutputSize = libdeflate_zlib_compress(compressor, state.Input.data(), state.Input.size(), state.Output.get(), bound);
    if (state.OutputSize == 0) return Z_STREAM_ERROR;  // cannot happen: the bound always fits
    state.Head.Stream->adler = libdeflate_adler32(1, state.Input.data(), state.Input.size());
    std::vector<unsigned char>().swap(state.Input);
    state.Compressed = true;
    return Z_OK;
}

}  // namespace

int WholeDeflateInit(z_streamp stream, const char* version, int streamSize) noexcept {
    if (!version || version[0] != ZLIB_VERSION[0] || streamSize != static_cast<int>(sizeof(z_stream)))
        return Z_VERSION_ERROR;
    if (!stream) return Z_STREAM_ERROR;
    auto* state = new (std::nothrow) TWholeState;
    if (!state) return Z_MEM_ERROR;
    state->Head.Stream = stream;
    stream->state = reinterpret_cast<internal_state*>(state);
    stream->zalloc = Z_NULL;  // zlib's own functions take a stream without them as not theirs
    stream->zfree = Z_NULL;
    stream->msg = Z_NULL;
    stream->total_in = stream->total_out = 0;
    stream->adler = 1;
    stream->data_type = Z_UNKNOWN;
    return Z_OK;
}

bool IsWholeDeflateStream(z_streamp stream) noexcept { return StateOf(stream) != nullptr; }

int WholeDeflate(z_streamp stream, int flush) noexcept {
    TWholeState* state = StateOf(stream);
    if (!state || (flush != Z_NO_FLUSH && flush != Z_FINISH)) return Z_STREAM_ERROR;
    if ((stream->avail_in && !stream->next_in) || (stream->avail_out && !stream->next_out)) return Z_STREAM_ERROR;
    if (state->Compressed && (stream->avail_in || flush != Z_FINISH)) return Z_STREAM_ERROR;
    if (stream->avail_in) {
        try {
            state->Input.insert(state->Input.end(), stream->next_in, stream->next_in + stream->avail_in);
        } catch (const std::bad_alloc&) {
            return Z_MEM_ERROR;
        }
        stream->next_in += stream->avail_in;
        stream->total_in += stream->avail_in;
        stream->avail_in = 0;
        if (flush == Z_NO_FLUSH) return Z_OK;
    }
    if (flush == Z_NO_FLUSH) return Z_BUF_ERROR;  // nothing to take: no progress, as zlib says
    if (!state->Compressed) {
        if (int result = Compress(*state); result != Z_OK) return result;
    }
    const size_t left = state->OutputSize - state->Handed;
    if (left > 0 && stream->avail_out == 0) return Z_BUF_ERROR;
    const size_t n = left < stream->avail_out ? left : stream->avail_out;
    if (n > 0) std::memcpy(stream->next_out, state->Output.get() + state->Handed, n);
    state->Handed += n;
    stream->next_out += n;
    stream->avail_out -= static_cast<uInt>(n);
    stream->total_out += n;
    return state->Handed == state->OutputSize ? Z_STREAM_END : Z_OK;
}

int WholeDeflateEnd(z_streamp stream) noexcept {
    TWholeState* state = StateOf(stream);
    if (!state) return Z_STREAM_ERROR;
    const bool complete = state->Compressed && state->Handed == state->OutputSize;
    state->Head.Status = 0;
    delete state;
    stream->state = Z_NULL;
    return complete ? Z_OK : Z_DATA_ERROR;
}
