// One deadline for all downloads of a run, on the monotonic clock.
#ifndef RUN_DEADLINE_H
#define RUN_DEADLINE_H

#include <chrono>

// The moment a run's downloads must be over.
class CRunDeadline {
public:
    // A deadline nSeconds from now.
    explicit CRunDeadline(long nSeconds)
        : m_tEnd(std::chrono::steady_clock::now() + std::chrono::seconds(nSeconds < 0 ? 0 : nSeconds))
    {
    }
    // Milliseconds left, 0 once passed.
    long long MillisecondsLeft() const
    {
        auto d = std::chrono::duration_cast<std::chrono::milliseconds>(m_tEnd - std::chrono::steady_clock::now());
        return d.count() > 0 ? d.count() : 0;
    }
    // Whole seconds left, rounded up, 0 once passed.
    long SecondsLeft() const { return static_cast<long>((MillisecondsLeft() + 999) / 1000); }
    // True once the deadline has passed.
    bool Passed() const { return MillisecondsLeft() == 0; }

private:
    std::chrono::steady_clock::time_point m_tEnd;  // when the run's downloads must be over
};

#endif
