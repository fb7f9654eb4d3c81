#pragma once
#include "tapplication.h"
class TForm2 : public TForm { public: explicit TForm2(QWidget *parent = nullptr); };
