// Controller operations behind the window's buttons: memory read and write,
// reader code and status, door open commands.

#include "Unit1.h"

void TForm1::BitBtn2Click(QObject*) {}
void TForm1::BitBtn3Click(QObject*) {}

#define TREVIK4_READER_BUTTONS(X)                                                                  \
    X(BitBtn5)                                                                                     \
    X(BitBtn6) X(BitBtn7) X(BitBtn8) X(BitBtn9) X(BitBtn10) X(BitBtn11) X(BitBtn12) X(BitBtn13)    \
        X(BitBtn14) X(BitBtn15) X(BitBtn16) X(BitBtn17) X(BitBtn18) X(BitBtn19) X(BitBtn20)        \
            X(BitBtn21) X(BitBtn22)
#define TREVIK4_DEFINE_READER_CLICK(name)                                                          \
    void TForm1::name##Click(QObject*) {}
TREVIK4_READER_BUTTONS(TREVIK4_DEFINE_READER_CLICK)

void TForm1::Button1Click(QObject*) {}
void TForm1::Button2Click(QObject*) {}
void TForm1::Button3Click(QObject*) {}
void TForm1::Button4Click(QObject*) {}
void TForm1::Button5Click(QObject*) {}
