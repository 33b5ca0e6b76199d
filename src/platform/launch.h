#pragma once

#include <QString>

namespace morvane::platform {

// Starts `program` detached, in `workingFolder`, with `argument` as its one
// argument exactly as given. On Windows the argument becomes the raw command
// line after the (quoted) program path, as a program that reads its command
// line as one text expects; elsewhere it is one argv element. Never through a
// shell. On failure returns false and sets `error`.
bool startWithRawArgument(const QString& program, const QString& argument,
                          const QString& workingFolder, QString* error);

}  // namespace morvane::platform
