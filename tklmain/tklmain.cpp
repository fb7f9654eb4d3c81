#include "tklmain.h"
TForm1::TForm1(QWidget *parent) : TForm(parent) {}
void TForm1::FormCreate() {}
