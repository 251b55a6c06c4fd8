/*
 * Fault injection per port and direction: drop, delay and reorder frames,
 * bounded (SW_FAULT_HELD_MAX held frames) and deterministic from a seed.
 * Event-loop thread only.
 */
#include <cerrno>

#include "sw_core.h"

// Sits between a port and its delivery functions: sw_fault_pass decides for each frame whether to
// drop it, hold it or deliver it. Held frames wait in a queue per port and direction and leave by
// one of three ways: enough later frames have passed, sw_fault_timer finds them due, or
// sw_fault_set changes the settings. sw_fault_init must run first, since all of these deliver
// through the two functions it stores.
#define SW_FAULT_HOLD_MS_DEFAULT 1000

// The state is a plain counter and the mixing is applied only to the result, so any start value
// works, 0 included.
static uint64_t sw_rng_next(uint64_t *s)
{
    uint64_t z = (*s += 0x9e3779b97f4a7c15ull);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
}

/* [0] into the dispatcher, [1] out of the port's line. */
static sw_deliver_fn sw_fault_deliver[2];

void sw_fault_init(sw_deliver_fn from_host, sw_deliver_fn to_host)
{
    sw_fault_deliver[0] = from_host;
    sw_fault_deliver[1] = to_host;
}

/* Releases held frames in the order they were held. */
static void sw_fault_release_all(int port, int d)
{
    sw_fault_state &fs = sw_ports[port].fault[d];
    std::deque<sw_held> held;
    // The queue is emptied before the first delivery, so frames that come back into this module
    // meanwhile cannot disturb the loop.
    held.swap(fs.held);
    for (sw_held &h : held)
        sw_fault_deliver[d](port, h.vci, h.flags, h.data.data(), h.data.size());
}

// Settings are replaced for the chosen directions only, after their held frames are released. The
// random state restarts too, so the same seed repeats the same decisions; port 3 mixes in 6 for
// direction 0 and 7 for direction 1.
int sw_fault_set(const swc_fault *f)
{
    // The three rates are parts per thousand of one draw, so together they may not exceed 1000. A
    // reorder rate needs a gap of at least 1 because the gap is used as a divisor.
    if (!sw_port_get(f->port) || (f->dirs & ~(SWC_DIR_FROM_HOST | SWC_DIR_TO_HOST)) ||
        f->drop_pm + f->delay_pm + f->reorder_pm > 1000 || (f->reorder_pm && f->reorder_gap == 0) ||
        f->reorder_gap > SW_FAULT_HELD_MAX)
        return EINVAL;
    for (int d = 0; d < 2; ++d) {
        if (!(f->dirs & (1 << d)))
            continue;
        sw_fault_release_all(f->port, d);
        sw_fault_state &fs = sw_ports[f->port].fault[d];
        fs.cfg = *f;
        if (fs.cfg.hold_ms == 0)
            fs.cfg.hold_ms = SW_FAULT_HOLD_MS_DEFAULT;
        fs.on = f->drop_pm || f->delay_pm || f->reorder_pm;
        /* One stream per port and direction, so that each is reproducible alone. */
        fs.rng = ((uint64_t)f->seed << 16) ^ ((uint64_t)f->port << 1) ^ (uint64_t)d;
    }
    sw_log("port %d: faults drop %u delay %u/%ums reorder %u gap %u seed %u", f->port, f->drop_pm, f->delay_pm,
           f->delay_ms, f->reorder_pm, f->reorder_gap, f->seed);
    return 0;
}

void sw_fault_pass(int port, int d, uint16_t vci, uint16_t flags, const uint8_t *data, size_t len)
{
    sw_deliver_fn deliver = sw_fault_deliver[d];
    sw_fault_state &fs = sw_ports[port].fault[d];
    if (!fs.on && fs.held.empty()) {
        deliver(port, vci, flags, data, len);
        return;
    }
    if (fs.on) {
        /* Two draws per frame whatever the outcome keep the sequence fixed. */
        uint64_t r1 = sw_rng_next(&fs.rng), r2 = sw_rng_next(&fs.rng);
        // One draw covers all outcomes as adjoining ranges. With drop 100, delay 200 and reorder
        // 50, values 0 to 99 drop, 100 to 299 delay, 300 to 349 reorder and the rest pass.
        unsigned u = (unsigned)(r1 % 1000);
        const swc_fault &c = fs.cfg;
        if (u < c.drop_pm) {
            sw_ports[port].c.drop_fault++;
            return;
        }
        uint64_t now = sw_now_ms();
        // With the queue full, a frame picked for delay or reordering is delivered at once instead
        // of being lost.
        if (fs.held.size() < SW_FAULT_HELD_MAX) {
            if (u < (unsigned)c.drop_pm + c.delay_pm) {
                fs.held.push_back({vci, flags, std::vector<uint8_t>(data, data + len), now + c.delay_ms, -1});
                return;
            }
            if (u < (unsigned)c.drop_pm + c.delay_pm + c.reorder_pm) {
                // Between 1 and reorder_gap frames: with a gap of 3 and r2 % 3 equal to 1, the
                // frame leaves after the second later frame delivered. hold_ms bounds the wait
                // when traffic stops.
                int gap = 1 + (int)(r2 % c.reorder_gap);
                fs.held.push_back({vci, flags, std::vector<uint8_t>(data, data + len), now + c.hold_ms, gap});
                return;
            }
        }
    }
    deliver(port, vci, flags, data, len);
    /* Frames held for reordering go out once enough later frames have passed. */
    for (auto it = fs.held.begin(); it != fs.held.end();) {
        // Delayed frames carry -1 and are skipped here, leaving them to the timer. Frames dropped
        // or held return earlier and do not count as passed.
        if (it->after > 0 && --it->after == 0) {
            // Moved out before the erase, which would destroy the data that deliver still needs.
            sw_held h = std::move(*it);
            it = fs.held.erase(it);
            deliver(port, h.vci, h.flags, h.data.data(), h.data.size());
        } else {
            ++it;
        }
    }
}

// Releases both delayed frames and reordered ones whose followers never came. The whole queue is
// scanned, as due times need not be in queue order.
void sw_fault_timer(uint64_t now)
{
    for (sw_port &p : sw_ports)
        for (int d = 0; d < 2; ++d) {
            std::deque<sw_held> &held = p.fault[d].held;
            for (auto it = held.begin(); it != held.end();) {
                if (it->due_ms <= now) {
                    sw_held h = std::move(*it);
                    it = held.erase(it);
                    sw_fault_deliver[d](p.index, h.vci, h.flags, h.data.data(), h.data.size());
                } else {
                    ++it;
                }
            }
        }
}

// UINT64_MAX means that nothing is held.
uint64_t sw_fault_next_due(void)
{
    uint64_t due = UINT64_MAX;
    for (const sw_port &p : sw_ports)
        for (int d = 0; d < 2; ++d)
            for (const sw_held &h : p.fault[d].held)
                if (h.due_ms < due)
                    due = h.due_ms;
    return due;
}
