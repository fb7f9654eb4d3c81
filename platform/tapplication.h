#pragma once

#include "tklerror.h"

#include <QString>
#include <functional>

class QApplication;

// The application object's services: its title, the look every window shares,
// the error dialog and the guard that every event from Qt passes through.
namespace TApplication {

void setTitle(const QString &title);
QString title();

// Style, default font and the application icon for every window.
void Initialize(QApplication &app);

enum class Answer { Ok, Cancel };
enum class Buttons { Ok, OkCancel };

// Every message box of the program goes through here. Tests install a seam
// that answers in place of a person; without one a modal box is shown.
using DialogSeam = std::function<Answer(const QString &caption, const QString &text, Buttons buttons)>;
void setDialogSeam(DialogSeam seam);
Answer messageBox(const QString &caption, const QString &text, Buttons buttons);

// The error dialog's text for a failure's message.
QString exceptionText(const QString &message);
// The run-time error report for a failure that ended start-up.
QString runtimeErrorReport(int errorNumber, const std::vector<void *> &stack);

// Ends the process at once with the code; nothing more is shown or saved.
[[noreturn]] void terminate(int exitCode);

// The error dialog for a failure, with the user's answer.
Answer showException(const std::exception &e);

// Shows the error dialog for a failure that left an event handler: OK goes
// on with the event loop, Cancel (or closing the dialog) ends the program
// with exit code 0, and a failure while one is on screen ends it at once.
void handleException(const std::exception &e);

// Runs an event handler that Qt called; no exception leaves this frame.
template <class F>
void guarded(F &&handler)
{
    try {
        handler();
    } catch (const std::exception &e) {
        handleException(e);
    }
}

} // namespace TApplication
