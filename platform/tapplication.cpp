#include "tapplication.h"

#include "timage.h"

#include <QApplication>
#include <QFont>
#include <QIcon>
#include <QMessageBox>
#include <QProxyStyle>
#include <QStyleFactory>

#include <cstdio>
#include <unistd.h>

namespace {

QString appTitle;
TApplication::DialogSeam dialogSeam;
bool handlingException = false;

// Check boxes on the pages are laid out for a 13-pixel box with a narrow gap
// to the caption; Fusion's defaults are a little wider and would clip.
class LauncherStyle : public QProxyStyle {
public:
    LauncherStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}

    int pixelMetric(PixelMetric metric, const QStyleOption *option, const QWidget *widget) const override
    {
        switch (metric) {
        case PM_IndicatorWidth:
        case PM_IndicatorHeight:
            return 13;
        case PM_CheckBoxLabelSpacing:
            return 4;
        default:
            return QProxyStyle::pixelMetric(metric, option, widget);
        }
    }
};

} // namespace

namespace TApplication {

void setTitle(const QString &title)
{
    appTitle = title;
    // Not the display name: Qt would append that to every window caption.
    QCoreApplication::setApplicationName(title);
}

QString title() { return appTitle; }

void Initialize(QApplication &app)
{
    app.setStyle(new LauncherStyle);
    QFont font(QStringLiteral("Liberation Sans"));
    font.setPixelSize(11);
    app.setFont(font);
    // MAINICON as QIcon keeps it, decoded at build time.
    app.setWindowIcon(ReadBakedIcon(QStringLiteral(":/baked/mainicon.pic")));
}

void setDialogSeam(DialogSeam seam) { dialogSeam = std::move(seam); }

Answer messageBox(const QString &caption, const QString &text, Buttons buttons)
{
    if (dialogSeam)
        return dialogSeam(caption, text, buttons);
    QMessageBox box(QMessageBox::Critical, caption, text,
                    buttons == Buttons::OkCancel ? QMessageBox::Ok | QMessageBox::Cancel : QMessageBox::Ok);
    // A file name or command line is shown as it is, never as markup.
    box.setTextFormat(Qt::PlainText);
    if (buttons == Buttons::OkCancel)
        box.setEscapeButton(QMessageBox::Cancel);
    box.exec();
    return box.clickedButton() == box.button(QMessageBox::Ok) ? Answer::Ok : Answer::Cancel;
}

QString exceptionText(const QString &message)
{
    QString text = message;
    if (!text.isEmpty() && !text.endsWith(QLatin1Char('.')))
        text += QLatin1Char('.');
    // Qt's labels break lines at "\n" only, not at a lone carriage return.
    return text + QStringLiteral("\n\nPress Ok to ignore and risk data corruption.\nPress Cancel to kill the program.");
}

QString runtimeErrorReport(int errorNumber, const std::vector<void *> &stack)
{
    auto hex = [](void *address) {
        return QStringLiteral("%1").arg(reinterpret_cast<quintptr>(address), int(sizeof(void *) * 2), 16, QLatin1Char('0')).toUpper();
    };
    QString report = QStringLiteral("Runtime error %1 at $%2\n").arg(errorNumber).arg(stack.empty() ? hex(nullptr) : hex(stack.front()));
    for (std::size_t i = 1; i < stack.size(); ++i)
        report += QStringLiteral("  $") + hex(stack[i]) + QLatin1Char('\n');
    return report + QLatin1Char('\n');
}

void terminate(int exitCode)
{
    std::fflush(nullptr);
    ::_exit(exitCode);
}

Answer showException(const std::exception &e)
{
    const auto *failure = dynamic_cast<const EPlatformError *>(&e);
    const QString message = failure ? failure->message() : QString::fromLocal8Bit(e.what());
    return messageBox(title(), exceptionText(message), Buttons::OkCancel);
}

void handleException(const std::exception &e)
{
    if (handlingException)
        terminate(0);
    handlingException = true;
    const Answer answer = showException(e);
    handlingException = false;
    if (answer != Answer::Ok)
        terminate(0);
}

} // namespace TApplication
