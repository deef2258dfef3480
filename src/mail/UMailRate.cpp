#include "UMailRate.h"

#include <thread>

TMailRate::TMailRate(unsigned perMinute) : Cap(perMinute) {}

TMailRate::TClock::duration TMailRate::Delay(TClock::time_point now) const {
    if (Cap == 0 || Times.size() < Cap) return TClock::duration::zero();
    // The message Cap places back must have left the window.
    TClock::time_point free = Times[Times.size() - Cap] + std::chrono::minutes(1);
    return free > now ? free - now : TClock::duration::zero();
}

void TMailRate::Sent(TClock::time_point now) {
    if (Cap == 0) return;
    Times.push_back(now);
    while (Times.size() > Cap || (!Times.empty() && Times.front() + std::chrono::minutes(1) <= now)) Times.pop_front();
}

void TMailRate::Wait() {
    for (;;) {
        TClock::duration delay = Delay(TClock::now());
        if (delay <= TClock::duration::zero()) return;
        std::this_thread::sleep_for(delay);
    }
}
