// SPDX-License-Identifier: GPL-2.0-or-later
#include "tests/windows/harness.h"

#include <windows.h>

#include <cstdarg>
#include <cstdio>

namespace harness {
namespace {

struct Case {
    const char* name;
    CaseRoutine routine;
};

// Registration happens during static initialisation, so the table is a plain
// array that needs no constructor of its own.
constexpr int kMaxCases = 256;
Case cases[kMaxCases];
int caseCount = 0;
bool tooManyCases = false;

// Long tables can fail thousands of times; the first messages tell the story.
constexpr int kMaxPrintedFailures = 20;

// Null between cases, which lets ReportCrash tell a crash inside a case from one outside.
const char* runningCase = nullptr;
int failuresInCase = 0;
int passedCases = 0;
int failedCases = 0;
// Head of a list of live Context objects, linked through outer_.
Context* innermost = nullptr;

void PrintSummary() {
    std::printf("%d passed, %d failed\n", passedCases, failedCases);
    std::fflush(stdout);
}

// Runs before the stack is unwound, so the contexts of the crashed case are still alive to print.
// The failure is counted before the summary so that the totals include it. ExitProcess does not
// return; the return below it only satisfies the signature.
LONG WINAPI ReportCrash(EXCEPTION_POINTERS* info) {
    const EXCEPTION_RECORD* record = info->ExceptionRecord;
    std::printf("  crashed: exception 0x%08lx at address %p\n", static_cast<unsigned long>(record->ExceptionCode),
                record->ExceptionAddress);
    PrintContexts();
    std::printf("[FAIL] %s\n", runningCase ? runningCase : "(outside any case)");
    ++failedCases;
    PrintSummary();
    ExitProcess(3);
    return EXCEPTION_EXECUTE_HANDLER;
}

}  // namespace

void PrintContexts() {
    // The chain runs innermost first; print it outermost first.
    Context* chain[32];
    int n = 0;
    // Beyond 32 nested contexts the outermost ones are left out, since the walk starts at the
    // innermost.
    for (Context* c = innermost; c != nullptr && n < 32; c = c->outer_) chain[n++] = c;
    while (n > 0) std::printf("    while: %s\n", chain[--n]->text_);
}

Registrar::Registrar(const char* name, CaseRoutine routine) {
    // Registration runs before main, so an overflow is only flagged here; RunAllCases then reports
    // it and returns 2 without running a case.
    if (caseCount == kMaxCases) {
        tooManyCases = true;
        return;
    }
    cases[caseCount++] = Case{name, routine};
}

// outer_ takes the old head before this object becomes the new one. Text longer than 199
// characters is cut.
Context::Context(const char* format, ...) : outer_(innermost) {
    va_list args;
    va_start(args, format);
    std::vsnprintf(text_, sizeof text_, format, args);
    va_end(args);
    innermost = this;
}

// Correct only when contexts end in the reverse order of their creation, as scoped locals do.
Context::~Context() { innermost = outer_; }

void Fail(const char* file, int line, const char* format, ...) {
    // Counts before the print limit applies, so 25 failures print 20 messages and RunOneCase adds
    // "and 5 more".
    ++failuresInCase;
    if (failuresInCase > kMaxPrintedFailures) return;
    const char* base = std::strrchr(file, '/');
    std::printf("  %s:%d: ", base ? base + 1 : file, line);
    va_list args;
    va_start(args, format);
    std::vprintf(format, args);
    va_end(args);
    std::printf("\n");
    PrintContexts();
    std::fflush(stdout);
}

void Note(const char* format, ...) {
    std::printf("  note: ");
    va_list args;
    va_start(args, format);
    std::vprintf(format, args);
    va_end(args);
    std::printf("\n");
}

bool CaseStillPasses() { return failuresInCase == 0; }

bool CheckText(const char* actual, const char* expected, const char* actualText, const char* file, int line) {
    // Must come before strcmp, which may not be given a null pointer; expected has to be non-null.
    if (actual == nullptr) {
        Fail(file, line, "expected %s to be the text \"%s\", but it is a null pointer", actualText, expected);
        return false;
    }
    if (std::strcmp(actual, expected) == 0) return true;
    Fail(file, line, "expected %s to be \"%s\", but it is \"%s\"", actualText, expected, actual);
    return false;
}

namespace {

void RunOneCase(const Case& c) {
    runningCase = c.name;
    failuresInCase = 0;
    std::printf("[ RUN] %s\n", runningCase);
    // Flushed before the routine starts, so the case's name is already out if it hangs or ends the
    // process.
    std::fflush(stdout);
    c.routine();
    if (failuresInCase > kMaxPrintedFailures) {
        std::printf("  ... and %d more failed checks\n", failuresInCase - kMaxPrintedFailures);
    }
    if (failuresInCase == 0) {
        ++passedCases;
        std::printf("[  OK] %s\n", runningCase);
    } else {
        ++failedCases;
        std::printf("[FAIL] %s (%d failed checks)\n", runningCase, failuresInCase);
    }
    std::fflush(stdout);
    runningCase = nullptr;
}

}  // namespace

int RunAllCases(const char* filter, const char* closingName, CaseRoutine closing) {
    SetUnhandledExceptionFilter(&ReportCrash);
    if (tooManyCases) {
        std::printf("more than %d test cases registered; raise kMaxCases in harness.cpp\n", kMaxCases);
        return 2;
    }
    int matched = 0;
    for (int i = 0; i < caseCount; ++i) {
        // A case-sensitive substring match, so one filter can select several cases.
        if (filter != nullptr && filter[0] != '\0' && std::strstr(cases[i].name, filter) == nullptr) continue;
        ++matched;
        RunOneCase(cases[i]);
    }
    // A filter that matches nothing counts as a failure, so a mistyped name returns 1 and not
    // success.
    if (matched == 0) {
        std::printf("no test case matched \"%s\"\n", filter ? filter : "");
        ++failedCases;
    }
    // Runs even when no case matched, and its failed checks count towards the exit code.
    if (closing != nullptr) RunOneCase(Case{closingName, closing});
    PrintSummary();
    return failedCases == 0 ? 0 : 1;
}

}  // namespace harness
