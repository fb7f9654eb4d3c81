#include "tktitle.h"

#include "tinifile.h"

TForm2 *Form2 = nullptr;

TForm2::TForm2(QWidget *parent) : TForm(parent)
{
    setupUi(this);
    applyPixelFonts();
    fixClientSize(294, 305);
    Label1->adjustSize();
    fitCaptions();
    Button1->setFocus();

    for (const char *name : {":/title_classic.bmp", ":/title_210.bmp", ":/title_25.bmp"})
        ImageList1.Add(QImage(QString::fromLatin1(name)));

    bindClick(Button1, [this] { Button1Click(); });
    bindClick(Button2, [this] { Button2Click(); });
    bindClick(Button3, [this] { Button3Click(); });
}

void TForm2::chooseTitle(int picture, const char *value)
{
    QImage bitmap = Image1->Bitmap();
    ImageList1.GetBitmap(picture, bitmap);
    Image1->setBitmap(bitmap);
    Image1->setTransparent(false);
    // A file object of its own for this one write: the player or the editor
    // may have changed the file since the main window opened it.
    TIniFile ini(QStringLiteral("ov.cfg"));
    ini.WriteString("ruvivizo", "title", value);
}

void TForm2::Button1Click() { chooseTitle(0, "0"); }
void TForm2::Button2Click() { chooseTitle(1, "1"); }
void TForm2::Button3Click() { chooseTitle(2, "2"); }
