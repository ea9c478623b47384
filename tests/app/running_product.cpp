// A stand-in for a ZOLT.EXE that runs while the update runs: it writes
// RUNNING in its directory, then waits until STOP appears there (at most a
// minute). The tests append a release record to a copy of it.
#include <windows.h>

int main() {
    const HANDLE running = ::CreateFileW(L"RUNNING", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                         FILE_ATTRIBUTE_NORMAL, nullptr);
    if (running != INVALID_HANDLE_VALUE) ::CloseHandle(running);
    for (int i = 0; i < 600; ++i) {
        if (::GetFileAttributesW(L"STOP") != INVALID_FILE_ATTRIBUTES) return 0;
        ::Sleep(100);
    }
    return 1;
}
