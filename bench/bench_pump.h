// bench_pump: frames per second through a path with one sending and one
// receiving thread and at most a window of frames in flight; a frame lost in
// flight ends the run after a second without progress. Header only.
#ifndef BENCH_PUMP_H
#define BENCH_PUMP_H

#include <stdint.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "dlpi_env.h"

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

/* frame-byte frames to dst from DLPI stream from, each taken off stream to */
inline run_result dlpi_pump(int from, int to, const uint8_t *dst, size_t frame, uint32_t n, uint32_t window)
{
    std::vector<uint8_t> data(frame - 14, 0x5a);
    std::vector<char> cbuf(256), dbuf(65536);
    return pump(
        n, window,
        [&](uint32_t i) {
            memcpy(data.data(), &i, 4);
            return dlpi_send(from, dst, 0, data.data(), data.size()) == 0;
        },
        [&] {
            struct strbuf c = {static_cast<int>(cbuf.size()), 0, cbuf.data()};
            struct strbuf d = {static_cast<int>(dbuf.size()), 0, dbuf.data()};
            int flags = 0;
            return str_getmsg(to, &c, &d, &flags) >= 0;
        });
}

#endif
