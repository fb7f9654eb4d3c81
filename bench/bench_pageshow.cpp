// First show of each page and of the title chooser, after a start-up like
// tkl's: from the handler that shows it until it is painted and flushed to
// the window system. Each sample is a fresh process, so only what start-up
// left warm is warm. Runs on the display in DISPLAY (xvfb-run gives one).
//
//   bench_pageshow [--runs N]      prints the median and p90 per page
//   bench_pageshow --one PAGE      one sample, in ms, on stdout

#include "tklmain/tklmain.h"
#include "tklstartup.h"
#include "tktitle/tktitle.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QWindow>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

struct Page {
    const char *name;
    int node; // tree node that shows it; -1 for the chooser
};

const Page pages[] = {{"tk", 1}, {"km", 3}, {"extra", 4}, {"tkchecker", 5}, {"launch", 6}, {"chooser", -1}};

class PaintSeen : public QObject {
public:
    bool seen = false;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            seen = true;
        return false;
    }
};

void settle(QWidget &window)
{
    QElapsedTimer wait;
    wait.start();
    while (!(window.windowHandle() && window.windowHandle()->isExposed()) && wait.elapsed() < 5000)
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    while (wait.elapsed() < 300)
        QApplication::processEvents(QEventLoop::AllEvents, 10);
}

int one(int argc, char **argv, const Page &page)
{
    QApplication app(argc, argv);
    tklInitApplication(app);
    TForm1 form;
    form.FormCreate();
    form.Show();
    Form2 = new TForm2;
    settle(form);

    QElapsedTimer clock;
    if (page.node >= 0) {
        QWidget *shown = form.findChild<QWidget *>(QString::fromLatin1(page.name));
        clock.start();
        form.TreeView1->setCurrentItem(form.TreeView1->Items(page.node));
        form.TreeView1Change();
        shown->repaint();
    } else {
        PaintSeen paint;
        Form2->installEventFilter(&paint);
        clock.start();
        form.Button2Click();
        while (!paint.seen && clock.elapsed() < 5000)
            QApplication::processEvents(QEventLoop::AllEvents, 1);
    }
    std::printf("%.3f\n", clock.nsecsElapsed() / 1e6);
    delete Form2;
    return 0;
}

double quantile(std::vector<double> v, double q)
{
    std::sort(v.begin(), v.end());
    return v[static_cast<size_t>(q * (v.size() - 1) + 0.5)];
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 3 && std::string(argv[1]) == "--one") {
        for (const Page &page : pages) {
            if (page.name == std::string(argv[2])) {
                QTemporaryDir folder; // start-up creates ov.cfg
                QDir::setCurrent(folder.path());
                return one(argc, argv, page);
            }
        }
        return 2;
    }
    const int runs = argc == 3 && std::string(argv[1]) == "--runs" ? std::max(1, std::atoi(argv[2])) : 11;
    std::printf("first show, ms from the handler to painted (%d processes each)\n%-10s %7s %7s\n", runs, "page",
                "median", "p90");
    for (const Page &page : pages) {
        std::vector<double> samples;
        for (int r = 0; r < runs; ++r) {
            QProcess child;
            child.start(QString::fromLocal8Bit(argv[0]), {QStringLiteral("--one"), QString::fromLatin1(page.name)});
            if (!child.waitForFinished(30000) || child.exitCode() != 0) {
                std::fprintf(stderr, "bench_pageshow: %s failed\n", page.name);
                return 1;
            }
            samples.push_back(child.readAllStandardOutput().trimmed().toDouble());
        }
        std::printf("%-10s %7.2f %7.2f\n", page.name, quantile(samples, 0.5), quantile(samples, 0.9));
    }
    return 0;
}
