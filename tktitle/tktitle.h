#pragma once

#include "tform.h"
#include "timage.h"
#include "ui_tktitle.h"

// The title-screen chooser: previews one of three title screens and stores
// the choice as the engine's "title".
class TForm2 : public TForm, public Ui::TForm2 {
public:
    explicit TForm2(QWidget *parent = nullptr);

    TImageList ImageList1;

    void Button1Click();
    void Button2Click();
    void Button3Click();

private:
    void chooseTitle(int picture, const char *value);
};

extern TForm2 *Form2;
