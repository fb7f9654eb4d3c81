// Runs the launcher as tkl does, with these test hooks, all through the
// environment:
//   TKL_PROBE_ANSWERS  comma-separated answers to the message boxes in turn,
//                      "ok" or "cancel" (default: ok)
//   TKL_PROBE_CLICK    object name of a button of the main window to press
//                      once it is shown
//   TKL_PROBE_QUIT     when set, close the main window after that
// It prints "[dialog] <caption>", the text and "[end]" for every box, and
// "[shown] <class>" when a window is shown.

#include "tapplication.h"
#include "tklmain/tklmain.h"
#include "tktitle/tktitle.h"
#include "tklstartup.h"

#include <QAbstractButton>
#include <QApplication>
#include <QTimer>

#include <cstdio>

namespace {

class ShowWatcher : public QObject {
public:
    bool eventFilter(QObject *object, QEvent *event) override
    {
        if (event->type() == QEvent::Show && object->isWidgetType() && static_cast<QWidget *>(object)->isWindow()
            && (object->objectName() == QLatin1String("TForm1") || object->objectName() == QLatin1String("TForm2"))) {
            std::printf("[shown] %s\n", qPrintable(object->objectName()));
            std::fflush(stdout);
            if (object->objectName() == QLatin1String("TForm1") && !acted_) {
                acted_ = true;
                QTimer::singleShot(0, [] { act(); });
            }
        }
        return false;
    }

private:
    static void act()
    {
        const QByteArray click = qgetenv("TKL_PROBE_CLICK");
        if (!click.isEmpty()) {
            if (auto *button = Form1->findChild<QAbstractButton *>(QString::fromLatin1(click)))
                button->click();
        }
        if (qEnvironmentVariableIsSet("TKL_PROBE_QUIT"))
            Form1->close();
    }
    bool acted_ = false;
};

} // namespace

int main(int argc, char **argv)
{
    QStringList answers = QString::fromLatin1(qgetenv("TKL_PROBE_ANSWERS")).split(QLatin1Char(','), Qt::SkipEmptyParts);
    TApplication::setDialogSeam([answers](const QString &caption, const QString &text, TApplication::Buttons) mutable {
        std::printf("[dialog] %s\n%s\n[end]\n", qPrintable(caption), qPrintable(text));
        std::fflush(stdout);
        const QString answer = answers.isEmpty() ? QStringLiteral("ok") : answers.takeFirst();
        return answer == QLatin1String("cancel") ? TApplication::Answer::Cancel : TApplication::Answer::Ok;
    });
    // QApplication is made inside tklMain; the filter goes on as soon as it exists.
    static ShowWatcher watcher;
    qAddPreRoutine([] { QCoreApplication::instance()->installEventFilter(&watcher); });
    const int code = tklMain(argc, argv);
    std::printf("[form2] %s\n", Form2 ? "created" : "none");
    std::printf("[exit] %d\n", code);
    std::fflush(stdout);
    return code;
}
