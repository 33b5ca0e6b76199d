#include "shell/frmanaform.h"

namespace morvane {

void FrmAnaform::mnuDosClick(int index) {
    switch (index) {
        case 0: cmdYedeklemeClick(); break;
        case 1: cmdGeriYukleClick(); break;
        case 3: cmdHedefDizinClick(); break;
        case 4: cmdLogDosyasiClick(); break;
        case 6: cmdKapatClick(); break;
        case 7: cmdProgramdanCikClick(); break;
        default: break;  // separators and unknown entries do nothing
    }
}

void FrmAnaform::mnuIslemClick(int index) {
    switch (index) {
        case 0: cmdDosyaEkleClick(); break;
        case 1: cmdKaldirClick(); break;
        case 3: cmdTabloTazeleClick(); break;
        default: break;
    }
}

void FrmAnaform::cmdGeriYukleClick() {}
void FrmAnaform::cmdHedefDizinClick() {}
void FrmAnaform::cmdLogDosyasiClick() {}
void FrmAnaform::showTemas() {}
void FrmAnaform::showAbout() {}

}  // namespace morvane
