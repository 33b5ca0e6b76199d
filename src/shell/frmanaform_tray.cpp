#include "shell/frmanaform.h"

namespace morvane {

void FrmAnaform::cmdKapatClick() {}
void FrmAnaform::trayyoket() {}
void FrmAnaform::timOtoYedekTimer() {}

}  // namespace morvane
