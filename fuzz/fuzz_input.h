// Splitting one fuzz input into the records a target feeds one by one: each
// record is a 16-bit little-endian length and that many bytes (the last one
// takes what is left).
#ifndef FUZZ_INPUT_H
#define FUZZ_INPUT_H

#include <cstddef>
#include <cstdint>

struct fuzz_input {
    const uint8_t *p;
    size_t n;
    bool empty() const { return n == 0; }
    uint8_t byte()
    {
        if (!n)
            return 0;
        n--;
        return *p++;
    }
    // the next record; its bytes stay in the input buffer
    size_t record(const uint8_t **out)
    {
        size_t len = byte();
        len |= size_t(byte()) << 8;
        if (len > n)
            len = n;
        *out = p;
        p += len;
        n -= len;
        return len;
    }
};

#endif
