#include <QApplication>

#include "entry.h"

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Quillory"));
    QApplication::setOrganizationName(QStringLiteral("Merrowfield"));
    QApplication::setOrganizationDomain(QStringLiteral("merrowfield.com"));
    // The update check compares the bundle's short version string; Qt's default on macOS would be
    // the build number.
    QApplication::setApplicationVersion(QStringLiteral(QUILLORY_VERSION));
    QApplication::setDesktopFileName(QStringLiteral("quillory"));
    return runQuillory(application);
}
