// The cap on messages per minute: no 60-second window holds more than the cap's messages.
#pragma once

#include <chrono>
#include <deque>

class TMailRate {
public:
    using TClock = std::chrono::steady_clock;

    // perMinute 0: no cap.
    explicit TMailRate(unsigned perMinute);

    // How long to wait at `now` before the next message may go (zero when it may go now).
    TClock::duration Delay(TClock::time_point now) const;
    // A message went at `now`.
    void Sent(TClock::time_point now);
    // Sleeps until the next message may go (interrupted sleeps go on).
    void Wait();

    unsigned PerMinute() const { return Cap; }

private:
    unsigned Cap;
    std::deque<TClock::time_point> Times;  // the messages of the last minute, oldest first
};
