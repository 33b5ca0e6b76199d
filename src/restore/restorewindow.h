#pragma once

#include <QList>
#include <QPointer>
#include <QSize>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <optional>

#include "database/dbclient.h"
#include "restore/archives.h"
#include "restore/restorejob.h"
#include "run/runsettings.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QTreeWidget;

namespace morvane {

// What the window starts with: what the main program handed over, where the
// archives are, and the settings a restore needs.
struct RestoreSetup {
    // The connection the main program handed over; nothing when started by
    // hand, and the window asks for it.
    std::optional<ConnectionParams> connection;
    QString server, user;        // the settings' values, offered when started by hand
    // "ODBC Surucusu", "Sifreleme", "Sertifikaya Guven": the same for a
    // handed-over connection as for one typed here.
    ConnectionSettings connectionSettings;
    QStringList knownDatabases;  // ortakliste.ini
    QString backupRoot;          // YedekKoku
    QString serverAccount;       // "Servis Hesabi"
    QStringList spareFolders;
    QString detailLogPath;
    QString problem;  // what went wrong before the window opened, shown in it
};

// What the program's window starts with, read now: the settings, the
// hand-off list and the connection text among `arguments` (the program's,
// the program first), connected as the main program connects.
RestoreSetup readRestoreSetup(const QStringList& arguments);

// The restore window: pick an archive (the dated folders under the backup
// root, newest first, or any file), pick or type the database to restore
// into, and start. Overwriting a database the server has takes its name typed
// again; until then the start button stays off and nothing is sent. A
// database the window did not know of is found by the restore itself, which
// then stops before any RESTORE, and the window asks for its name.
class RestoreWindow : public QWidget {
    Q_OBJECT

public:
    struct Controls {
        QLineEdit* serverEdit = nullptr;
        QLineEdit* userEdit = nullptr;
        QLineEdit* passwordEdit = nullptr;
        QPushButton* listButton = nullptr;
        QLabel* rootLabel = nullptr;
        QTreeWidget* archiveList = nullptr;
        QPushButton* fileButton = nullptr;
        QPushButton* keyButton = nullptr;    // an encrypted archive's identity file
        QLabel* keyLabel = nullptr;          // which one is chosen
        QLineEdit* passphraseEdit = nullptr; // or its passphrase
        QComboBox* targetBox = nullptr;
        QLabel* targetNote = nullptr;
        QLabel* confirmLabel = nullptr;
        QLineEdit* confirmEdit = nullptr;
        QProgressBar* progressBar = nullptr;
        QLabel* stageLabel = nullptr;
        QLabel* resultLabel = nullptr;
        QPushButton* startButton = nullptr;
        QPushButton* closeButton = nullptr;
    };

    explicit RestoreWindow(RestoreSetup setup, QWidget* parent = nullptr);
    ~RestoreWindow() override;

    const Controls& ui() const { return c_; }

    // The archives as the list shows them, in its order.
    const QList<ArchiveChoice>& archives() const { return archives_; }
    void reloadArchives();
    // Puts a file chosen by hand at the top of the list and selects it; the
    // other databases' archives of its folder follow it.
    void addArchiveFile(const QString& path);

    // The password from the credential store, when the box is still empty.
    void offerPassword(const QString& password);
    // The archives' passphrase kept as the secret "arsiv", when its box is still empty.
    void offerArchivePassphrase(const QString& passphrase);
    // Takes an encrypted archive's identity file (private to the user, or
    // refused with the reason shown); false when refused.
    bool useKeyFile(const QString& path);

    // What a click on the start button would start.
    RestoreRequest request() const;
    bool running() const { return job_ != nullptr; }

    void startClick();
    void fileClick();
    void keyClick();
    void listClick();

    // The file dialogs, replaceable so tests need no real dialog: return the
    // chosen file, or empty when cancelled. The archive's, and the identity
    // file's for an encrypted archive.
    std::function<QString()> openFileName;
    std::function<QString()> openKeyFileName;

    // What a window manager's frame and a desktop panel are allowed to take
    // of the screen: the window opens within what is left.
    static constexpr QSize kFrameAllowance{16, 60};

signals:
    void restoreFinished(bool ok, const QString& reason);

protected:
    void keyPressEvent(QKeyEvent* e) override;
    void closeEvent(QCloseEvent* e) override;
    void changeEvent(QEvent* e) override;

private:
    // How a line of the window's own text reads: in the palette's text
    // colour, or in a hue that stays readable on the palette's window.
    enum class Tone { Plain, Warning, Good };
    // The list's rows from archives_, the first one current.
    void showArchives();

    void build();
    void fitScreen();
    void followPalette();
    void fillTargets();
    void showKey();
    // Adds a database the server has, once, to those that ask for confirmation.
    void rememberDatabase(const QString& name);
    void updateState();
    void setBusy(bool busy);
    void showResult(bool ok, const QString& text);
    ConnectionParams connection() const;
    const ArchiveChoice* selectedArchive() const;

    RestoreSetup setup_;
    Controls c_;
    QList<ArchiveChoice> archives_;
    ArchiveKey key_;  // the identity file chosen; the passphrase is its box's
    QPointer<RestoreJob> job_;
    QPointer<DbTask> list_;
    Tone noteTone_ = Tone::Plain;
    Tone resultTone_ = Tone::Plain;
};

}  // namespace morvane
