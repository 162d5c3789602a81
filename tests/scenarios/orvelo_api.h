// The eleven exports as the scenario tests reach them: linked in on the host,
// looked up in the loaded ORVELO.dll under Wine.
#ifndef ORVELO_TEST_API_H
#define ORVELO_TEST_API_H

#include <orvelo.h>

struct OrveloApi {
    decltype(&Orvelo_Device_Close) Device_Close;
    decltype(&Orvelo_Device_Open) Device_Open;
    decltype(&Orvelo_Get_Datas) Get_Datas;
    decltype(&Orvelo_Get_Status) Get_Status;
    decltype(&Orvelo_Pio_Read) Pio_Read;
    decltype(&Orvelo_Pio_Write) Pio_Write;
    decltype(&Orvelo_Set_Pattern) Set_Pattern;
    decltype(&Orvelo_Set_Range) Set_Range;
    decltype(&Orvelo_Single_Sample) Single_Sample;
    decltype(&Orvelo_Start_Adc) Start_Adc;
    decltype(&Orvelo_Stop_Adc) Stop_Adc;
};

extern OrveloApi api;

// Loads the library anew, so that its entry runs process attach again.
void Load_Orvelo();
// The process-detach half of a load: unloads where the platform can.
void Unload_Orvelo();
// Frees what a process end would after Unload_Orvelo, and leaves the
// library loaded.
void Reclaim_After_Unload();
// Eight entries' worth of memory that cannot be read: passed where the
// library must not read.
const int *No_Access_Entries();
// The thread attach and detach notifications.
void Notify_Thread(bool attach);
// The library's heap blocks allocated and not freed, where the build can
// count them (the host); -1 where it cannot.
long Library_Heap_Blocks();
// Frees every block Library_Heap_Blocks counts, as a process end would.
void Release_Library_Heap();

#endif
