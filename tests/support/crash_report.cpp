// Linked into every test executable: an exception that nothing handles ends the test executable at once
// with a line that says what happened, where, and in which test. The product code the tests link is
// built with GCC's undefined-behaviour checks in trap mode, so a failed check arrives here as an
// illegal instruction. Without this filter Windows would show its crash dialog, and Wine would start its
// debugger, and either would wait for someone to answer.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>

namespace {

const char* ExceptionName(DWORD code) {
    switch (code) {
    case EXCEPTION_ILLEGAL_INSTRUCTION:
        return "illegal instruction (undefined-behaviour check)";
    case EXCEPTION_ACCESS_VIOLATION:
        return "access violation";
    case EXCEPTION_STACK_OVERFLOW:
        return "stack overflow";
    case EXCEPTION_INT_DIVIDE_BY_ZERO:
        return "integer division by zero";
    case EXCEPTION_ARRAY_BOUNDS_EXCEEDED:
        return "array bounds exceeded";
    case EXCEPTION_PRIV_INSTRUCTION:
        return "privileged instruction";
    default:
        return "unhandled exception";
    }
}

// An access violation says too what was tried on which address: a write one past a buffer that ends at
// an inaccessible page shows as a write to the first address of that page.
void DescribeException(const EXCEPTION_RECORD* record, char* text, size_t size) {
    if (record->ExceptionCode == EXCEPTION_ACCESS_VIOLATION && record->NumberParameters >= 2) {
        const ULONG_PTR kind = record->ExceptionInformation[0];
        const char* attempt = kind == 1 ? "write to" : kind == 8 ? "execution at" : "read of";
        std::snprintf(text, size, "access violation (%s %p)", attempt,
                      reinterpret_cast<const void*>(record->ExceptionInformation[1]));
        return;
    }
    std::snprintf(text, size, "%s", ExceptionName(record->ExceptionCode));
}

// The file name of the module that holds `address` and the address's offset in it: the function is the
// one of `x86_64-w64-mingw32-nm -C <module>` with the nearest address below image base + offset (the
// test executables keep their symbols).
void DescribeAddress(const void* address, char* text, size_t size) {
    HMODULE module = NULL;
    wchar_t path[MAX_PATH];
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            static_cast<LPCWSTR>(address), &module) ||
        GetModuleFileNameW(module, path, MAX_PATH) == 0) {
        std::snprintf(text, size, "no module");
        return;
    }
    const wchar_t* name = path;
    for (const wchar_t* at = path; *at != L'\0'; ++at) {
        if (*at == L'\\') {
            name = at + 1;
        }
    }
    const unsigned long long offset = static_cast<unsigned long long>(reinterpret_cast<const char*>(address) -
                                                                      reinterpret_cast<const char*>(module));
    std::snprintf(text, size, "%ls+0x%llx", name, offset);
}

LONG WINAPI ReportUnhandledException(EXCEPTION_POINTERS* pointers) {
    const EXCEPTION_RECORD* record = pointers->ExceptionRecord;
    char what[96];
    DescribeException(record, what, sizeof what);
    char where[MAX_PATH + 32];
    DescribeAddress(record->ExceptionAddress, where, sizeof where);
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    // What the test printed so far comes first, then the reason, on the error stream.
    std::fflush(stdout);
    std::fprintf(stderr, "\nCRASHED: %s, exception 0x%08lX at %p (%s)%s%s%s%s\n", what, record->ExceptionCode,
                 record->ExceptionAddress, where, test != nullptr ? " in test " : "",
                 test != nullptr ? test->test_suite_name() : "", test != nullptr ? "." : "",
                 test != nullptr ? test->name() : "");
    std::fflush(stderr);
    // Atexit handlers and static destructors could themselves stop on the broken state: end here.
    TerminateProcess(GetCurrentProcess(), record->ExceptionCode);
    return EXCEPTION_EXECUTE_HANDLER;
}

struct CrashReportInstaller {
    CrashReportInstaller() {
        SetErrorMode(GetErrorMode() | SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
        SetUnhandledExceptionFilter(&ReportUnhandledException);
    }
};

const CrashReportInstaller installer;

} // namespace
