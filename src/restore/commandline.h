#pragma once

#include <QString>
#include <QStringList>
#include <functional>

namespace morvane {

class CredentialStore;

// The restore without a window, for scripts:
//
//   MorvaneRestore ["<connection text>"] --archive FILE --database NAME [--replace NAME]
//                  [--identity KEYFILE | --passphrase-stdin]
//
// --database alone restores into a new database; overwriting an existing one
// takes --replace with the same name again, as the typed confirmation.
// Whether the name exists is asked of the server before anything reaches it
// (and the hand-off list, when there is one, is looked at before that).
// Without the connection text the server and login come from the settings
// and the password from the credential store (or its private file). An
// encrypted archive opens with --identity's key file (private to the user),
// the passphrase read from standard input (never an argument), or else the
// archives' passphrase kept as the secret "arsiv".

// Whether the arguments ask for the command line rather than the window:
// any argument that starts with "--", or "-h" / "-?". The hand-off's one
// argument never does. Decided before any application object exists.
bool wantsCommandLine(const QStringList& arguments);

// Loads the Turkish texts for Qt's own words in help, errors and dialogs.
void installTurkishTexts();

// Runs one restore from the arguments (the first is the program) under the
// QCoreApplication that exists, and returns the exit status: 0 when the
// server reported success, 1 otherwise, the reason on standard error.
// `makeStore` gives the credential store, asked only when the arguments hold
// no connection text.
int runCommandLine(const QStringList& arguments,
                   const std::function<CredentialStore*()>& makeStore);

// The help text (Turkish), as --help prints it.
QString commandLineHelp();

}  // namespace morvane
