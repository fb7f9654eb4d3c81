// Start-up benchmark: time from fork/exec until a program's first top-level
// window is mapped on a private Xvfb, and its resident memory once started.
// The programs run in turn, each in a fresh empty folder. Every one is
// compared with the first (the baseline) and, given three or more, with the
// second (the floor); the last is judged against the floor's goals.
//
//   startup_driver [--runs N] [--warmup N] [--settle MS] [--display :N]
//                  [--time-goal X] [--memory-goal X]
//                  BASELINE [FLOOR [OTHER...]] PROGRAM
//
// --display must name a server without a window manager: a reparenting one
// would map its frame, not the program's window.

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// Results of one timed run: wall and CPU time in ms, and resident memory in KiB read from /proc
// once the window is up; a field whose line is not found stays 0.
struct Sample {
    double ms = 0, cpuMs = 0;
    long rssKb = 0, anonKb = 0, fileKb = 0;
};

// path is the resolved absolute path that is executed, and name, its last component, labels the
// table row; samples grow only in timed rounds, never in warm-up.
struct Program {
    std::string path, name;
    std::vector<Sample> samples;
};

// Pid of the Xvfb this driver started; it stays 0 when --display names a server, so neither die
// nor main signals a server it does not own.
pid_t xvfb = 0;

// fmt may hold one %s, filled from arg; every failure exits with status 2.
[[noreturn]] void die(const char *fmt, const char *arg = "")
{
    if (xvfb > 0)
        kill(xvfb, SIGTERM); // a server left behind would hold its display
    std::fprintf(stderr, "startup_driver: ");
    std::fprintf(stderr, fmt, arg);
    std::fprintf(stderr, "\n");
    std::exit(2);
}

// Monotonic milliseconds, so a wall-clock step cannot shift a sample; the child receives its t0 on
// this same clock.
double now()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

// Called only in forked children, so their output and any prompt for input stay out of the
// driver's table.
void quiet()
{
    int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
    close(null);
}

// Xvfb writes its display number to the given descriptor once it accepts
// clients, which avoids both a fixed sleep and a guessed free number.
void startXvfb(std::string &display)
{
    int fds[2];
    if (pipe(fds) != 0)
        die("pipe failed");
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        quiet();
        const std::string fd = std::to_string(fds[1]);
        execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
               static_cast<char *>(nullptr));
        _exit(127);
    }
    xvfb = pid;
    close(fds[1]);
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    const double deadline = now() + 10000;
    // Reads one byte at a time until a newline, end of file, a read or poll error, or ten seconds;
    // for example "1\n" gives number "1" and display ":1".
    while (now() < deadline && poll(&p, 1, 200) >= 0) {
        char c;
        // A poll timeout with nothing ready simply loops until the deadline.
        if (!(p.revents & (POLLIN | POLLHUP)))
            continue;
        if (read(fds[0], &c, 1) != 1 || c == '\n')
            break;
        number += c;
    }
    close(fds[0]);
    if (number.empty())
        die("Xvfb did not start (is it installed?)");
    display = ":" + number;
}

// Windows can vanish between their MapNotify and our property read.
int ignoreXErrors(Display *, XErrorEvent *) { return 0; }

// Reads _NET_WM_PID as a single 32-bit CARDINAL, which Xlib hands back in a long; -1 for a missing
// or malformed property, which never equals a real pid.
long windowPid(Display *dpy, Window w, Atom netWmPid)
{
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char *data = nullptr;
    long pid = -1;
    if (XGetWindowProperty(dpy, w, netWmPid, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after, &data)
            == Success
        && data && format == 32 && count == 1)
        pid = static_cast<long>(*reinterpret_cast<unsigned long *>(data));
    if (data)
        XFree(data);
    return pid;
}

// Every label is tried on every line and only the matching sscanf assigns, so the order of lines
// in the status file does not matter.
void readRss(pid_t pid, Sample &s)
{
    const std::string path = "/proc/" + std::to_string(pid) + "/status";
    FILE *f = std::fopen(path.c_str(), "r");
    if (!f)
        return;
    char line[256];
    while (std::fgets(line, sizeof line, f)) {
        std::sscanf(line, "VmRSS: %ld", &s.rssKb);
        std::sscanf(line, "RssAnon: %ld", &s.anonKb);
        std::sscanf(line, "RssFile: %ld", &s.fileKb);
    }
    std::fclose(f);
}

// Removes the folder's entries one level deep and then the folder itself; errors are ignored.
void removeFolder(const std::string &dir)
{
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d)) {
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
                unlink((dir + "/" + e->d_name).c_str());
        }
        closedir(d);
    }
    rmdir(dir.c_str());
}

