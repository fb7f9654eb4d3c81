/*
 * Main launcher window: it builds the pages, opens ov.cfg in FormCreate and, when the file holds
 * saveoptions exactly "1", ticks the saved boxes so their own change handlers redo each side
 * effect. The option handlers write their keys through the shared ConfigIni at once and set
 * command-line fragments in line edits, which the launch buttons join into Process1's or
 * Process2's command line. Linked boxes untick one another, so one handler runs inside another and
 * writes follow the order of the setChecked calls. FormCreate must run before any handler, as
 * ConfigIni is made there.
 */
#include "tklmain.h"

#include "sysutils.h"
#include "timage.h"
#include "tktitle/tktitle.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QLabel>

TForm1 *Form1 = nullptr;
// Made once at start-up and kept for the whole run.
TIniFile *ConfigIni = nullptr;

namespace {

// A relative name, so the file is read and created in the current folder.
const QString ConfigFileName = QStringLiteral("ov.cfg");

// A scaled screen gives the banner's strip more pixels than its baked form
// has. Before the first such paint the label gets the picture at its own
// size, which it scales to the strip as it would the source; at scale 1
// nothing of it is read.
class SharpBanner : public QObject {
public:
    using QObject::QObject;

protected:
    // On the first paint at a device pixel ratio other than 1, it swaps in the full-size picture,
    // removes itself and is deleted by deleteLater, since deleting it inside its own filter call
    // would free it mid-call. Returning false lets that same paint go on with the new pixmap. At
    // ratio 1 it stays installed and tests each paint. An empty picture list makes value(0) a null
    // image.
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // Installed only on Image1 below, so the watched object is that label.
        auto *label = static_cast<QLabel *>(watched);
        if (event->type() == QEvent::Paint && label->devicePixelRatio() != 1.0) {
            label->removeEventFilter(this);
            label->setPixmap(QPixmap::fromImage(ReadBakedPictures(QStringLiteral(":/baked/banner_full.pic")).value(0)));
            deleteLater();
        }
        return false;
    }
};

} // namespace

TForm1::TForm1(QWidget *parent) : TForm(parent)
{
    setupUi(this);
    fixClientSize(661, 297);
    // The banner as it is drawn, scaled to its strip at build time; the
    // layout holds none, since uic would decode banner.bmp here.
    Image1->setPixmap(QPixmap::fromImage(ReadBakedPictures(QStringLiteral(":/baked/banner.pic")).value(0)));
    // The filter is parented to Image1, so it goes away with the label if no such paint ever
    // comes.
    Image1->installEventFilter(new SharpBanner(Image1));
    // Each page gets its fonts and fitted captions, and the launch page its
    // glyphs, when first shown: start-up pays for the welcome page alone.
    for (QWidget *page : {about, tk, km, tkchecker, extra, launch}) {
        whenFirstShown(page, [page] {
            applyPixelFonts(page);
            fitCaptions(page);
        });
    }
    whenFirstShown(launch, [this] {
        BitBtn2->setIcon(ReadBakedIcon(QStringLiteral(":/baked/launch_km.pic")));
        BitBtn1->setIcon(ReadBakedIcon(QStringLiteral(":/baked/launch_tk.pic")));
    });
    // TreeView1Change maps item indices to pages; item 1 starts expanded.
    TreeView1->Items(1)->setExpanded(true);
    TreeView1->setFocus();

    // Both processes are children of the form; only their command lines change later, at each
    // launch click.
    Process1 = new TProcess(this);
    Process1->ApplicationName = QStringLiteral("talvor-w.exe");
    Process1->ShowWindow = swoShowNormal;
    Process2 = new TProcess(this);
    Process2->ApplicationName = QStringLiteral("kelmer-w.exe");
    Process2->StartupOptions = suoUseFillAttribute;
    Process2->FillAttribute = 0;

    // Bound last, so none of the setup above runs a handler.
    bindHandlers();
}

