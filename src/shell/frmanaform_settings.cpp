#include "shell/frmanaform.h"

namespace morvane {

void FrmAnaform::ayarlariOku() {}
void FrmAnaform::ayarlariKaydet() {}
void FrmAnaform::listeyiOku() {}
bool FrmAnaform::listeyiKaydet() { return true; }
void FrmAnaform::cmdDosyaEkleClick() {}
void FrmAnaform::cmdKaldirClick() {}

}  // namespace morvane
