#pragma once

class QApplication;

// The app's entry, called by the host once its QApplication exists (name, version and
// organisation set): single instance, window, notifier, cloud client, state, sign-in gate; then
// the event loop. Returns the exit code.
int runQuillory(QApplication& application);
