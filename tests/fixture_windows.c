/* The fixture key libraries' platform operations on Windows. */
#include "fixture_platform.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

void fixture_sleep_ms(unsigned ms)
{
    Sleep(ms);
}

void fixture_wait_for_ever(void)
{
    for (;;)
        Sleep(INFINITE);
}

void fixture_crash(void)
{
    RaiseException(EXCEPTION_ACCESS_VIOLATION, 0, 0, NULL);
}

void fixture_real_time_signal(void) {}

static DWORD WINAPI tick(LPVOID counter)
{
    for (;;) {
        ++*(volatile unsigned *)counter;
        Sleep(1);
    }
    return 0;
}

void fixture_start_ticker(volatile unsigned *counter)
{
    HANDLE thread = CreateThread(NULL, 0, tick, (LPVOID)counter, 0, NULL);
    if (thread != NULL)
        CloseHandle(thread);
}

void fixture_start_sleeper(unsigned ms, int orphaned)
{
    (void)ms;
    (void)orphaned;
}

void fixture_start_daemon(unsigned seconds)
{
    (void)seconds;
    wchar_t program[MAX_PATH + 16];
    const UINT length = GetSystemDirectoryW(program, MAX_PATH);
    if (length == 0 || length >= MAX_PATH)
        return;
    lstrcatW(program, L"\\cmd.exe");
    STARTUPINFOW start;
    ZeroMemory(&start, sizeof start);
    start.cb = sizeof start;
    PROCESS_INFORMATION started;
    if (CreateProcessW(program, NULL, NULL, NULL, FALSE,
                       CREATE_SUSPENDED | DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP, NULL, NULL,
                       &start, &started) == 0)
        return;
    CloseHandle(started.hThread);
    CloseHandle(started.hProcess);
}

void fixture_start_tree(unsigned ms)
{
    (void)ms;
}

void fixture_close_descriptors(void) {}

void fixture_ignore_children(void) {}

static BOOL WINAPI ignore_interrupt(DWORD type)
{
    (void)type;
    return TRUE;
}

void fixture_ignore_console_interrupts(void)
{
    SetConsoleCtrlHandler(ignore_interrupt, TRUE);
}

void fixture_exit_now(int status)
{
    ExitProcess((UINT)status);
}

void fixture_spin_ns(unsigned ns)
{
    LARGE_INTEGER frequency;
    LARGE_INTEGER start;
    LARGE_INTEGER now;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&start);
    do
        QueryPerformanceCounter(&now);
    while ((double)(now.QuadPart - start.QuadPart) * 1e9 / (double)frequency.QuadPart < ns);
}
