#pragma once

#include <QtTest>

// A suite that could not test something for want of a peer reports itself to ctest as skipped (exit
// code 77, the SKIP_RETURN_CODE of every app suite) instead of passing: a run that tested nothing
// must not read as green. Failures still win: a suite that failed and skipped reports its failures.
namespace skip_report {

inline constexpr int kSkippedExitCode = 77;

inline bool& skipped() {
    static bool noted = false;
    return noted;
}

inline int exitCode(int failures) {
    if (failures != 0) return failures;
    return skipped() ? kSkippedExitCode : 0;
}

}  // namespace skip_report

// QSKIP that the suite's exit code remembers.
#define QUILLORY_SKIP(reason)          \
    do {                               \
        skip_report::skipped() = true; \
        QSKIP(reason);                 \
    } while (false)

// QTEST_MAIN and QTEST_GUILESS_MAIN with the exit code above.
#define QUILLORY_TEST_MAIN_WITH(TestObject, Application)             \
    int main(int argc, char* argv[]) {                               \
        Application app(argc, argv);                                 \
        app.setAttribute(Qt::AA_Use96Dpi, true);                     \
        TestObject tc;                                               \
        QTEST_SET_MAIN_SOURCE_PATH                                   \
        return skip_report::exitCode(QTest::qExec(&tc, argc, argv)); \
    }
#define QUILLORY_TEST_MAIN(TestObject) QUILLORY_TEST_MAIN_WITH(TestObject, QApplication)
#define QUILLORY_TEST_GUILESS_MAIN(TestObject) QUILLORY_TEST_MAIN_WITH(TestObject, QCoreApplication)