void TForm1::bindHandlers()
{
    TreeView1->OnChange = [this] { TreeView1Change(); };
    CheckBox1->OnChange = [this] { CheckBox1Change(); };

    tkfs->OnChange = [this] { tkfsChange(); };
    CheckBox3->OnChange = [this] { CheckBox3Change(); };
    CheckBox4->OnChange = [this] { CheckBox4Change(); };
    CheckBox7->OnChange = [this] { CheckBox7Change(); };
    CheckBox5->OnChange = [this] { CheckBox5Change(); };
    CheckBox8->OnChange = [this] { CheckBox8Change(); };

    CheckBox9->OnChange = [this] { CheckBox9Change(); };
    CheckBox10->OnChange = [this] { CheckBox10Change(); };
    CheckBox11->OnChange = [this] { CheckBox11Change(); };
    CheckBox15->OnChange = [this] { CheckBox15Change(); };
    CheckBox14->OnChange = [this] { CheckBox14Change(); };
    CheckBox12->OnChange = [this] { CheckBox12Change(); };
    CheckBox24->OnChange = [this] { CheckBox24Change(); };

    CheckBox2->OnChange = [this] { CheckBox2Change(); };
    CheckBox6->OnChange = [this] { CheckBox6Change(); };
    CheckBox13->OnChange = [this] { CheckBox13Change(); };
    CheckBox16->OnChange = [this] { CheckBox16Change(); };
    CheckBox17->OnChange = [this] { CheckBox17Change(); };
    CheckBox23->OnChange = [this] { CheckBox23Change(); };
    CheckBox19->OnChange = [this] { CheckBox19Change(); };
    CheckBox20->OnChange = [this] { CheckBox20Change(); };
    CheckBox21->OnChange = [this] { CheckBox21Change(); };
    CheckBox22->OnChange = [this] { CheckBox22Change(); };

    bindClick(Button2, [this] { Button2Click(); });
    bindClick(Button1, [this] { button1Click(); });
    bindClick(BitBtn1, [this] { BitBtn1Click(); });
    bindClick(BitBtn2, [this] { BitBtn2Click(); });
}

void TForm1::closeEvent(QCloseEvent *event)
{
    // The chooser may still be up; closing the main window ends the run.
    event->accept();
    QCoreApplication::quit();
}

// ---------------------------------------------------------------- start-up

void TForm1::FormCreate()
{
    // A file made here is empty: nothing to read back.
    const bool existed = FileExists(ConfigFileName);
    // If this or a restore write throws, FormCreate ends there: no later row is read and the
    // player check never runs.
    ConfigIni = new TIniFile(ConfigFileName);
    // Only the exact text "1" restores; "0", "yes", "01" and an absent key, which reads as the
    // empty default, leave every box as it was.
    if (existed && ConfigIni->ReadString("TKL", "saveoptions", "") == "1") {
        CheckBox1->setChecked(true);
        restoreSavedOptions();
    }
    // Checked after the restore, whatever the config held; nothing else in this window makes
    // Label23 visible.
    if (!FileExists(QStringLiteral("talvor-w.exe")))
        Label23->setVisible(true);
}

