// SPDX-License-Identifier: GPL-2.0-or-later
#include "tests/windows/shifted_stack.h"

static_assert(sizeof(void*) == 4, "the shifted-stack thunk is 32-bit x86 code");

// cdecl: arguments right to left on the stack, caller pops them; eax, ecx and
// edx may be clobbered by the callee, ebx, esi, edi and ebp are kept; the
// direction flag is clear at every call.
asm(R"(
    .text
    .globl _CallOnShiftedStack
    .def _CallOnShiftedStack; .scl 2; .type 32; .endef
_CallOnShiftedStack:
    pushl %ebp
    movl %esp, %ebp
    pushl %ebx
    pushl %esi
    pushl %edi
    movl 12(%ebp), %esi
    movl 16(%ebp), %ecx
    # New esp: at least 16 bytes below the saved registers and the
    # arguments, rounded down to 16, then moved up by the residue (0..12).
    leal 0(,%ecx,4), %edx
    movl %esp, %eax
    subl %edx, %eax
    subl $16, %eax
    andl $-16, %eax
    movl 20(%ebp), %edx
    andl $12, %edx
    addl %edx, %eax
    movl %eax, %esp
    movl %eax, %edi
    cld
    rep movsl
    movl 8(%ebp), %eax
    call *%eax
    leal -12(%ebp), %esp
    popl %edi
    popl %esi
    popl %ebx
    popl %ebp
    ret

    .globl _StackPointerAtCall
    .def _StackPointerAtCall; .scl 2; .type 32; .endef
_StackPointerAtCall:
    leal 4(%esp), %eax
    ret
)");
