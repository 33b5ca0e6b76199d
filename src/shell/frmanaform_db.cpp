#include "shell/frmanaform.h"

namespace morvane {

void FrmAnaform::cmdTabloTazeleClick() {}
ConnectionParams FrmAnaform::baglantiBilgileri() const { return {}; }

}  // namespace morvane
