#pragma once
// A tab's reload as its user sees it, beside the tab's bare query in the same run.
//
// The tab stands in a window of 1400 x 860, shown and painted (offscreen platform). Each
// iteration runs, in turn:
//   - the bare query: the statements and typed rows the tab shows, without any widget;
//   - the reload: the tab's own refresh (a button, a filter, a search), returning;
//   - its paint: the events the reload left (layout, column fitting, painting) handled.
// Query and reload swap places every other iteration. The iteration's time is the reload
// with its paint; the counters give the mean milliseconds of each part and the ratios of the
// reload (reload_x) and of the reload with its paint (painted_x) to the bare query.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QWidget>

#include <chrono>

namespace torva::bench {

inline constexpr int SHOWN_WIDTH = 1400;
inline constexpr int SHOWN_HEIGHT = 860;

// `tab` as a window of the user's size, shown and painted once.
inline void show_as_used(QWidget& tab) {
    tab.resize(SHOWN_WIDTH, SHOWN_HEIGHT);
    tab.show();
    QApplication::processEvents();
}

// `query()` reads as the tab's reload does and keeps its rows until its next read (as the
// tab's model keeps its own); `reload()` refreshes the shown `tab`.
template <class Query, class Reload>
void reload_beside_query(benchmark::State& state, QWidget& tab, Query query, Reload reload) {
    using Clock = std::chrono::steady_clock;
    const auto seconds = [](Clock::time_point from, Clock::time_point to) {
        return std::chrono::duration<double>(to - from).count();
    };
    show_as_used(tab);
    double query_s = 0, reload_s = 0, paint_s = 0;
    long long round = 0;
    for (auto _ : state) {
        double q = 0;
        const auto timed_query = [&] {
            const auto start = Clock::now();
            query();
            q = seconds(start, Clock::now());
        };
        if (round % 2) timed_query();
        const auto start = Clock::now();
        reload();
        const auto reloaded = Clock::now();
        QApplication::processEvents();
        const auto painted = Clock::now();
        if (round++ % 2 == 0) timed_query();
        query_s += q;
        reload_s += seconds(start, reloaded);
        paint_s += seconds(reloaded, painted);
        state.SetIterationTime(seconds(start, painted));
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["query_ms"] = query_s * 1000.0 / n;
    state.counters["reload_ms"] = reload_s * 1000.0 / n;
    state.counters["painted_ms"] = (reload_s + paint_s) * 1000.0 / n;
    state.counters["reload_x"] = reload_s / query_s;
    state.counters["painted_x"] = (reload_s + paint_s) / query_s;
}

}  // namespace torva::bench
