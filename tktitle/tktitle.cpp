#include "tktitle.h"
TForm2::TForm2(QWidget *parent) : TForm(parent) {}
