// The eleven exports as both DLLs must offer them.
#ifndef ORVELO_EXPORTS_H
#define ORVELO_EXPORTS_H

#include <cstdint>

struct Export {
    unsigned ordinal;
    const char *name;
    uint32_t argumentBytes; // what the callee takes off the stack
};

constexpr Export kExports[] = {
    {1, "Orvelo_Device_Close", 4}, {2, "Orvelo_Device_Open", 4}, {3, "Orvelo_Get_Datas", 12},
    {4, "Orvelo_Get_Status", 8},   {5, "Orvelo_Pio_Read", 8},    {6, "Orvelo_Pio_Write", 8},
    {7, "Orvelo_Set_Pattern", 20}, {8, "Orvelo_Set_Range", 8},   {9, "Orvelo_Single_Sample", 12},
    {10, "Orvelo_Start_Adc", 20},  {11, "Orvelo_Stop_Adc", 4},
};

#endif
