#pragma once

#include <memory>

class AppState;
class DeepLinks;
class QApplication;
class QuilloryApp;
struct Seams;

// The whole app in start-up order — notifier, cloud client, state, the window with the sign-in gate
// and its pages — on the system services it is handed. The host builds it on the real ones; the
// journeys build the very same thing on their fakes and drive its window.
class QuilloryAssembly {
public:
    QuilloryAssembly(const Seams& seams, DeepLinks& links);
    ~QuilloryAssembly();
    QuilloryAssembly(const QuilloryAssembly&) = delete;
    QuilloryAssembly& operator=(const QuilloryAssembly&) = delete;

    QuilloryApp& window();
    AppState& state();

private:
    struct Parts;
    std::unique_ptr<Parts> m_parts;
};

// The app's entry, called by the host once its QApplication exists (name, version and
// organisation set): single instance, then the assembly on the system services, then the event
// loop. Returns the exit code.
int runQuillory(QApplication& application);
