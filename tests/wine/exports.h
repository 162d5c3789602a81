// The eleven exports as both DLLs must offer them.
#ifndef ORVELO_EXPORTS_H
#define ORVELO_EXPORTS_H

#include <orvelo_api_table.h>

#include <cstdint>

struct Export {
    unsigned ordinal;
    const char *name;
    uint32_t argumentBytes; // what the callee takes off the stack
};

// From the exports' table, which the test checks the DLLs against.
constexpr unsigned Argument_Bytes(unsigned ordinal) {
#define ORVELO_BYTES(o, bytes) ordinal == o ? bytes:
    return ORVELO_API_STACK(ORVELO_BYTES) 0;
#undef ORVELO_BYTES
}

constexpr Export kExports[] = {
#define ORVELO_EXPORT(ordinal, name, shortName) {ordinal, #name, Argument_Bytes(ordinal)},
    ORVELO_API_FUNCTIONS(ORVELO_EXPORT)
#undef ORVELO_EXPORT
};

#endif