Sample runOnce(Display *dpy, const std::string &display, const Program &prog, int settleMs, Atom netWmPid)
{
    char tmpl[] = "/tmp/tkl-startup-XXXXXX";
    if (!mkdtemp(tmpl))
        die("mkdtemp failed");
    const std::string dir = tmpl;

    // Discarding queued events keeps a MapNotify left over from an earlier run from being read in
    // this one.
    XSync(dpy, True); // drop what earlier runs left in the queue
    Sample s;
    // Taken before fork, so the cost of fork and exec counts towards the start-up time.
    const double t0 = now();
    pid_t pid = fork();
    if (pid == 0) {
        // Any child exit, 126 or 127 included, is seen by the waitpid below as exiting before
        // mapping.
        if (chdir(dir.c_str()) != 0)
            _exit(126);
        setenv("QT_QPA_PLATFORM", "xcb", 1);
        setenv("DISPLAY", display.c_str(), 1);
        // Lets an instrumented build report its stages on the same clock.
        setenv("STARTUP_DRIVER_T0_MS", std::to_string(t0).c_str(), 1);
        quiet();
        execl(prog.path.c_str(), prog.path.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }

    // Polling the X connection wakes the loop as events arrive; the 50 ms cap still lets the exit
    // and deadline checks run when no event comes.
    const int xfd = ConnectionNumber(dpy);
    const double deadline = t0 + 20000;
    bool mapped = false;
    while (!mapped) {
        while (!mapped && XPending(dpy)) {
            XEvent ev;
            XNextEvent(dpy, &ev);
            // Override-redirect windows such as menus and tooltips are skipped; with
            // SubstructureNotify on the root, only windows that are children of the root are
            // reported.
            if (ev.type != MapNotify || ev.xmap.override_redirect)
                continue;
            // Read before the property round trip, so that query's latency is not charged to the
            // program.
            const double t1 = now();
            // A window of another client, or one of an earlier run still being torn down, has a
            // different pid and is ignored.
            if (windowPid(dpy, ev.xmap.window, netWmPid) == pid) {
                s.ms = t1 - t0;
                mapped = true;
            }
        }
        if (mapped)
            break;
        if (waitpid(pid, nullptr, WNOHANG) == pid) {
            removeFolder(dir);
            die("%s exited before mapping a window", prog.path.c_str());
        }
        if (now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            removeFolder(dir);
            die("%s mapped no window within 20 s", prog.path.c_str());
        }
        pollfd p{xfd, POLLIN, 0};
        poll(&p, 1, 50);
    }

    // Lets work that follows the map finish before memory is read; warm-up runs pass 0.
    usleep(settleMs * 1000);
    readRss(pid, s);
    kill(pid, SIGKILL);
    // CPU time is steadier than wall time on a busy machine; the idle settle
    // adds next to nothing to it.
    rusage ru{};
    wait4(pid, nullptr, 0, &ru);
    // For example 0.150 s user plus 0.030 s system gives 180 ms.
    s.cpuMs = (ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) * 1e3 + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e3;
    removeFolder(dir);
    return s;
}

// Linear interpolation between neighbouring ranks: for 10, 20, 30, 40 and q 0.5, pos is 1.5, lo 1
// and hi 2, giving 25. It needs a non-empty vector, which runs of at least 1 guarantees.
template <class F>
double quantile(const std::vector<Sample> &v, F field, double q)
{
    std::vector<double> x;
    for (const Sample &s : v)
        x.push_back(field(s));
    std::sort(x.begin(), x.end());
    const double pos = q * (x.size() - 1);
    const size_t lo = static_cast<size_t>(pos);
    const size_t hi = std::min(lo + 1, x.size() - 1);
    return x[lo] + (x[hi] - x[lo]) * (pos - lo);
}

template <class F>
double median(const std::vector<Sample> &v, F field)
{
    return quantile(v, field, 0.5);
}

} // namespace

