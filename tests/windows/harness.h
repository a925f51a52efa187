// SPDX-License-Identifier: GPL-2.0-or-later
// A very small test harness for the Windows test programs (no GoogleTest in
// the cross build). Cases register themselves with TEST_CASE; RunAllCases
// runs them in file order, prints one line per case, every failed check with
// its file, line and values, and closes with "N passed, N failed".
#pragma once

#include <cstdint>
#include <cstring>

namespace harness {

using CaseRoutine = void (*)();

struct Registrar {
    Registrar(const char* name, CaseRoutine routine);
};

// Runs every registered case whose name contains filter (all when filter is
// null or empty), then the closing case when one is given, whatever the
// filter (e.g. unloading what the cases used). Returns the process exit code:
// 0 only when at least one case ran and none failed. A crash inside a case is
// reported with the case's name and counted as a failure before the program
// ends.
int RunAllCases(const char* filter, const char* closingName = nullptr, CaseRoutine closing = nullptr);

// Marks the running case failed and prints the message (printf format),
// prefixed with the file and line and followed by the active context lines.
void Fail(const char* file, int line, const char* format, ...) __attribute__((format(printf, 3, 4)));

// Prints an informative line under the running case.
void Note(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Prints the active context lines, outermost first.
void PrintContexts();

// While alive, adds one line of context to every failure message, e.g. the
// frame geometry a table row describes. Nested contexts print outermost first.
class Context {
public:
    explicit Context(const char* format, ...) __attribute__((format(printf, 2, 3)));
    ~Context();
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;

private:
    char text_[200];
    Context* outer_;
    friend void PrintContexts();
};

// True while the running case has no failed check.
bool CaseStillPasses();

inline long long AsNumber(long long v) { return v; }
inline long long AsNumber(long v) { return v; }
inline long long AsNumber(int v) { return v; }
inline long long AsNumber(short v) { return v; }
inline long long AsNumber(signed char v) { return v; }
inline long long AsNumber(bool v) { return v; }
inline long long AsNumber(unsigned long long v) { return static_cast<long long>(v); }
inline long long AsNumber(unsigned long v) { return static_cast<long long>(v); }
inline long long AsNumber(unsigned int v) { return v; }
inline long long AsNumber(unsigned short v) { return v; }
inline long long AsNumber(unsigned char v) { return v; }
inline long long AsNumber(const void* v) { return static_cast<long long>(reinterpret_cast<uintptr_t>(v)); }

template <typename A, typename B>
bool CheckEqual(const A& a, const B& b, const char* aText, const char* bText, const char* file, int line) {
    const long long x = AsNumber(a), y = AsNumber(b);
    if (x == y) return true;
    Fail(file, line, "expected %s == %s, but %s is %lld (0x%llx) and %s is %lld (0x%llx)", aText, bText, aText, x,
         static_cast<unsigned long long>(x), bText, y, static_cast<unsigned long long>(y));
    return false;
}

bool CheckText(const char* actual, const char* expected, const char* actualText, const char* file, int line);

}  // namespace harness

#define TEST_CASE(name)                                            \
    static void name();                                            \
    static const harness::Registrar name##Registrar(#name, &name); \
    static void name()

// Each check returns whether it held, so a case can stop early on a fault
// that would make the following checks meaningless or unsafe.
#define CHECK(condition) ((condition) ? true : (harness::Fail(__FILE__, __LINE__, "expected %s", #condition), false))
#define CHECK_EQ(actual, expected) harness::CheckEqual((actual), (expected), #actual, #expected, __FILE__, __LINE__)
#define CHECK_TEXT(actual, expected) harness::CheckText((actual), (expected), #actual, __FILE__, __LINE__)
#define FAIL(...) harness::Fail(__FILE__, __LINE__, __VA_ARGS__)
