// bcryptprimitives.dll for Wine 8, which lacks it: Windows 10 has it, and every Windows program
// built by Rust 1.78 or later (Deno among them) imports its ProcessPrng for random bytes, so
// under Wine 8 such a program does not start at all. The Deno update's test under Wine puts this
// in its Wine folder's system32, where Windows keeps the real one. Test code only: the program
// never carries it.
#include <windows.h>

#include <ntsecapi.h>

extern "C" __declspec(dllexport) BOOL WINAPI ProcessPrng(PBYTE data, SIZE_T size) {
    while (size > 0) {
        const ULONG piece = size > 0x10000000 ? 0x10000000 : static_cast<ULONG>(size);
        if (!RtlGenRandom(data, piece)) {
            return FALSE;
        }
        data += piece;
        size -= piece;
    }
    return TRUE;
}
