#pragma once

#include "tform.h"
#include "tinifile.h"
#include "tprocess.h"
#include "ui_tklmain.h"

#include <initializer_list>

// The main window: banner, navigation tree and six pages. Options live in the
// check boxes; the command-line fragments live in hidden text fields.
class TForm1 : public TForm, public Ui::TForm1 {
public:
    explicit TForm1(QWidget *parent = nullptr);

    TProcess *Process1;
    TProcess *Process2;

    void FormCreate();

    void TreeView1Change();
    void CheckBox1Change();

    // Player
    void tkfsChange();
    void CheckBox3Change();
    void CheckBox4Change();
    void CheckBox7Change();
    void CheckBox5Change();
    void CheckBox8Change();

    // Quest editor
    void CheckBox9Change();
    void CheckBox10Change();
    void CheckBox11Change();
    void CheckBox15Change();
    void CheckBox14Change();
    void CheckBox12Change();
    void CheckBox24Change();

    // Engine extras
    void CheckBox2Change();
    void CheckBox6Change();
    void CheckBox13Change();
    void CheckBox16Change();
    void CheckBox17Change();
    void CheckBox23Change();
    void CheckBox19Change();
    void CheckBox20Change();
    void CheckBox21Change();
    void CheckBox22Change();
    void Button2Click();

    void button1Click();
    void BitBtn1Click();
    void BitBtn2Click();

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void bindHandlers();
    void restoreSavedOptions();

    // A box that sets one fragment and writes its key as "1" or "0".
    void flagOption(TCheckBox *box, QLineEdit *fragment, const char *whenTicked, const char *whenUnticked,
                    const char *key);
    // An editor scale box. Ticked: unticks untickFirst, then untickSecond
    // (each box has its own order; the unticked boxes' handlers run nested and
    // write their "0" first), then sets its fragment and writes "1". Unticked:
    // "-scale 1 " and "0".
    void scaleOption(TCheckBox *box, TCheckBox *untickFirst, TCheckBox *untickSecond, const char *fragment,
                     const char *key);
    // A group of exclusive engine settings. When box is ticked, unticks the
    // others in the order listed (each handler lists its own) and returns
    // true; when it is unticked, does nothing and returns false.
    static bool tickExclusive(TCheckBox *box, std::initializer_list<TCheckBox *> others);
    static void writeColourSet(const char *value);
};

extern TForm1 *Form1;
extern TIniFile *ConfigIni;
