/* A DLL built for Windows Vista, for the import check to refuse: one import
   of each kind that Windows XP lacks. */
#include <windows.h>
#include <bcrypt.h>
#include <string.h>

__declspec(dllexport) ULONGLONG UseVistaImports(char* buffer, size_t size) {
    FILETIME now;
    GetSystemTimePreciseAsFileTime(&now);           /* declared for every version */
    BCryptGenRandom(NULL, (PUCHAR)buffer, 1, 0);    /* bcrypt.dll */
    strcpy_s(buffer, size, "x");                    /* msvcrt.dll of Vista */
    return GetTickCount64() + now.dwLowDateTime;    /* hidden before Vista */
}
