/*
 * Calls a function with raw 32-bit slots on a stack of chosen alignment, then stores what the
 * callee returned, popped and preserved. The slots go on last first, and the gap above them sets
 * the alignment: 3 slots and alignment 4 give a gap of 12, so entry lies 12 + 12 + 4 = 28 bytes
 * below a 16-byte boundary, which is 4 modulo 16. ESP after the call minus ESP before it gives the
 * bytes removed. The saved frame pointer is one static word, so calls must not overlap.
 */
#include "raw_call.h"

#include <cstddef>

// The assembly reaches the fields by number, so reordering them or building with 8-byte pointers
// has to stop here.
static_assert(offsetof(RawCall, slots) == 4 && offsetof(RawCall, count) == 8 &&
                  offsetof(RawCall, entryAlignment) == 12 && offsetof(RawCall, eax) == 16 &&
                  offsetof(RawCall, removed) == 20 && offsetof(RawCall, entryEsp) == 24 &&
                  offsetof(RawCall, registersKept) == 28,
              "the assembly below uses these offsets");

// The frame pointer lives in memory across the call: every register is the
// callee's to keep or to break, and we want to see which.
asm(R"(
    .data
    .balign 4
raw_call_frame:
    .long 0
    .text
    .globl _Raw_Call
    .def _Raw_Call; .scl 2; .type 32; .endef
_Raw_Call:
    pushl %ebp
    movl %esp, %ebp
    pushl %ebx
    pushl %esi
    pushl %edi
    movl 8(%ebp), %edx
    # Below a scratch area, pick the ESP that the slots are pushed onto so that
    # ESP at the callee's entry (after the return address) has the asked
    # alignment: entry = base - 4 * count - 4.
    leal -64(%ebp), %eax
    andl $-16, %eax
    movl 8(%edx), %ecx
    leal 4(,%ecx,4), %ebx
    addl 12(%edx), %ebx
    negl %ebx
    andl $15, %ebx
    subl %ebx, %eax
    movl %eax, %esp
    movl 4(%edx), %esi
1:  testl %ecx, %ecx
    jz 2f
    decl %ecx
    pushl (%esi,%ecx,4)
    jmp 1b
2:  movl %esp, -16(%ebp)
    leal -4(%esp), %eax
    movl %eax, 24(%edx)
    movl (%edx), %eax
    movl %ebp, raw_call_frame
    movl $0x0B0B0B0B, %ebx
    movl $0x51515151, %esi
    movl $0xD1D1D1D1, %edi
    movl $0xBBBBBBBB, %ebp
    call *%eax
    movl %esp, %ecx
    xorl %edx, %edx
    cmpl $0x0B0B0B0B, %ebx
    jne 3f
    cmpl $0x51515151, %esi
    jne 3f
    cmpl $0xD1D1D1D1, %edi
    jne 3f
    cmpl $0xBBBBBBBB, %ebp
    jne 3f
    incl %edx
3:  movl raw_call_frame, %ebp
    subl -16(%ebp), %ecx
    movl 8(%ebp), %ebx
    movl %eax, 16(%ebx)
    movl %ecx, 20(%ebx)
    movl %edx, 28(%ebx)
    leal -12(%ebp), %esp
    popl %edi
    popl %esi
    popl %ebx
    popl %ebp
    ret
)");