void TForm1::restoreSavedOptions()
{
    // A row ticks its box when the key reads exactly value, or alsoValue when that is set; several
    // rows share one key, one row per possible value.
    struct Row {
        const char *section;
        const char *key;
        const char *value;
        TCheckBox *box;
        const char *alsoValue;
    };
    // Each row reads its key anew: a tick runs the box's handler, which may
    // write and untick before the next row is read.
    const Row rows[] = {
        {"TKL", "tkfullscreen", "1", tkfs, nullptr},
        {"TKL", "tklarge", "1", CheckBox24, nullptr},
        {"TKL", "tkres1", "1", CheckBox3, nullptr},
        {"TKL", "tkres2", "1", CheckBox4, nullptr},
        {"TKL", "tkvsync", "1", CheckBox7, nullptr},
        {"TKL", "tknosound", "1", CheckBox5, nullptr},
        {"TKL", "tkfast", "1", CheckBox8, nullptr},
        {"TKL", "kmfullscreen", "1", CheckBox9, nullptr},
        {"TKL", "kmwindow", "1", CheckBox10, nullptr},
        {"TKL", "kmw2", "1", CheckBox11, nullptr},
        {"TKL", "kmw3", "1", CheckBox15, nullptr},
        {"TKL", "kmw4", "1", CheckBox14, nullptr},
        {"TKL", "kmnosound", "1", CheckBox12, nullptr},
        {"ruvivizo", "gui_colorset", "0", CheckBox2, nullptr},
        {"ruvivizo", "gui_colorset", "1", CheckBox6, nullptr},
        {"ruvivizo", "gui_colorset", "2", CheckBox13, nullptr},
        {"ruvivizo", "gui_colorset", "3", CheckBox16, nullptr},
        {"ruvivizo", "gui_colorset", "667", CheckBox17, nullptr},
        // Older launchers stored the Easter Egg as "4103"; this box writes
        // "4104", which must come back too.
        {"ruvivizo", "gui_colorset", "4103", CheckBox23, "4104"},
        {"ruvivizo", "heart_beep", "1", CheckBox19, nullptr},
        {"ruvivizo", "heart_beep", "0", CheckBox20, nullptr},
        {"ruvivizo", "use_sfx_dat", "1", CheckBox21, nullptr},
        {"ruvivizo", "use_sfx_dat", "0", CheckBox22, nullptr},
    };
    // Worked through: with tkres1=1 and tkres2=1, CheckBox3 ticks and writes tkres1=1, then
    // CheckBox4 ticks, unticks CheckBox3 and so writes tkres1=0, leaving 320x240 as the one
    // choice. Values match byte for byte, so "01" or "667.0" tick nothing.
    for (const Row &row : rows) {
        const QByteArray value = ConfigIni->ReadString(row.section, row.key, "");
        if (value == row.value || (row.alsoValue && value == row.alsoValue))
            row.box->setChecked(true);
    }
}

void TForm1::CheckBox1Change()
{
    // Written on each change, so the next start-up restores only if the box was left ticked.
    ConfigIni->WriteString("TKL", "saveoptions", CheckBox1->Checked() ? "1" : "0");
}

// -------------------------------------------------------------- navigation

void TForm1::TreeView1Change()
{
    struct Test {
        int index;
        QWidget *page;
    };
    // No test names item 2, so selecting it alone changes no page; item 4 shows extra and item 5
    // tkchecker.
    const Test tests[] = {{0, about}, {1, tk}, {3, km}, {4, extra}, {5, tkchecker}, {6, launch}};
    // The flags are always set in this order, whichever page is shown.
    QWidget *const pages[] = {about, tk, km, tkchecker, extra, launch};
    for (const Test &test : tests) {
        // Each selected item shows its page and hides the rest; with several items selected, the
        // last one in tests wins.
        if (TreeView1->Items(test.index)->isSelected()) {
            for (QWidget *page : pages)
                page->setVisible(page == test.page);
        }
    }
}

// ------------------------------------------------------------ player page

void TForm1::flagOption(TCheckBox *box, QLineEdit *fragment, const char *whenTicked, const char *whenUnticked,
                        const char *key)
{
    // A tick writes "1" and an untick "0", each with its own fragment; e.g. unticking CheckBox7
    // sets Edit8 to "-v0 " and writes tkvsync=0.
    const bool ticked = box->Checked();
    fragment->setText(QString::fromLatin1(ticked ? whenTicked : whenUnticked));
    ConfigIni->WriteString("TKL", key, ticked ? "1" : "0");
}

void TForm1::tkfsChange() { flagOption(tkfs, Edit4, "-fullscreen ", "-windowed ", "tkfullscreen"); }

void TForm1::CheckBox3Change()
{
    // Ticking unticks CheckBox4 first, whose handler writes tkres2=0 if it was ticked, and then
    // sets 640x480; unticking falls back to 320x240.
    if (CheckBox3->Checked()) {
        CheckBox4->setChecked(false);
        Edit7->setText(QStringLiteral("-res 640 480 big "));
        ConfigIni->WriteString("TKL", "tkres1", "1");
    } else {
        Edit7->setText(QStringLiteral("-res 320 240 "));
        ConfigIni->WriteString("TKL", "tkres1", "0");
    }
}

