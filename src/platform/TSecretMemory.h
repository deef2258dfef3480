// Keeping secrets (passwords, keys, PINs) out of core dumps.
//
// A run that holds secrets calls KeepOutOfCoreDumps before it reads the first one: the kernel
// then writes no core of it at all, to a file or to a core handler (systemd-coredump, apport),
// and its workers, forked after, inherit that. As a second line, for a process that becomes
// dumpable again (an exec, a change of user), the secrets themselves live in memory that core
// dumps leave out (MADV_DONTDUMP) and that is wiped when it is freed: TSecretString and the
// containers built on TSecretAllocator, and any library that lets its allocations be routed
// through SecretMalloc and its kin.
#pragma once

#include <cstddef>
#include <limits>
#include <new>
#include <string>
#include <string_view>
#include <vector>

// Makes the process not dumpable (prctl PR_SET_DUMPABLE 0) and sets its core size limit to 0,
// soft and hard. Throws std::runtime_error with the reason when either cannot be done.
void KeepOutOfCoreDumps();

// malloc, calloc, realloc, free and strdup on memory excluded from core dumps; free wipes the
// block. They may be called from any thread.
void* SecretMalloc(size_t bytes);
void* SecretCalloc(size_t count, size_t bytes);
void* SecretRealloc(void* block, size_t bytes);
void SecretFree(void* block);
char* SecretStrdup(const char* text);

template <class T>
struct TSecretAllocator {
    using value_type = T;
    TSecretAllocator() noexcept = default;
    template <class U>
    TSecretAllocator(const TSecretAllocator<U>&) noexcept {}
    T* allocate(size_t n) {
        if (n > std::numeric_limits<size_t>::max() / sizeof(T)) throw std::bad_array_new_length();
        void* block = SecretMalloc(n * sizeof(T));
        if (!block) throw std::bad_alloc();
        return static_cast<T*>(block);
    }
    void deallocate(T* block, size_t) noexcept { SecretFree(block); }
    template <class U>
    bool operator==(const TSecretAllocator<U>&) const noexcept { return true; }
};

// A string whose characters are never in memory a core dump holds, nor left behind when it
// grows or is freed. Short strings keep their characters inside the object itself: an object
// that must hold them safely lives in secret memory too (a TSecretVector's elements do).
using TSecretString = std::basic_string<char, std::char_traits<char>, TSecretAllocator<char>>;
template <class T>
using TSecretVector = std::vector<T, TSecretAllocator<T>>;

// A secret string that keeps its characters in secret memory whatever its length, for a secret
// held by an object that lives elsewhere. Move it: a copy of a short one is short again.
TSecretString SecretText(std::string_view text);
