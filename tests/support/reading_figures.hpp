/*
 * Measures a pointer reader in two ways and prints the results: the mean time of a reading over
 * many in a row, then the delay from a pointer move until a reading shows the new place. The
 * caller supplies the places and the way to move.
 */
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <functional>
#include <vector>

#include <QPoint>

#include "sampling/pointer_reader.hpp"

namespace test_support {

// The benchmarks' figures of a reader in a session: what a reading costs once the reader is
// set up, and how long a pointer move takes to show in its readings.
inline void print_reading_figures(sampling::pointer_reader& reader, int readings,
                                  const std::function<QPoint(int)>& place_of,
                                  const std::function<void(QPoint)>& move_to, int moves = 40) {
    using clock = std::chrono::steady_clock;
    const auto started = clock::now();
    // Summing and printing x keeps the readings' results in use.
    std::int64_t sum = 0;
    for (int i = 0; i < readings; ++i) {
        sum += reader.read_position().x;
    }
    const std::chrono::duration<double, std::micro> spent = clock::now() - started;
    std::printf("read_position, set up: %.4f us (of %d; checksum %lld)\n",
                spent.count() / readings, readings, static_cast<long long>(sum));

    // A failed reading counts as "not there yet", so the wait goes on.
    const auto reads = [&](QPoint place) {
        try {
            const sampling::position now = reader.read_position();
            return now.x == place.x() && now.y == place.y();
        } catch (const std::exception&) {
            return false;
        }
    };
    std::vector<double> trails;
    for (int i = 0; i < moves; ++i) {
        const QPoint place = place_of(i);
        const auto moved = clock::now();
        move_to(place);
        // Polls without a sleep, which would add to the delay. A place not reached adds about 2000
        // ms. Successive places must differ, or the old position matches at once.
        while (!reads(place) && clock::now() - moved < std::chrono::seconds(2)) {
        }
        trails.push_back(std::chrono::duration<double, std::milli>(clock::now() - moved).count());
    }
    // Needs at least one move. With 40, the median is element 20, the upper of the middle two.
    std::sort(trails.begin(), trails.end());
    std::printf("move to reading: median %.3f ms, min %.3f, max %.3f (of %zu)\n",
                trails[trails.size() / 2], trails.front(), trails.back(), trails.size());
}

} // namespace test_support
