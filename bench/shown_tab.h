#pragma once
// A tab's reload as its user sees it, beside its floor and its service in the same run.
//
// The tab stands in a window of 1400 x 860, shown and painted (offscreen platform). Each
// iteration runs, in a turn that moves on by one every iteration:
//   - the floor: the tab's statements run plainly on SQLite's C API (plain_sqlite.h), their rows
//     read into plain structs, without any code of the program;
//   - the service: the tab's own service call, reading the same rows into its records;
//   - the reload: the tab's own refresh (a button, a filter, a search), returning, and then its
//     paint: the events the reload left (layout, column fitting, painting) handled.
// Each of the floor and the service keeps its rows until its next read, as the tab's model
// keeps its own. The iteration's time is the reload with its paint; the counters give the mean
// milliseconds of each part and the ratios to the floor of the service (service_x), of the
// reload (reload_x) and of the reload with its paint (painted_x).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QWidget>

#include <functional>
#include <memory>

#include "beside_floor.h"

namespace torva::bench {

inline constexpr int SHOWN_WIDTH = 1400;
inline constexpr int SHOWN_HEIGHT = 860;

// `view` as a window of the user's size, shown and painted once.
inline void show_as_used(QWidget& view) {
    view.resize(SHOWN_WIDTH, SHOWN_HEIGHT);
    view.show();
    QApplication::processEvents();
}

template <class Floor, class Service, class Reload>
void reload_beside_floor(benchmark::State& state, QWidget& tab, Floor floor, Service service, Reload reload) {
    show_as_used(tab);
    double floor_s = 0, service_s = 0, reload_s = 0, paint_s = 0;
    long long round = 0;
    for (auto _ : state) {
        double reloaded = 0, painted = 0;
        const std::function<void()> parts[] = {
            [&] { floor_s += timed(floor); },
            [&] { service_s += timed(service); },
            [&] {
                reloaded = timed(reload);
                painted = timed([] { QApplication::processEvents(); });
            },
        };
        for (int i = 0; i < 3; ++i) parts[(round + i) % 3]();
        ++round;
        reload_s += reloaded;
        paint_s += painted;
        state.SetIterationTime(reloaded + painted);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["floor_ms"] = floor_s * 1000.0 / n;
    state.counters["service_ms"] = service_s * 1000.0 / n;
    state.counters["reload_ms"] = reload_s * 1000.0 / n;
    state.counters["painted_ms"] = (reload_s + paint_s) * 1000.0 / n;
    state.counters["service_x"] = service_s / floor_s;
    state.counters["reload_x"] = reload_s / floor_s;
    state.counters["painted_x"] = (reload_s + paint_s) / floor_s;
}

// A view built, then shown and painted, beside its floor (the plain read of the rows it shows),
// in turns. `build()` makes the view (a std::unique_ptr) and `check(view)` may skip the run when
// the view shows other rows than the floor's. The iteration's time is the build with its show;
// the counters give the mean milliseconds of the floor, the build (built_ms) and the build with
// the show and paint (shown_ms), and their ratios to the floor (built_x, shown_x).
template <class Floor, class Build, class Check>
void shown_view_beside_floor(benchmark::State& state, Floor floor, Build build, Check check) {
    double floor_s = 0, built_s = 0, shown_s = 0;
    long long round = 0;
    for (auto _ : state) {
        double built = 0, shown = 0;
        taking_turns(round, [&] { floor_s += timed(floor); },
                     [&] {
                         decltype(build()) view;
                         built = timed([&] { view = build(); });
                         shown = built + timed([&] { show_as_used(*view); });
                         check(*view);
                     });
        built_s += built;
        shown_s += shown;
        state.SetIterationTime(shown);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["floor_ms"] = floor_s * 1000.0 / n;
    state.counters["built_ms"] = built_s * 1000.0 / n;
    state.counters["shown_ms"] = shown_s * 1000.0 / n;
    state.counters["built_x"] = built_s / floor_s;
    state.counters["shown_x"] = shown_s / floor_s;
}

}  // namespace torva::bench
