// Secret memory against a real core handler: a crashed process's core holds an ordinary string
// (the handler is seen to work) and none of the secrets it held in secret memory, short or
// long, in a secret string, in a row of a secret vector or in a block of SecretMalloc; a process
// kept out of core dumps gives the handler nothing at all, whatever its core limit was.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "CoreHandler.h"
#include "platform/TSecretMemory.h"

namespace {

// A marker of n characters that nothing else in a process holds, written in place: a marker
// made in an ordinary string first would leave a copy behind.
void WriteMarker(char* out, char tag, size_t n) {
    for (size_t i = 0; i < n; ++i) out[i] = static_cast<char>('A' + (i * 7 + static_cast<size_t>(tag) * 3 + i / 5) % 26);
    out[0] = '#';
    out[1] = tag;
}

std::string Marker(char tag, size_t n) {
    std::string text(n, ' ');
    WriteMarker(text.data(), tag, n);
    return text;
}

enum : char { Plain = 'p', Short = 's', Long = 'l', Row = 'r', Block = 'b' };

[[noreturn]] void HoldAndCrash(bool keptOut) {
    // The limit is no protection against a core handler: it is raised here, lowered by
    // KeepOutOfCoreDumps.
    const struct rlimit unlimited = {RLIM_INFINITY, RLIM_INFINITY};
    ::setrlimit(RLIMIT_CORE, &unlimited);
    if (keptOut) KeepOutOfCoreDumps();
    std::string plain(200, ' ');
    WriteMarker(plain.data(), Plain, plain.size());
    TSecretString shortSecret = SecretText("");
    shortSecret.resize(12);
    WriteMarker(shortSecret.data(), Short, 12);
    TSecretString longSecret;
    longSecret.resize(5000);
    WriteMarker(longSecret.data(), Long, 5000);
    TSecretVector<TSecretString> rows(3);
    rows[1].resize(10);  // kept inside the row
    WriteMarker(rows[1].data(), Row, 10);
    char* block = static_cast<char*>(SecretMalloc(100000));
    WriteMarker(block, Block, 100000);
    // Everything is still in use when the process dies.
    asm volatile("" : : "r"(plain.data()), "r"(shortSecret.data()), "r"(longSecret.data()), "r"(rows.data()), "r"(block)
                 : "memory");
    ::abort();
}

TEST(SecretMemory, ACoreHoldsNoSecretAndAProcessKeptOutGivesNoCore) {
    testsupport::TCoreHandler handler;
    if (!handler.Ready()) GTEST_SKIP() << handler.Why;
    for (bool keptOut : {false, true}) {
        SCOPED_TRACE(keptOut ? "kept out of core dumps" : "dumpable");
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) HoldAndCrash(keptOut);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status));
        EXPECT_EQ(WTERMSIG(status), SIGABRT);
        const std::string core = handler.CoreOf(child);
        if (keptOut) {
            EXPECT_FALSE(WCOREDUMP(status));
            EXPECT_TRUE(core.empty()) << "a core of " << core.size() << " bytes";
            continue;
        }
        ASSERT_FALSE(core.empty()) << "the handler got no core of a dumpable process";
        EXPECT_NE(core.find(Marker(Plain, 200)), std::string::npos) << "the handler's core is not the process's";
        EXPECT_EQ(core.find(Marker(Short, 12)), std::string::npos) << "a short secret string";
        EXPECT_EQ(core.find(Marker(Long, 5000)), std::string::npos) << "a long secret string";
        EXPECT_EQ(core.find(Marker(Row, 10)), std::string::npos) << "a short string in a secret vector";
        EXPECT_EQ(core.find(Marker(Block, 100000).substr(0, 64)), std::string::npos) << "a block of SecretMalloc";
    }
}

// What is freed is wiped, and realloc keeps what the block held.
TEST(SecretMemory, BlocksKeepTheirBytesWhenTheyGrowAndAreWipedWhenFreed) {
    for (size_t size : {size_t(1), size_t(16), size_t(17), size_t(4000), size_t(40000), size_t(3 << 20)}) {
        SCOPED_TRACE(size);
        auto* block = static_cast<unsigned char*>(SecretMalloc(size));
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % alignof(std::max_align_t), 0u);
        for (size_t i = 0; i < size; ++i) block[i] = static_cast<unsigned char>(i * 13 + 1);
        block = static_cast<unsigned char*>(SecretRealloc(block, size * 2 + 8));
        ASSERT_NE(block, nullptr);
        for (size_t i = 0; i < size; ++i) ASSERT_EQ(block[i], static_cast<unsigned char>(i * 13 + 1)) << i;
        SecretFree(block);
        // A small block goes back to its free list and is the next one of its class handed out.
        if (size * 2 + 8 + 16 <= 32768) {
            auto* again = static_cast<unsigned char*>(SecretMalloc(size * 2 + 8));
            EXPECT_EQ(again, block);
            for (size_t i = 0; i < size; ++i) ASSERT_EQ(again[i], 0) << "byte " << i << " was not wiped";
            SecretFree(again);
        }
    }
    char* copy = SecretStrdup("pass word");
    EXPECT_STREQ(copy, "pass word");
    SecretFree(copy);
    auto* zeros = static_cast<unsigned char*>(SecretCalloc(300, 7));
    for (size_t i = 0; i < 2100; ++i) ASSERT_EQ(zeros[i], 0);
    SecretFree(zeros);
}

TEST(SecretMemory, KeepOutOfCoreDumpsLeavesTheProcessNotDumpableWithNoCoreLimit) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        KeepOutOfCoreDumps();
        struct rlimit limit;
        ::getrlimit(RLIMIT_CORE, &limit);
        _exit(::prctl(PR_GET_DUMPABLE) == 0 && limit.rlim_cur == 0 && limit.rlim_max == 0 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
