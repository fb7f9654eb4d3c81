// Start-up baselines at the launcher's main window size: the least a Qt
// Widgets program does to show a window and, built as bench_barelabel, the
// same with one line of text in the launcher's font, since the first text
// brings in fontconfig, FreeType and HarfBuzz.

#include <QApplication>
#include <QWidget>
#ifdef BARE_WITH_TEXT
#include <QLabel>
#endif

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
#ifdef BARE_WITH_TEXT
    QFont font(QStringLiteral("Liberation Sans"));
    font.setPixelSize(11);
    app.setFont(font);
#endif
    QWidget window;
    window.resize(661, 297);
#ifdef BARE_WITH_TEXT
    QLabel label(QStringLiteral("TK Launcher 2.0 Alpha Build #001"), &window);
    label.move(8, 8);
#endif
    window.show();
    return app.exec();
}
