// Calls a function as a caller built by any compiler may: every argument a
// raw 32-bit slot, the stack at a chosen alignment. Reports what the callee
// did to the stack and to the registers it must keep. One thread at a time.
#ifndef ORVELO_RAW_CALL_H
#define ORVELO_RAW_CALL_H

#include <cstdint>

struct RawCall {
    const void *function;    // in
    const uint32_t *slots;   // in: the argument slots, first argument first
    uint32_t count;          // in: number of slots
    uint32_t entryAlignment; // in: ESP modulo 16 at the callee's first instruction
    uint32_t eax;            // out
    uint32_t removed;        // out: bytes of arguments the callee took off the stack
    uint32_t entryEsp;       // out: ESP at the callee's first instruction
    uint32_t registersKept;  // out: 1 when EBX, ESI, EDI and EBP came back unchanged
};

extern "C" void Raw_Call(RawCall *call);

inline RawCall Call_Raw(const void *function, const uint32_t *slots, uint32_t count,
                        uint32_t entryAlignment) {
    RawCall call = {function, slots, count, entryAlignment, 0, 0, 0, 0};
    Raw_Call(&call);
    return call;
}

#endif
