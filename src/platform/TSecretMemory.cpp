#include "TSecretMemory.h"

#include <string.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <stdexcept>

void KeepOutOfCoreDumps() {
    const struct rlimit none = {0, 0};
    if (::setrlimit(RLIMIT_CORE, &none) != 0)
        throw std::runtime_error(std::string("无法关闭核心转储（RLIMIT_CORE）: ") + std::strerror(errno));
    // The limit alone does not stop a core handler (a core_pattern beginning with "|"); a
    // process that is not dumpable gets no core at all.
    if (::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0)
        throw std::runtime_error(std::string("无法关闭核心转储（PR_SET_DUMPABLE）: ") + std::strerror(errno));
}

namespace {

// Each block starts with a header holding the size it can hold, so that free and realloc need
// no size. Small blocks come from chunks, in classes of powers of two from 32 bytes (header
// included) to 32 KiB, and are kept on a free list of their class once freed; larger ones are
// mappings of their own.
constexpr size_t HeaderBytes = 16;
constexpr int SmallestClass = 5, LargestClass = 15;
constexpr size_t ChunkBytes = size_t(1) << 20;

struct TFreeBlock {
    TFreeBlock* Next;
};

std::mutex Guard;
TFreeBlock* FreeLists[LargestClass + 1] = {};
char* ChunkNext = nullptr;
char* ChunkEnd = nullptr;

size_t PageSize() {
    static const size_t size = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    return size;
}

void* MapExcluded(size_t bytes) {
    void* area = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (area == MAP_FAILED) return nullptr;
    // A kernel without MADV_DONTDUMP (before 3.4) still has the process's own protection.
    (void)::madvise(area, bytes, MADV_DONTDUMP);
    return area;
}

int ClassOf(size_t total) {
    int c = SmallestClass;
    while ((size_t(1) << c) < total) ++c;
    return c;
}

size_t& SizeOf(void* block) { return *reinterpret_cast<size_t*>(static_cast<char*>(block) - HeaderBytes); }

}  // namespace

void* SecretMalloc(size_t bytes) {
    if (bytes == 0) bytes = 1;
    if (bytes > std::numeric_limits<size_t>::max() / 2) return nullptr;
    const size_t total = bytes + HeaderBytes;
    char* base;
    size_t room;
    if (total > (size_t(1) << LargestClass)) {
        const size_t mapped = (total + PageSize() - 1) / PageSize() * PageSize();
        base = static_cast<char*>(MapExcluded(mapped));
        if (!base) return nullptr;
        room = mapped - HeaderBytes;
    } else {
        const int c = ClassOf(total);
        const size_t size = size_t(1) << c;
        std::lock_guard<std::mutex> lock(Guard);
        if (TFreeBlock* free = FreeLists[c]) {
            FreeLists[c] = free->Next;
            base = reinterpret_cast<char*>(free);
        } else {
            if (static_cast<size_t>(ChunkEnd - ChunkNext) < size) {
                // What is left of the last chunk is too small for this class: it stays unused.
                ChunkNext = static_cast<char*>(MapExcluded(ChunkBytes));
                if (!ChunkNext) {
                    ChunkEnd = nullptr;
                    return nullptr;
                }
                ChunkEnd = ChunkNext + ChunkBytes;
            }
            base = ChunkNext;
            ChunkNext += size;
        }
        room = size - HeaderBytes;
    }
    *reinterpret_cast<size_t*>(base) = room;
    return base + HeaderBytes;
}

void* SecretCalloc(size_t count, size_t bytes) {
    if (bytes && count > std::numeric_limits<size_t>::max() / bytes) return nullptr;
    void* block = SecretMalloc(count * bytes);
    if (block) std::memset(block, 0, count * bytes);
    return block;
}

void* SecretRealloc(void* block, size_t bytes) {
    if (!block) return SecretMalloc(bytes);
    if (bytes == 0) {
        SecretFree(block);
        return nullptr;
    }
    const size_t room = SizeOf(block);
    if (bytes <= room) return block;
    void* moved = SecretMalloc(bytes);
    if (!moved) return nullptr;
    std::memcpy(moved, block, room);
    SecretFree(block);
    return moved;
}

void SecretFree(void* block) {
    if (!block) return;
    const size_t room = SizeOf(block);
    char* base = static_cast<char*>(block) - HeaderBytes;
    ::explicit_bzero(base, room + HeaderBytes);
    const size_t total = room + HeaderBytes;
    if (total > (size_t(1) << LargestClass)) {
        ::munmap(base, total);
        return;
    }
    const int c = ClassOf(total);
    std::lock_guard<std::mutex> lock(Guard);
    auto* free = reinterpret_cast<TFreeBlock*>(base);
    free->Next = FreeLists[c];
    FreeLists[c] = free;
}

char* SecretStrdup(const char* text) {
    const size_t n = std::strlen(text) + 1;
    auto* copy = static_cast<char*>(SecretMalloc(n));
    if (copy) std::memcpy(copy, text, n);
    return copy;
}

TSecretString SecretText(std::string_view text) {
    TSecretString secret;
    // Beyond what a string holds inside itself.
    secret.reserve(std::max<size_t>(text.size(), 2 * sizeof(TSecretString)));
    secret.assign(text);
    return secret;
}