void TForm1::CheckBox4Change()
{
    // Ticking unticks CheckBox3, whose handler, if it was ticked, writes tkres1=0 and already sets
    // 320x240; the text is then set again here.
    if (CheckBox4->Checked()) {
        CheckBox3->setChecked(false);
        Edit7->setText(QStringLiteral("-res 320 240 "));
        ConfigIni->WriteString("TKL", "tkres2", "1");
    } else {
        // The resolution fragment stays as it is.
        ConfigIni->WriteString("TKL", "tkres2", "0");
    }
}

void TForm1::CheckBox7Change() { flagOption(CheckBox7, Edit8, "-v1 ", "-v0 ", "tkvsync"); }
// Unticked sets a single blank rather than empty text, so the joined command line gains a space.
void TForm1::CheckBox5Change() { flagOption(CheckBox5, Edit9, "-s ", " ", "tknosound"); }
void TForm1::CheckBox8Change() { flagOption(CheckBox8, Edit10, "-fast ", " ", "tkfast"); }

// ------------------------------------------------------------ editor page

void TForm1::CheckBox9Change()
{
    // Ticking Full Screen unticks Window Mode first; if Window Mode was ticked, its handler hides
    // the scale boxes, writes kmwindow=0 and ticks this box, which is ticked already. Each scale
    // box that was ticked then runs scaleOption's untick, writing its key as 0 and setting Edit2
    // to scale 1, which the blank below replaces.
    if (CheckBox9->Checked()) {
        CheckBox10->setChecked(false);
        CheckBox11->setChecked(false);
        CheckBox14->setChecked(false);
        CheckBox15->setChecked(false);
        CheckBox11->setVisible(false);
        CheckBox14->setVisible(false);
        CheckBox15->setVisible(false);
        // Written before the fragments: a failed write leaves them as they were.
        ConfigIni->WriteString("TKL", "kmfullscreen", "1");
        Edit1->setText(QStringLiteral("-fullscreen "));
        Edit2->setText(QStringLiteral(" "));
    } else {
        // Unticking Full Screen leaves Window Mode unticked and Edit2 as it was.
        Edit1->setText(QStringLiteral(" "));
        ConfigIni->WriteString("TKL", "kmfullscreen", "0");
    }
}

void TForm1::CheckBox10Change()
{
    // Ticking unticks Full Screen, whose handler, if it was ticked, blanks Edit1 and writes
    // kmfullscreen=0 before the windowed text goes in; Edit2 restarts at scale 1.
    if (CheckBox10->Checked()) {
        CheckBox9->setChecked(false);
        CheckBox11->setVisible(true);
        CheckBox15->setVisible(true);
        CheckBox14->setVisible(true);
        Edit1->setText(QStringLiteral("-windowed "));
        Edit2->setText(QStringLiteral("-scale 1 "));
        ConfigIni->WriteString("TKL", "kmwindow", "1");
    } else {
        // The scale boxes keep their ticks here; Full Screen's handler clears them.
        CheckBox11->setVisible(false);
        CheckBox15->setVisible(false);
        CheckBox14->setVisible(false);
        // This runs Full Screen's ticked handler, which clears the hidden scale ticks and writes
        // kmfullscreen=1 before kmwindow=0 is written below.
        CheckBox9->setChecked(true);
        ConfigIni->WriteString("TKL", "kmwindow", "0");
    }
}

