// Controller operations behind the window's buttons: memory read and write,
// reader code and status, door open commands. Each handler is one call into the
// operations glue, which walks the operations core's tables.

#include "Unit1.h"
#include "operations_glue.h"

void TForm1::BitBtn2Click(QObject*) {
    ReadMemoryIntoWindow(*this);
}
void TForm1::BitBtn3Click(QObject*) {
    WriteMemoryFromWindow(*this);
}

// The list by hand: clang-format lays such macros out anew on every run.
// clang-format off
#define TREVIK4_READER_BUTTONS(X)                                                          \
    X(BitBtn5) X(BitBtn6) X(BitBtn7) X(BitBtn8) X(BitBtn9) X(BitBtn10) X(BitBtn11)         \
    X(BitBtn12) X(BitBtn13) X(BitBtn14) X(BitBtn15) X(BitBtn16) X(BitBtn17) X(BitBtn18)    \
    X(BitBtn19) X(BitBtn20) X(BitBtn21) X(BitBtn22)
// clang-format on
#define TREVIK4_DEFINE_READER_CLICK(name)                                                          \
    void TForm1::name##Click(QObject*) {                                                           \
        ReadReaderCodeForButton(*this, #name);                                                     \
    }
TREVIK4_READER_BUTTONS(TREVIK4_DEFINE_READER_CLICK)

#define TREVIK4_DEFINE_DOOR_CLICK(name)                                                            \
    void TForm1::name##Click(QObject*) {                                                           \
        OpenOutputsForButton(*this, #name);                                                        \
    }
TREVIK4_BUTTONS(TREVIK4_DEFINE_DOOR_CLICK)
