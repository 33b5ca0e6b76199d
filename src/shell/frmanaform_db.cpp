#include "shell/frmanaform.h"

namespace morvane {

void FrmAnaform::cmdTabloTazeleClick() {}

}  // namespace morvane
