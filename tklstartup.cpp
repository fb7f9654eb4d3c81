#include "tklstartup.h"

#include "tklmain/tklmain.h"
#include "tktitle/tktitle.h"

#include <QApplication>

#include <csignal>
#include <memory>

namespace {

// A failure while the main window is made: the dialog, then on OK the
// run-time error report; the windows are never shown.
int startupFailed(const std::exception &e)
{
    if (TApplication::showException(e) != TApplication::Answer::Ok)
        TApplication::terminate(0);
    const auto *failure = dynamic_cast<const EPlatformError *>(&e);
    TApplication::messageBox(QStringLiteral("Error"),
                             TApplication::runtimeErrorReport(217, failure ? failure->stack() : std::vector<void *>()),
                             TApplication::Buttons::Ok);
    return 217;
}

} // namespace

void tklInitApplication(QApplication &app)
{
    Q_INIT_RESOURCE(artwork);
    TApplication::setTitle(QStringLiteral("TK Launcher"));
    TApplication::Initialize(app);
}

int tklMain(int argc, char **argv)
{
    // Past the file-size limit a write must fail with EFBIG and reach the
    // error dialog like a full disk; the default action would kill us.
    ::signal(SIGXFSZ, SIG_IGN);
    QApplication app(argc, argv);
    tklInitApplication(app);

    try {
        auto form = std::make_unique<TForm1>();
        form->FormCreate();
        Form1 = form.release();
    } catch (const std::exception &e) {
        return startupFailed(e);
    }
    Form1->Show();
    Form2 = new TForm2;

    const int code = app.exec();
    delete Form2;
    delete Form1;
    return code;
}