int main(int argc, char **argv)
{
    int runs = 31, warmup = 2, settleMs = 200;
    double timeGoal = 1.2, memoryGoal = 1.1;
    std::string display;
    std::vector<Program> programs;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Consumes the next argument and advances i, so an option's value is never taken as a
        // program.
        auto value = [&]() -> const char * {
            if (i + 1 >= argc)
                die("%s needs a value", a.c_str());
            return argv[++i];
        };
        if (a == "--runs")
            runs = std::atoi(value());
        else if (a == "--warmup")
            warmup = std::atoi(value());
        else if (a == "--settle")
            settleMs = std::atoi(value());
        else if (a == "--display")
            display = value();
        else if (a == "--time-goal")
            timeGoal = std::atof(value());
        else if (a == "--memory-goal")
            memoryGoal = std::atof(value());
        else {
            // Every non-option is a program; resolving it to an absolute path keeps a relative
            // path working after the child changes into its temporary folder.
            char real[PATH_MAX];
            if (!realpath(a.c_str(), real) || access(real, X_OK) != 0)
                die("not an executable: %s", a.c_str());
            const char *slash = std::strrchr(real, '/');
            programs.push_back({real, slash ? slash + 1 : real, {}});
        }
    }
    // At least a baseline and the program under test are needed.
    if (programs.size() < 2 || runs < 1)
        die("usage: startup_driver [--runs N] [--warmup N] [--settle MS] [--display :N] [--time-goal X] "
            "[--memory-goal X] BASELINE [FLOOR [OTHER...]] PROGRAM");

    if (display.empty())
        startXvfb(display);
    Display *dpy = XOpenDisplay(display.c_str());
    if (!dpy)
        die("cannot open display %s", display.c_str());
    // Keeps a BadWindow from a vanished window from ending the driver.
    XSetErrorHandler(ignoreXErrors);
    const Atom netWmPid = XInternAtom(dpy, "_NET_WM_PID", False);
    // Asks for MapNotify of every top-level window mapped on this screen.
    XSelectInput(dpy, DefaultRootWindow(dpy), SubstructureNotifyMask);
    // The selection must reach the server before the first fork, or an early map could go unseen.
    XSync(dpy, False);

    // Warm-up fills the page cache and fontconfig's cache for every program.
    for (int w = 0; w < warmup; ++w)
        for (Program &p : programs)
            runOnce(dpy, display, p, 0, netWmPid);
    // Rotating the order each round spreads drift over all programs alike.
    const size_t n = programs.size();
    // With three programs, round 0 runs them as 0, 1, 2, round 1 as 1, 2, 0 and round 2 as 2, 0,
    // 1.
    for (int r = 0; r < runs; ++r)
        for (size_t k = 0; k < n; ++k) {
            Program &p = programs[(r + k) % n];
            p.samples.push_back(runOnce(dpy, display, p, settleMs, netWmPid));
        }

    // The connection is closed before the server is stopped.
    XCloseDisplay(dpy);
    if (xvfb) {
        kill(xvfb, SIGTERM);
        waitpid(xvfb, nullptr, 0);
    }

    const auto ms = [](const Sample &s) { return s.ms; };
    const auto cpu = [](const Sample &s) { return s.cpuMs; };
    const auto rss = [](const Sample &s) { return double(s.rssKb); };
    const auto anon = [](const Sample &s) { return double(s.anonKb); };
    const auto file = [](const Sample &s) { return double(s.fileKb); };
    const Program &base = programs.front();
    // With only two programs the floor is the baseline itself, so the floor columns repeat the
    // ratio columns.
    const Program &floorProgram = programs.size() >= 3 ? programs[1] : base;
    const double baseMs = median(base.samples, ms), baseCpu = median(base.samples, cpu),
                 baseRss = median(base.samples, rss);
    const double floorMs = median(floorProgram.samples, ms), floorRss = median(floorProgram.samples, rss);

    std::printf("start-up: exec until the window is mapped; medians of %d runs each, alternated "
                "(display %s, RSS %d ms after mapping)\n",
                runs, display.c_str(), settleMs);
    std::printf("ratios to %s, and for time and RSS also to %s\n", base.name.c_str(), floorProgram.name.c_str());
    std::printf("%-18s %8s %7s %7s %6s %6s %7s %6s %9s %8s %8s %6s %6s\n", "program", "wall ms", "p25", "p75",
                "ratio", "floor", "CPU ms", "ratio", "RSS KiB", "anon", "file", "ratio", "floor");
    for (const Program &p : programs) {
        const double m = median(p.samples, ms), c = median(p.samples, cpu), r = median(p.samples, rss);
        std::printf("%-18s %8.1f %7.1f %7.1f %6.2f %6.2f %7.1f %6.2f %9.0f %8.0f %8.0f %6.2f %6.2f\n", p.name.c_str(),
                    m, quantile(p.samples, ms, 0.25), quantile(p.samples, ms, 0.75), m / baseMs, m / floorMs, c,
                    c / baseCpu, r, median(p.samples, anon), median(p.samples, file), r / baseRss, r / floorRss);
    }
    // For example a floor median of 100 ms and a subject median of 115 ms give 1.15, which meets
    // the default time goal of 1.2.
    const Program &subject = programs.back();
    const double tr = median(subject.samples, ms) / floorMs, mr = median(subject.samples, rss) / floorRss;
    std::printf("%s / %s: time %.2f (goal %.2f: %s), memory %.2f (goal %.2f: %s)\n", subject.name.c_str(),
                floorProgram.name.c_str(), tr, timeGoal, tr <= timeGoal ? "met" : "not met", mr, memoryGoal,
                mr <= memoryGoal ? "met" : "not met");
    // The exit status is 0 whether or not the goals are met; the verdict is only printed.
    return 0;
}