void TForm1::scaleOption(TCheckBox *box, TCheckBox *untickFirst, TCheckBox *untickSecond, const char *fragment,
                         const char *key)
{
    // The three scale boxes act as one choice: a tick unticks the other two, and each of those
    // that was ticked writes its key as 0 and sets scale 1 before this fragment is set. Unticking
    // the chosen box falls back to scale 1. E.g. with 3x ticked, ticking 2x writes kmw3=0, then
    // kmw2=1, and leaves Edit2 at "-scale 2 ".
    if (box->Checked()) {
        untickFirst->setChecked(false);
        untickSecond->setChecked(false);
        Edit2->setText(QString::fromLatin1(fragment));
        ConfigIni->WriteString("TKL", key, "1");
    } else {
        Edit2->setText(QStringLiteral("-scale 1 "));
        ConfigIni->WriteString("TKL", key, "0");
    }
}

void TForm1::CheckBox11Change() { scaleOption(CheckBox11, CheckBox15, CheckBox14, "-scale 2 ", "kmw2"); }
void TForm1::CheckBox15Change() { scaleOption(CheckBox15, CheckBox11, CheckBox14, "-scale 3 ", "kmw3"); }
void TForm1::CheckBox14Change() { scaleOption(CheckBox14, CheckBox15, CheckBox11, "-scale 4 ", "kmw4"); }

void TForm1::CheckBox12Change() { flagOption(CheckBox12, Edit3, "-s ", " ", "kmnosound"); }
// Its fragment, Edit5, is joined by BitBtn2Click into Process2's command line.
void TForm1::CheckBox24Change() { flagOption(CheckBox24, Edit5, "-large ", " ", "tklarge"); }

// ------------------------------------------------------------ extras page

bool TForm1::tickExclusive(TCheckBox *box, std::initializer_list<TCheckBox *> others)
{
    // Returns false on an untick, so unticking a group's box writes nothing and the file keeps its
    // last value. The unticks below re-enter the other boxes' handlers, which return false at
    // once.
    if (!box->Checked())
        return false;
    for (TCheckBox *other : others)
        other->setChecked(false);
    return true;
}

void TForm1::writeColourSet(const char *value)
{
    // The editor keeps its own copy of the engine's colour set.
    ConfigIni->WriteString("ruvivizo", "gui_colorset", value);
    ConfigIni->WriteString("kelmer", "gui_colorset", value);
}

void TForm1::CheckBox2Change()
{
    if (tickExclusive(CheckBox2, {CheckBox6, CheckBox13, CheckBox16, CheckBox17, CheckBox23}))
        writeColourSet("0");
}

void TForm1::CheckBox6Change()
{
    if (tickExclusive(CheckBox6, {CheckBox2, CheckBox13, CheckBox16, CheckBox17, CheckBox23}))
        writeColourSet("1");
}

void TForm1::CheckBox13Change()
{
    if (tickExclusive(CheckBox13, {CheckBox6, CheckBox2, CheckBox16, CheckBox17, CheckBox23}))
        writeColourSet("2");
}

void TForm1::CheckBox16Change()
{
    if (tickExclusive(CheckBox16, {CheckBox6, CheckBox13, CheckBox2, CheckBox17, CheckBox23}))
        writeColourSet("3");
}

void TForm1::CheckBox17Change()
{
    if (tickExclusive(CheckBox17, {CheckBox6, CheckBox13, CheckBox16, CheckBox2, CheckBox23}))
        writeColourSet("667");
}

void TForm1::CheckBox23Change()
{
    if (tickExclusive(CheckBox23, {CheckBox6, CheckBox13, CheckBox16, CheckBox17, CheckBox2}))
        writeColourSet("4104");
}

void TForm1::CheckBox19Change()
{
    // Heart beep on and off exclude each other; unticking either leaves both unticked and the key
    // unchanged.
    if (tickExclusive(CheckBox19, {CheckBox20}))
        ConfigIni->WriteString("ruvivizo", "heart_beep", "1");
}

void TForm1::CheckBox20Change()
{
    if (tickExclusive(CheckBox20, {CheckBox19}))
        ConfigIni->WriteString("ruvivizo", "heart_beep", "0");
}

void TForm1::CheckBox21Change()
{
    if (tickExclusive(CheckBox21, {CheckBox22}))
        ConfigIni->WriteString("ruvivizo", "use_sfx_dat", "1");
}

