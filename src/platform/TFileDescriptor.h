// One open file descriptor, closed when its holder goes out of scope.
#pragma once

#include <unistd.h>

#include <utility>

class TFileDescriptor {
public:
    TFileDescriptor() = default;
    // Takes fd over; a negative fd (a failed open) holds nothing.
    explicit TFileDescriptor(int fd) noexcept : Fd(fd) {}
    ~TFileDescriptor() { Reset(); }
    TFileDescriptor(TFileDescriptor&& other) noexcept : Fd(other.Release()) {}
    TFileDescriptor& operator=(TFileDescriptor&& other) noexcept {
        if (this != &other) Reset(other.Release());
        return *this;
    }
    TFileDescriptor(const TFileDescriptor&) = delete;
    TFileDescriptor& operator=(const TFileDescriptor&) = delete;

    int Get() const noexcept { return Fd; }
    bool IsOpen() const noexcept { return Fd >= 0; }
    // Gives the descriptor up without closing it.
    int Release() noexcept { return std::exchange(Fd, -1); }
    // Closes the descriptor held, if any, and holds fd instead.
    void Reset(int fd = -1) noexcept {
        if (Fd >= 0) ::close(Fd);
        Fd = fd;
    }

private:
    int Fd = -1;
};
