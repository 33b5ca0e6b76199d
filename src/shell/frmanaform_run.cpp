#include "shell/frmanaform.h"

namespace morvane {

void FrmAnaform::cmdYedeklemeClick() {}

}  // namespace morvane
