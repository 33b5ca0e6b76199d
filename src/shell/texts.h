#pragma once

#include <QString>

namespace morvane {

// The period caption for a slider value; a null QString for values that have none.
QString periodCaption(int sliderValue);

}  // namespace morvane
