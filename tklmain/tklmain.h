#pragma once
#include "tapplication.h"
class TForm1 : public TForm { public: explicit TForm1(QWidget *parent = nullptr); void FormCreate(); };
