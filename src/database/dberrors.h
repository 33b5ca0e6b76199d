#pragma once

#include <QList>
#include <QString>

namespace morvane {

struct DbMessage;

// The reason of a failed statement in the user's words: one Turkish sentence
// on what happened and what to do for the causes that come up in practice
// (the server's account may not write the folder, the folder is not on the
// server's machine, the disk is full, the login failed, no such database, no
// right to back up, a damaged backup, the server cannot be reached, ...),
// followed by the server's own text of the first real error (not the closing
// "... is terminating abnormally"). Without a known cause, the server's text
// alone with its number. Empty when there is no error message at all.
QString explainDbFailure(const QList<DbMessage>& messages);

}  // namespace morvane
