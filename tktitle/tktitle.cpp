#include "tktitle.h"

#include "tinifile.h"

TForm2 *Form2 = nullptr;

TForm2::TForm2(QWidget *parent) : TForm(parent)
{
    setupUi(this);
    fixClientSize(294, 305);
    // Most runs never open the chooser.
    whenFirstShown(this, [this] {
        applyPixelFonts(this);
        Label1->adjustSize();
        fitCaptions(this);
    });
    Button1->setFocus();

    for (const char *name : {":/title_classic.bmp", ":/title_210.bmp", ":/title_25.bmp"})
        ImageList1.Add(QString::fromLatin1(name), "bmp");

    bindClick(Button1, [this] { Button1Click(); });
    bindClick(Button2, [this] { Button2Click(); });
    bindClick(Button3, [this] { Button3Click(); });
}

void TForm2::chooseTitle(int picture, const char *value)
{
    QImage bitmap = Image1->Bitmap();
    ImageList1.GetBitmap(picture, bitmap);
    Image1->setBitmap(bitmap);
    // The preview stays opaque: TImage draws no other way.
    // A file object of this press's own: the chooser uses nothing of the
    // main window. Each write reads the file afresh, so this one and
    // ConfigIni never undo each other's keys.
    TIniFile ini(QStringLiteral("ov.cfg"));
    ini.WriteString("ruvivizo", "title", value);
}

void TForm2::Button1Click() { chooseTitle(0, "0"); }
void TForm2::Button2Click() { chooseTitle(1, "1"); }
void TForm2::Button3Click() { chooseTitle(2, "2"); }
