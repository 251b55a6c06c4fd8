// bench_pump: frames per second through a path with one sending and one
// receiving thread and at most a window of frames in flight; a frame lost in
// flight ends the run after a second without progress. Header only.
#ifndef BENCH_PUMP_H
#define BENCH_PUMP_H

#include <stdint.h>

#include <atomic>
#include <chrono>
#include <thread>

struct run_result {
    double fps;
    uint32_t received;
    uint32_t lost;
};

/* sender and receiver threads with at most window frames in flight; send(i), recv() -> bool */
template <typename S, typename R> inline run_result pump(uint32_t n, uint32_t window, S send, R recv)
{
    std::atomic<uint32_t> got{0};
    std::atomic<bool> stop{false};
    auto t0 = std::chrono::steady_clock::now();
    std::thread rx([&] {
        while (got.load() < n && !stop.load()) {
            if (!recv())
                break;
            got.fetch_add(1);
        }
    });
    uint32_t sent = 0;
    auto last_progress = std::chrono::steady_clock::now();
    uint32_t last_got = 0;
    while (sent < n) {
        uint32_t g = got.load();
        if (g != last_got) {
            last_got = g;
            last_progress = std::chrono::steady_clock::now();
        }
        if (sent - g < window) {
            if (!send(sent))
                break;
            sent++;
            continue;
        }
        /* a frame lost in flight would stall the window: give up on it after a second */
        if (std::chrono::steady_clock::now() - last_progress > std::chrono::seconds(1))
            break;
        std::this_thread::yield();
    }
    /* the rest in flight */
    while (got.load() < sent && std::chrono::steady_clock::now() - last_progress < std::chrono::seconds(1)) {
        uint32_t g = got.load();
        if (g != last_got) {
            last_got = g;
            last_progress = std::chrono::steady_clock::now();
        }
        std::this_thread::yield();
    }
    auto t1 = std::chrono::steady_clock::now();
    stop.store(true);
    uint32_t received = got.load();
    if (received < n)
        rx.detach(); /* blocked in a read that will not complete; the process ends soon */
    else
        rx.join();
    double secs = std::chrono::duration<double>(t1 - t0).count();
    return {secs > 0 ? received / secs : 0, received, sent - received};
}

#endif
