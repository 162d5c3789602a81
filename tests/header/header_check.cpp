// orvelo.h as a C++ program sees it: C linkage, the exact parameter types.
#include "orvelo.h"
#include "orvelo.h"

typedef void(ORVELO_CALL *Close_Function)(short);
typedef short(ORVELO_CALL *Fetch_Function)(short, int, int *);
typedef short(ORVELO_CALL *Pattern_Function)(short, int, const int *, int, int);
typedef short(ORVELO_CALL *Port_Read_Function)(short, unsigned char *);
typedef short(ORVELO_CALL *Byte_Function)(short, unsigned char);

extern "C" int orvelo_header_check_cxx();

int orvelo_header_check_cxx() {
    // C++ does not convert between function pointer types whose parameters differ, so without
    // casts these initialisations compile only if each export has exactly the signature of its
    // typedef.
    Close_Function close = &Orvelo_Device_Close;
    Fetch_Function fetch = &Orvelo_Get_Datas;
    Pattern_Function pattern = &Orvelo_Set_Pattern;
    Port_Read_Function portRead = &Orvelo_Pio_Read;
    // Both names share one pointer type, so the two exports must both take a short and an unsigned
    // char.
    Byte_Function portWrite = &Orvelo_Pio_Write, range = &Orvelo_Set_Range;
    int data[1];
    unsigned char port;
    close(0);
    return fetch(0, 1, data) + pattern(0, 1, data, 1, 0) + portRead(0, &port) + portWrite(0, 1) +
           range(0, 0) + ORVELO_REFUSED + ORVELO_OPEN_NOT_FOUND;
}