void TForm1::CheckBox22Change()
{
    if (tickExclusive(CheckBox22, {CheckBox21}))
        ConfigIni->WriteString("ruvivizo", "use_sfx_dat", "0");
}

void TForm1::Button2Click() { Form2->Show(); }

// ----------------------------------------------------------- checker page

void TForm1::button1Click()
{
    // A row with a heading only prints that heading. Any other row tests file, then otherFile when
    // it is set, and prints found or missing; a missing item also adds listed to Memo3.
    struct Step {
        const char *heading;
        const char *file;
        const char *otherFile; // tested only when the first is missing
        const char *found;
        const char *missing;
        const char *listed;
    };
    static const Step steps[] = {
        {"Checking Quests Files....", nullptr, nullptr, nullptr, nullptr, nullptr},
        {nullptr, "1st.qst", nullptr, "--1st quest found :)", "--1st quest not found :(", "1st.qst is missing"},
        {nullptr, "2nd.qst", nullptr, "--2nd Quest found :)", "--2nd Quest not found :(", "2nd.qst is missing"},
        {nullptr, "3rd.qst", nullptr, "--3rd Quest found :)", "--3rd Quest not found :(", "3rd.qst is missing"},
        {"Checking Data Files....", nullptr, nullptr, nullptr, nullptr, nullptr},
        {nullptr, "fonts.dat", nullptr, "--Fonts Data found :)", "--Fonts not found :(", "fonts.dat is missing"},
        {nullptr, "sfx.dat", nullptr, "--Sound Effects Data found :)", "--Sound Effects not found :(", "sfx.dat is missing"},
        {nullptr, "qst.dat", "tgp.dat", "--Quest Data found :)", "--Quest Data not found :(",
         "qst.dat or tgp.dat(TK 2.10) is missing"},
        {nullptr, "kelmer.dat", nullptr, "--Kelmer Quest Data found :)", "--Kelmer Quest Data not found :(",
         "kelmer.dat is missing"},
        {nullptr, "Talvor.dat", nullptr, "--Talvor Data found :)", "--Talvor Data not found :(", "talvor.dat is missing"},
        {"Checking for Allegro....", nullptr, nullptr, nullptr, nullptr, nullptr},
        {nullptr, "alleg42.dll", "alleg41.dll", "--Allegro found :)", "--Allegro not found :(",
         "Allegro is missing.... It is required for TK to run!"},
    };

    // Memo2 shows this press's report alone; Memo3 keeps every missing item
    // of the whole run, its first line included, so it is never cleared.
    Memo2->clear();
    for (const Step &step : steps) {
        if (step.heading) {
            Memo2->appendPlainText(QString::fromLatin1(step.heading));
            continue;
        }
        // Looked up relative to the current folder; e.g. qst.dat missing with tgp.dat present
        // counts as found.
        const bool present = FileExists(QString::fromLatin1(step.file))
                             || (step.otherFile && FileExists(QString::fromLatin1(step.otherFile)));
        Memo2->appendPlainText(QString::fromLatin1(present ? step.found : step.missing));
        if (!present)
            Memo3->appendPlainText(QString::fromLatin1(step.listed));
    }
}

// ------------------------------------------------------------ launch page

void TForm1::BitBtn1Click()
{
    // Built at each click from the fragments as they stand, each carrying its own trailing blank:
    // Edit4 "-windowed ", Edit8 "-v0 " and the other three empty give "./talvor-w.exe -windowed
    // -v0 ".
    Process1->CommandLine = QStringLiteral("./talvor-w.exe ") + Edit4->text() + Edit7->text() + Edit8->text()
                            + Edit9->text() + Edit10->text();
    Process1->Execute();
}

void TForm1::BitBtn2Click()
{
    // Joined the same way from the four editor fragments, with Edit5 last.
    Process2->CommandLine = QStringLiteral("./kelmer-w.exe ") + Edit1->text() + Edit2->text() + Edit3->text()
                            + Edit5->text();
    Process2->Execute();
}
