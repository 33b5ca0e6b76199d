#pragma once

#include <QString>
#include <optional>

namespace morvane::platform {

// A secret for a command line, from standard input, never from an argument
// (every user of the machine can read a process's arguments). On a terminal
// `prompt` goes to standard error and what is typed is not shown; from a
// pipe or a file the first line is taken, without its line end. Nothing when
// the input ended before a line (or could not be read).
std::optional<QString> readSecretLine(const QString& prompt, bool* fromTerminal = nullptr);

}  // namespace morvane::platform
