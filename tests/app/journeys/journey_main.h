#pragma once

#include <QApplication>
#include <QTest>
#include <cstdio>
#include <cstdlib>

// A journey runs under a real X display (scripts/test starts Xvfb); without one it fails at once
// and says why, rather than skipping.
#define QUILLORY_JOURNEY_MAIN(TestClass)                                                          \
    int main(int argc, char** argv) {                                                             \
        if (qEnvironmentVariableIsEmpty("DISPLAY")) {                                             \
            std::fprintf(stderr,                                                                  \
                         "FAIL: journeys need an X display (DISPLAY is empty); run them through " \
                         "scripts/test, which starts Xvfb\n");                                    \
            return EXIT_FAILURE;                                                                  \
        }                                                                                         \
        qputenv("QT_QPA_PLATFORM", "xcb");                                                        \
        QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);                               \
        QApplication application(argc, argv);                                                     \
        QApplication::setApplicationName(QStringLiteral("Quillory"));                             \
        QApplication::setOrganizationName(QStringLiteral("Merrowfield"));                         \
        QApplication::setOrganizationDomain(QStringLiteral("merrowfield.com"));                   \
        QApplication::setQuitOnLastWindowClosed(false);                                           \
        TestClass test;                                                                           \
        return QTest::qExec(&test, argc, argv);                                                   \
    }
