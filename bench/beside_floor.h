#pragma once
// A piece of the program timed beside its floor in the same run: the same work done the
// simplest fast way without the code it bounds (plain statements on SQLite's C API, plain loops
// over the same rows, a plain pass over the same file). Each iteration runs both, taking turns
// going first, so a busy machine slows both alike; the iteration's time is the program's, and
// the counters give the mean milliseconds of each and their ratio (x = program / floor).
#include <benchmark/benchmark.h>

#include <chrono>

namespace torva::bench {

using Clock = std::chrono::steady_clock;

inline double seconds_between(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

// The seconds `job` takes.
template <class Job>
double timed(Job&& job) {
    const auto start = Clock::now();
    job();
    return seconds_between(start, Clock::now());
}

// Runs `a` and `b`, `a` first in even rounds and `b` first in odd ones; counts the round.
template <class A, class B>
void taking_turns(long long& round, A&& a, B&& b) {
    if (round++ % 2) {
        b();
        a();
    } else {
        a();
        b();
    }
}

// Before each round `prepare()` runs untimed (fresh input for both, say).
template <class Prepare, class Floor, class Program>
void program_beside_floor(benchmark::State& state, Prepare prepare, Floor floor, Program program) {
    double floor_s = 0, program_s = 0;
    long long round = 0;
    for (auto _ : state) {
        prepare();
        double f = 0, p = 0;
        taking_turns(round, [&] { f = timed(floor); }, [&] { p = timed(program); });
        floor_s += f;
        program_s += p;
        state.SetIterationTime(p);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["floor_ms"] = floor_s * 1000.0 / n;
    state.counters["program_ms"] = program_s * 1000.0 / n;
    state.counters["x"] = program_s / floor_s;
}

template <class Floor, class Program>
void program_beside_floor(benchmark::State& state, Floor floor, Program program) {
    program_beside_floor(state, [] {}, floor, program);
}

}  // namespace torva::bench
