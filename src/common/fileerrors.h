#pragma once

#include <QString>

class QFileDevice;

namespace morvane {

// Why a file could not be opened or read, in Turkish: missing, a folder,
// not readable, or the system's own words for anything else.
QString readProblem(const QString& path, const QFileDevice& file);

// Why writing failed, in Turkish: the disk is full, no right to write there,
// or the system's own words for anything else.
QString writeProblem(const QString& path, const QFileDevice& file);

}  // namespace morvane
