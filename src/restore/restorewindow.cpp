/*
 * Runs the restore window: it gathers its starting setup from the stored settings, the hand-off
 * list and the command line, builds a form for the server, the archive, the key and the target,
 * and starts one RestoreJob at a time. On each edit, updateState builds a fresh RestoreRequest
 * from the widgets and uses it to decide the note under the target and whether Start is enabled.
 * The job's signals drive the stage label, the progress bar and the result label.
 * setup_.knownDatabases grows from a server listing, from the job's targetExists and from each
 * successful restore, and fillTargets refills the target list from it. The constructor's order
 * matters: build creates the widgets that the later calls write into.
 */
#include "restore/restorewindow.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>

#include "common/paths.h"
#include "common/texts.h"
#include "log/detaillog.h"
#include "log/logmodel.h"
#include "platform/handoffargument.h"
#include "platform/traits.h"
#include "restore/archivekey.h"
#include "restore/handoff.h"
#include "restore/statements.h"
#include "settings/settingsstore.h"

namespace morvane {

namespace {

QString native(const QString& path) {
    return QDir::toNativeSeparators(path);
}

// The manifest's time; for an archive it does not list, its folder's date,
// with the file's time only when that is of the same day (a copy made later
// carries the day it was copied).
QString dateText(const ArchiveChoice& a) {
    // Compared in local time so that the day matches the folder's day. An invalid time, or an
    // unlisted archive whose day differs from its folder's, shows the folder's date alone, without
    // an hour. Otherwise the full time is shown.
    const QDateTime t = a.written.toLocalTime();
    if (a.folderDate.isValid() && (!t.isValid() || (!a.listed && t.date() != a.folderDate)))
        return a.folderDate.toString(QStringLiteral("dd.MM.yyyy"));
    return t.toString(QStringLiteral("dd.MM.yyyy HH:mm"));
}

// The database, and whether the archive is encrypted: it then needs its key.
QString nameText(const ArchiveChoice& a) {
    return a.encrypted ? a.database + QStringLiteral(" (şifreli)") : a.database;
}

// Whole megabytes with Turkish digit grouping, as the main window's database
// list shows sizes ("1.206 MB").
QString sizeText(qint64 bytes) {
    // Rounds to the nearest megabyte: 1,572,864 bytes gives (1,572,864 + 524,288) / 1,048,576 = 2,
    // so "2 MB". Anything under 1,048,576 bytes reads "< 1 MB" rather than a rounded 0 or 1.
    constexpr qint64 kMB = 1024 * 1024;
    if (bytes < kMB) return QStringLiteral("< 1 MB");
    return groupedNumber((bytes + kMB / 2) / kMB) + QStringLiteral(" MB");
}

// The program's own colours, as drawn on a light window.
const QColor kWarningColour(0xA0, 0x00, 0x00);
// Base hues only; followPalette passes them through readableColour against the window's background
// before they are painted.
const QColor kGoodColour(0x00, 0x60, 0x00);

}  // namespace

// Both the hand-off list and the connection argument report into setup.problem, and each is logged
// right after its own call. The constructor later shows whatever problem text remains.
RestoreSetup readRestoreSetup(const QStringList& arguments) {
    const SettingsStore settings;
    RestoreSetup setup;
    setup.server = settings.text(ayarkey::ServerAdi);
    setup.user = settings.text(ayarkey::KullaniciAdi);
    setup.connectionSettings = storedConnectionSettings();
    setup.knownDatabases = readHandOffList(handOffFilePath(), nullptr, &setup.problem);
    if (!setup.problem.isEmpty()) logDetail(setup.problem);
    setup.backupRoot = configuredBackupRoot();
    setup.serverAccount =
        settings.value(ayarkey::ServisHesabi).value_or(ayarkey::ServisHesabi.defaultValue);
    // Order of preference for the raw backup: the backup root first, then the user's data folder.
    setup.spareFolders = {setup.backupRoot, userDataFolder()};
    setup.detailLogPath = DetailLog::program().path();

    const QString text = platform::handOffArgument(arguments);
    // An argument that is only whitespace leaves setup.connection unset, so the window falls back
    // to the editable server fields.
    if (!text.trimmed().isEmpty()) {
        setup.connection = parseConnectionText(text, &setup.problem);
        if (!setup.problem.isEmpty()) logDetail(setup.problem);
    }
    return setup;
}

RestoreWindow::RestoreWindow(RestoreSetup setup, QWidget* parent)
    : QWidget(parent, Qt::Window), setup_(std::move(setup)) {
    setObjectName(QStringLiteral("restoreWindow"));
    setWindowTitle(QStringLiteral("MORVANE GERİ YÜKLEME"));
    setWindowIcon(QIcon(QStringLiteral(":/morvane/icons/morvane.png")));
    // Kept as replaceable callables so that fileClick and keyClick never open a dialog directly.
    // Each click checks that the callable is set, and an empty path does nothing.
    openFileName = [this] {
        return QFileDialog::getOpenFileName(
            this, QStringLiteral("Geri yüklenecek arşivi seçin"), setup_.backupRoot,
            QStringLiteral("Yedek arşivleri (*.z *.z.age);;") + platform::allFilesFilter());
    };
    openKeyFileName = [this] {
        return QFileDialog::getOpenFileName(
            this, QStringLiteral("Şifreli arşivi açan gizli anahtar dosyasını seçin"),
            QDir::homePath(), platform::allFilesFilter());
    };
    // build must run first, because reloadArchives, fillTargets and updateState all write into the
    // widgets it creates.
    build();
    reloadArchives();
    fillTargets();
    updateState();
    // Shown last so the problem from readRestoreSetup is what the result label holds when the
    // window opens.
    if (!setup_.problem.isEmpty()) showResult(false, setup_.problem);
}

RestoreWindow::~RestoreWindow() = default;

void RestoreWindow::build() {
    // Laid out to fit a 1024x600 screen, and 1280x1024 at 1.5x scaling, with
    // its buttons: rows share a line where they can, the list takes what
    // height there is, and a long reason scrolls in its own place rather
    // than pushing the buttons off the screen.
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(10, 8, 10, 8);
    outer->setSpacing(6);

    auto* serverBox = new QGroupBox(QStringLiteral("Sunucu"), this);
    auto* serverGrid = new QGridLayout(serverBox);
    serverGrid->setContentsMargins(8, 4, 8, 6);
    serverGrid->setVerticalSpacing(4);
    c_.serverEdit = new QLineEdit(serverBox);
    c_.serverEdit->setObjectName(QStringLiteral("serverEdit"));
    c_.userEdit = new QLineEdit(serverBox);
    c_.userEdit->setObjectName(QStringLiteral("userEdit"));
    c_.passwordEdit = new QLineEdit(serverBox);
    c_.passwordEdit->setObjectName(QStringLiteral("passwordEdit"));
    c_.passwordEdit->setEchoMode(QLineEdit::Password);
    c_.listButton = new QPushButton(QStringLiteral("Database'leri &Listele"), serverBox);
    c_.listButton->setObjectName(QStringLiteral("listButton"));
    c_.listButton->setToolTip(
        QStringLiteral("Sunucudaki database'leri okur: üzerine yazılacak olanlar onay ister."));
    auto* serverLabel = new QLabel(QStringLiteral("Su&nucu:"), serverBox);
    serverLabel->setBuddy(c_.serverEdit);
    auto* userLabel = new QLabel(QStringLiteral("K&ullanıcı:"), serverBox);
    userLabel->setBuddy(c_.userEdit);
    auto* passwordLabel = new QLabel(QStringLiteral("Şi&fre:"), serverBox);
    passwordLabel->setBuddy(c_.passwordEdit);
    serverGrid->addWidget(serverLabel, 0, 0);
    serverGrid->addWidget(c_.serverEdit, 0, 1, 1, 3);
    serverGrid->addWidget(c_.listButton, 0, 4);
    serverGrid->addWidget(userLabel, 1, 0);
    serverGrid->addWidget(c_.userEdit, 1, 1);
    serverGrid->addWidget(passwordLabel, 1, 2);
    serverGrid->addWidget(c_.passwordEdit, 1, 3, 1, 2);
    serverGrid->setColumnStretch(1, 1);
    serverGrid->setColumnStretch(3, 1);
    // A handed-over connection fills the fields read-only, and connection() ignores the fields in
    // that case anyway.
    if (setup_.connection) {
        // What the main program handed over is what it is connected with.
        c_.serverEdit->setText(setup_.connection->server);
        c_.userEdit->setText(setup_.connection->user);
        c_.passwordEdit->setText(setup_.connection->password);
        for (QLineEdit* e : {c_.serverEdit, c_.userEdit, c_.passwordEdit}) e->setReadOnly(true);
        serverBox->setTitle(QStringLiteral("Sunucu (ana programdan)"));
    } else {
        c_.serverEdit->setText(setup_.server);
        c_.userEdit->setText(setup_.user);
    }
    outer->addWidget(serverBox);

    auto* archiveBox = new QGroupBox(QStringLiteral("Yedek"), this);
    auto* archiveLayout = new QVBoxLayout(archiveBox);
    archiveLayout->setContentsMargins(8, 4, 8, 6);
    archiveLayout->setSpacing(4);
    auto* rootRow = new QHBoxLayout;
    c_.rootLabel = new QLabel(archiveBox);
    c_.rootLabel->setObjectName(QStringLiteral("rootLabel"));
    c_.rootLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // A long path must not widen the window past the screen: the whole path
    // is in the tooltip.
    c_.rootLabel->setMinimumWidth(fontMetrics().averageCharWidth() * 20);
    // With an Ignored horizontal policy, the label's text width does not enter the layout's size
    // hint. Only the minimum width above does.
    c_.rootLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    rootRow->addWidget(c_.rootLabel, 1);
    c_.fileButton = new QPushButton(QStringLiteral("Başka Bir &Dosya Seç..."), archiveBox);
    c_.fileButton->setObjectName(QStringLiteral("fileButton"));
    rootRow->addWidget(c_.fileButton);
    c_.keyButton = new QPushButton(QStringLiteral("Anahtar Dosyası &Seç..."), archiveBox);
    c_.keyButton->setObjectName(QStringLiteral("keyButton"));
    c_.keyButton->setToolTip(QStringLiteral(
        "Şifreli arşivleri (.z.age) açan gizli anahtar dosyası: yalnızca sizin "
        "okuyabileceğiniz bir dosya olmalı."));
    rootRow->addWidget(c_.keyButton);
    archiveLayout->addLayout(rootRow);
    c_.archiveList = new QTreeWidget(archiveBox);
    c_.archiveList->setObjectName(QStringLiteral("archiveList"));
    c_.archiveList->setColumnCount(3);
    c_.archiveList->setHeaderLabels(
        {QStringLiteral("Database"), QStringLiteral("Tarih"), QStringLiteral("Boyut")});
    // Each row's UserRole data holds its index in archives_, and selectedArchive resolves the row
    // through that index.
    c_.archiveList->setRootIsDecorated(false);
    c_.archiveList->setUniformRowHeights(true);
    c_.archiveList->setAllColumnsShowFocus(true);
    c_.archiveList->header()->setStretchLastSection(false);
    c_.archiveList->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    c_.archiveList->header()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    c_.archiveList->header()->setSectionResizeMode(2, QHeaderView::ResizeToContents);
    // A few rows at the least; the list takes whatever height the screen leaves.
    c_.archiveList->setMinimumHeight(fontMetrics().height() * 6);
    archiveLayout->addWidget(c_.archiveList, 1);
    // What opens an encrypted archive: the key file chosen above, or the passphrase.
    auto* keyRow = new QHBoxLayout;
    c_.keyLabel = new QLabel(archiveBox);
    c_.keyLabel->setObjectName(QStringLiteral("keyLabel"));
    c_.keyLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    c_.keyLabel->setMinimumWidth(fontMetrics().averageCharWidth() * 20);
    c_.keyLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    keyRow->addWidget(c_.keyLabel, 1);
    c_.passphraseEdit = new QLineEdit(archiveBox);
    c_.passphraseEdit->setObjectName(QStringLiteral("passphraseEdit"));
    c_.passphraseEdit->setEchoMode(QLineEdit::Password);
    c_.passphraseEdit->setToolTip(
        QStringLiteral("Parolayla şifrelenmiş arşivlerin parolası (kayıtlıysa kendiliğinden "
                       "doldurulur)."));
    auto* passphraseLabel = new QLabel(QStringLiteral("Arşiv pa&rolası:"), archiveBox);
    passphraseLabel->setBuddy(c_.passphraseEdit);
    keyRow->addWidget(passphraseLabel);
    keyRow->addWidget(c_.passphraseEdit);
    archiveLayout->addLayout(keyRow);
    // Called here because keyLabel exists only from this point. useKeyFile calls it again when a
    // key is chosen.
    showKey();
    outer->addWidget(archiveBox, 1);

    auto* targetGroup = new QGroupBox(QStringLiteral("Geri yükleneceği yer"), this);
    auto* targetGrid = new QGridLayout(targetGroup);
    targetGrid->setContentsMargins(8, 4, 8, 6);
    targetGrid->setVerticalSpacing(4);
    c_.targetBox = new QComboBox(targetGroup);
    c_.targetBox->setObjectName(QStringLiteral("targetBox"));
    c_.targetBox->setEditable(true);
    // NoInsert keeps typed names out of the list, so the list holds only known databases.
    // Restoring into a new name never makes it look known.
    c_.targetBox->setInsertPolicy(QComboBox::NoInsert);
    // Completing a typed name to an existing database's is the wrong help here.
    c_.targetBox->setCompleter(nullptr);
    c_.targetBox->lineEdit()->setPlaceholderText(
        QStringLiteral("yeni bir ad yazın ya da sunucudakilerden seçin"));
    c_.targetBox->setMinimumContentsLength(16);
    c_.targetBox->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    auto* targetLabel = new QLabel(QStringLiteral("D&atabase:"), targetGroup);
    targetLabel->setBuddy(c_.targetBox);
    c_.confirmEdit = new QLineEdit(targetGroup);
    c_.confirmEdit->setObjectName(QStringLiteral("confirmEdit"));
    c_.confirmEdit->setPlaceholderText(QStringLiteral("database'in adını aynen yazın"));
    c_.confirmLabel = new QLabel(QStringLiteral("&Onay:"), targetGroup);
    c_.confirmLabel->setBuddy(c_.confirmEdit);
    // The confirmation shares the name's line: its coming and going never
    // changes the window's height.
    auto* targetRow = new QHBoxLayout;
    targetRow->addWidget(c_.targetBox, 3);
    targetRow->addSpacing(fontMetrics().averageCharWidth());
    targetRow->addWidget(c_.confirmLabel);
    targetRow->addWidget(c_.confirmEdit, 2);
    targetGrid->addWidget(targetLabel, 0, 0);
    targetGrid->addLayout(targetRow, 0, 1);
    targetGrid->setColumnStretch(1, 1);
    c_.targetNote = new QLabel(targetGroup);
    c_.targetNote->setObjectName(QStringLiteral("targetNote"));
    c_.targetNote->setWordWrap(true);
    // Room for the longest note, so the window keeps its size as notes change.
    c_.targetNote->setMinimumHeight(fontMetrics().lineSpacing() * 3);
    c_.targetNote->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    targetGrid->addWidget(c_.targetNote, 1, 1);
    outer->addWidget(targetGroup);

    auto* stageRow = new QHBoxLayout;
    c_.stageLabel = new QLabel(this);
    c_.stageLabel->setObjectName(QStringLiteral("stageLabel"));
    stageRow->addWidget(c_.stageLabel, 1);
    c_.progressBar = new QProgressBar(this);
    c_.progressBar->setObjectName(QStringLiteral("progressBar"));
    c_.progressBar->setRange(0, 100);
    c_.progressBar->setValue(0);
    // The percentage the Turkish way, as the main window writes it ("%45").
    c_.progressBar->setFormat(QStringLiteral("%%p"));
    c_.progressBar->setAlignment(Qt::AlignCenter);
    stageRow->addWidget(c_.progressBar, 1);
    outer->addLayout(stageRow);

    // Created without a parent; it becomes a child of the window once its page is set in the
    // scroll area below.
    c_.resultLabel = new QLabel;
    c_.resultLabel->setObjectName(QStringLiteral("resultLabel"));
    c_.resultLabel->setWordWrap(true);
    c_.resultLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    c_.resultLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    auto* resultArea = new QScrollArea(this);
    resultArea->setObjectName(QStringLiteral("resultArea"));
    resultArea->setFrameShape(QFrame::NoFrame);
    resultArea->setWidgetResizable(true);
    resultArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    resultArea->setBackgroundRole(QPalette::Window);
    auto* resultPage = new QWidget;
    resultPage->setBackgroundRole(QPalette::Window);
    auto* resultLayout = new QVBoxLayout(resultPage);
    resultLayout->setContentsMargins(0, 0, 0, 0);
    resultLayout->addWidget(c_.resultLabel);
    resultLayout->addStretch(1);
    resultArea->setWidget(resultPage);
    // A fixed four lines: a long reason scrolls inside this area instead of growing the window and
    // pushing the buttons off the screen.
    resultArea->setFixedHeight(fontMetrics().lineSpacing() * 4 + 2);
    outer->addWidget(resultArea);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    c_.startButton = new QPushButton(QStringLiteral("&Geri Yükle"), this);
    c_.startButton->setObjectName(QStringLiteral("startButton"));
    c_.startButton->setDefault(true);
    c_.closeButton = new QPushButton(QStringLiteral("&Kapat"), this);
    c_.closeButton->setObjectName(QStringLiteral("closeButton"));
    buttons->addWidget(c_.startButton);
    buttons->addWidget(c_.closeButton);
    outer->addLayout(buttons);

    connect(c_.startButton, &QPushButton::clicked, this, &RestoreWindow::startClick);
    // While a job runs, this button is Cancel. The job then reports finished, and that handler
    // resets the window, so the window itself stays open.
    connect(c_.closeButton, &QPushButton::clicked, this, [this] {
        if (job_)
            job_->cancel();
        else
            close();
    });
    connect(c_.fileButton, &QPushButton::clicked, this, &RestoreWindow::fileClick);
    connect(c_.keyButton, &QPushButton::clicked, this, &RestoreWindow::keyClick);
    connect(c_.listButton, &QPushButton::clicked, this, &RestoreWindow::listClick);
    connect(c_.archiveList, &QTreeWidget::currentItemChanged, this, &RestoreWindow::updateState);
    // A new target clears the confirmation, so a name confirmed for one database never carries
    // over to another.
    connect(c_.targetBox, &QComboBox::currentTextChanged, this, [this] {
        c_.confirmEdit->clear();
        updateState();
    });
    for (QLineEdit* e : {c_.confirmEdit, c_.serverEdit, c_.userEdit})
        connect(e, &QLineEdit::textChanged, this, &RestoreWindow::updateState);

    // The floor of 90 average characters; fitScreen may make the window larger, never smaller than
    // this.
    setMinimumWidth(fontMetrics().averageCharWidth() * 90);
    fitScreen();
}

// Example: when the preferred size is taller than the available height minus the frame allowance,
// it is cut to that room. expandedTo then restores the minimum size hint, so on a very small
// screen the minimum wins over the screen.
void RestoreWindow::fitScreen() {
    // Reading room where the screen has it, never more than the screen: a
    // window manager's title bar and a panel take their share of the height.
    QSize size(fontMetrics().averageCharWidth() * 110,
               minimumSizeHint().height() + fontMetrics().lineSpacing() * 6);
    if (const QScreen* s = screen()) {
        const QRect avail = s->availableGeometry();
        const QSize room(avail.width() - kFrameAllowance.width(),
                         avail.height() - kFrameAllowance.height());
        size = size.boundedTo(room).expandedTo(minimumSizeHint());
        resize(size);
        // std::max(0, …) places a window larger than the room at the top-left of the available
        // area instead of at a negative offset. Vertically, the frame allowance is taken off once
        // more before halving, leaving room for the title bar.
        move(avail.left() + std::max(0, (avail.width() - width()) / 2),
             avail.top() + std::max(0, (avail.height() - height() - kFrameAllowance.height()) / 2));
    } else {
        resize(size);
    }
}

// Replaces the whole list with what the backup root holds, dropping any files added by hand.
void RestoreWindow::reloadArchives() {
    archives_ = listArchives(setup_.backupRoot);
    c_.rootLabel->setText(QStringLiteral("Yedek klasörü: %1").arg(native(setup_.backupRoot)));
    c_.rootLabel->setToolTip(native(setup_.backupRoot));
    showArchives();
    // The placeholder row carries no UserRole data, so selectedArchive returns null for it and
    // Start stays disabled.
    if (archives_.isEmpty())
        c_.archiveList->addTopLevelItem(
            new QTreeWidgetItem({QStringLiteral("(bu klasörde yedek yok: başka bir dosya seçin)"),
                                 QString(), QString()}));
    updateState();
}

// Rebuilt from scratch, so every row's stored index matches archives_ after any reordering.
// Selecting the first row fires currentItemChanged, which runs updateState.
void RestoreWindow::showArchives() {
    c_.archiveList->clear();
    for (qsizetype i = 0; i < archives_.size(); ++i) {
        const ArchiveChoice& a = archives_[i];
        auto* item = new QTreeWidgetItem({nameText(a), dateText(a), sizeText(a.size)});
        item->setData(0, Qt::UserRole, int(i));
        item->setToolTip(0, native(a.path));
        item->setTextAlignment(2, Qt::AlignRight | Qt::AlignVCenter);
        c_.archiveList->addTopLevelItem(item);
    }
    if (c_.archiveList->topLevelItemCount() > 0)
        c_.archiveList->setCurrentItem(c_.archiveList->topLevelItem(0));
}

// Prepending shifts every index in archives_, and showArchives is run at once so that the rows'
// stored indices follow.
void RestoreWindow::addArchiveFile(const QString& path) {
    // The file first, then the other databases' archives beside it that the
    // list does not show yet: a folder brought from elsewhere (a copy of a
    // dated folder) offers every database in it.
    const ArchiveChoice chosen = describeArchive(path);
    auto shown = [this](const QString& p) {
        return std::any_of(archives_.cbegin(), archives_.cend(),
                           [&](const ArchiveChoice& a) { return QFileInfo(a.path) == QFileInfo(p); });
    };
    QList<ArchiveChoice> added{chosen};
    for (const ArchiveChoice& a : listFolderArchives(QFileInfo(path).absolutePath()))
        if (QFileInfo(a.path) != QFileInfo(chosen.path) && !shown(a.path)) added << a;
    archives_ = added + archives_;
    showArchives();
}

// Repopulates the names and keeps whatever the user had typed. The blocker stops
// currentTextChanged from clearing the confirmation and running updateState while the items
// change. Callers run updateState themselves when they need it.
void RestoreWindow::fillTargets() {
    const QString typed = c_.targetBox->currentText();
    QSignalBlocker block(c_.targetBox);
    c_.targetBox->clear();
    // System databases are never offered as targets, even when the server lists them.
    for (const QString& name : std::as_const(setup_.knownDatabases))
        if (!isSystemDatabase(name)) c_.targetBox->addItem(name);
    // With no current index, the first item is not selected on its own. The edit text is put back
    // after that.
    c_.targetBox->setCurrentIndex(-1);
    c_.targetBox->setEditText(typed);
}

void RestoreWindow::offerPassword(const QString& password) {
    // Only fills an empty field, and never when the connection was handed over: a typed password
    // or a read-only handed-over one is kept.
    if (!setup_.connection && c_.passwordEdit->text().isEmpty()) c_.passwordEdit->setText(password);
}

void RestoreWindow::offerArchivePassphrase(const QString& passphrase) {
    if (c_.passphraseEdit->text().isEmpty()) c_.passphraseEdit->setText(passphrase);
}

// A file that cannot be read shows its reason and leaves the earlier key in use. On success, the
// absolute path and the identities replace the old ones.
bool RestoreWindow::useKeyFile(const QString& path) {
    QString why;
    const auto keys = readIdentityFile(path, &why);
    if (!keys) {
        showResult(false, why);
        return false;
    }
    key_.identityFile = QFileInfo(path).absoluteFilePath();
    key_.identities = *keys;
    showKey();
    c_.resultLabel->clear();  // an earlier key's refusal no longer holds
    return true;
}

// The tooltip shows the key file's path, then each identity's recipient on its own line.
void RestoreWindow::showKey() {
    if (key_.identities.isEmpty()) {
        c_.keyLabel->setText(QStringLiteral("Gizli anahtar: seçilmedi"));
        c_.keyLabel->setToolTip(QStringLiteral(
            "Şifreli bir arşiv ya anahtar dosyasıyla ya da parolasıyla açılır."));
        return;
    }
    QStringList recipients;
    for (const age::KeyPair& k : std::as_const(key_.identities)) recipients << k.recipient();
    c_.keyLabel->setText(QStringLiteral("Gizli anahtar: %1").arg(native(key_.identityFile)));
    c_.keyLabel->setToolTip(native(key_.identityFile) + QLatin1Char('\n') +
                            recipients.join(QLatin1Char('\n')));
}

// Returns a pointer into archives_. It stays valid only until that list changes, in addArchiveFile
// or reloadArchives.
const ArchiveChoice* RestoreWindow::selectedArchive() const {
    const QTreeWidgetItem* item = c_.archiveList->currentItem();
    if (!item) return nullptr;
    const QVariant v = item->data(0, Qt::UserRole);
    if (!v.isValid()) return nullptr;
    const int i = v.toInt();
    return i >= 0 && i < archives_.size() ? &archives_[i] : nullptr;
}

// A handed-over connection wins over the fields. The stored connection settings are applied on top
// in both cases.
ConnectionParams RestoreWindow::connection() const {
    ConnectionParams p = setup_.connection.value_or(ConnectionParams{});
    if (!setup_.connection) {
        p.server = c_.serverEdit->text().trimmed();
        p.user = c_.userEdit->text();
        p.password = c_.passwordEdit->text();
    }
    setup_.connectionSettings.applyTo(&p);
    return p;
}

// Built from the widgets on every call. The target is taken untrimmed, and the passphrase typed
// now replaces whatever key_ held.
RestoreRequest RestoreWindow::request() const {
    RestoreRequest r;
    r.connection = connection();
    if (const ArchiveChoice* a = selectedArchive()) r.archive = *a;
    r.target = c_.targetBox->currentText();
    r.confirmation = c_.confirmEdit->text();
    r.knownDatabases = setup_.knownDatabases;
    r.serverAccount = setup_.serverAccount;
    r.spareFolders = setup_.spareFolders;
    r.detailLogPath = setup_.detailLogPath;
    r.key = key_;
    r.key.passphrase = c_.passphraseEdit->text();
    return r;
}

// Decides both the note and the Start button from one request. Example: for a known target "Stok",
// a confirmation typed as "stok" fails the exact comparison, so Start stays disabled.
void RestoreWindow::updateState() {
    const RestoreRequest r = request();
    const QString problem = targetNameProblem(r.target);
    // A name that cannot be restored into asks for no confirmation.
    const bool known = problem.isEmpty() && RestoreJob::targetKnown(r);
    const bool busy = job_ != nullptr;
    c_.confirmEdit->setVisible(known);
    if (c_.confirmLabel) c_.confirmLabel->setVisible(known);
    QString note;
    Tone tone = Tone::Plain;
    if (r.target.isEmpty()) {
        note = QStringLiteral("Yedeğin açılacağı database'i seçin ya da yeni bir ad yazın.");
    } else if (!problem.isEmpty()) {
        note = problem;
        tone = Tone::Warning;
    } else if (known) {
        note = QStringLiteral(
                   "\"%1\" sunucuda var: geri yükleme onun ÜZERİNE YAZACAK, içindeki "
                   "her şey yedektekiyle değişecek. Onaylamak için adını yandaki Onay "
                   "kutusuna aynen yazın.")
                   .arg(r.target);
        tone = Tone::Warning;
    } else if (RestoreJob::movesFiles(r) || r.archive.path.isEmpty()) {
        note = QStringLiteral(
            "Sunucuda bu adda bir database yok: yedek yeni bir database "
            "olarak açılacak, dosyaları bu ada göre adlandırılacak.");
    } else {
        note = QStringLiteral("Yedek kendi adıyla, dosyaları yedekteki yerlerine geri yüklenecek.");
    }
    c_.targetNote->setText(note);
    noteTone_ = tone;
    followPalette();
    // Start needs all of these: no running job, a real archive row, an acceptable name, a server,
    // and, for a known target, its exact name typed again.
    const bool ready = !busy && selectedArchive() && problem.isEmpty() &&
                       !r.connection.server.isEmpty() &&
                       (!known || c_.confirmEdit->text() == r.target);
    c_.startButton->setEnabled(ready);
}

// updateState runs last so that Start follows busy as well, since job_ is already set when a job
// begins.
void RestoreWindow::setBusy(bool busy) {
    for (QWidget* w : std::initializer_list<QWidget*>{
             c_.archiveList, c_.fileButton, c_.keyButton, c_.passphraseEdit, c_.targetBox,
             c_.confirmEdit, c_.listButton, c_.serverEdit, c_.userEdit, c_.passwordEdit})
        w->setEnabled(!busy);
    c_.closeButton->setText(busy ? QStringLiteral("İ&ptal") : QStringLiteral("&Kapat"));
    updateState();
}

// The tone is set before the text so the new text never shows in the previous tone.
void RestoreWindow::showResult(bool ok, const QString& text) {
    resultTone_ = ok ? Tone::Good : Tone::Warning;
    followPalette();
    c_.resultLabel->setText(text);
}

// Plain text takes the window's own WindowText, so it follows a dark or light palette like the
// rest of the window.
void RestoreWindow::followPalette() {
    // The hues of a light window where they read; lighter ones of the same
    // hue on a dark palette, and plain text in the palette's own colour.
    const QColor window = palette().color(QPalette::Window);
    const auto paint = [&window, this](QLabel* label, Tone tone) {
        QPalette p = label->palette();
        switch (tone) {
            case Tone::Plain:
                p.setColor(QPalette::WindowText, palette().color(QPalette::WindowText));
                break;
            case Tone::Warning:
                p.setColor(QPalette::WindowText, readableColour(kWarningColour, window));
                break;
            case Tone::Good:
                p.setColor(QPalette::WindowText, readableColour(kGoodColour, window));
                break;
        }
        label->setPalette(p);
    };
    paint(c_.targetNote, noteTone_);
    paint(c_.resultLabel, resultTone_);
}

void RestoreWindow::changeEvent(QEvent* e) {
    QWidget::changeEvent(e);
    // The check on resultLabel holds back painting until build has created the labels. targetNote
    // is created before resultLabel, so it exists too.
    if (e->type() == QEvent::PaletteChange && c_.resultLabel) followPalette();
}

// A second click while a job runs is ignored, because job_ stays set until finished.
void RestoreWindow::startClick() {
    if (job_) return;
    const RestoreRequest r = request();
    c_.resultLabel->clear();
    c_.progressBar->setValue(0);
    job_ = new RestoreJob(r, this);
    connect(job_, &RestoreJob::stageChanged, c_.stageLabel, &QLabel::setText);
    connect(job_, &RestoreJob::progressChanged, c_.progressBar, &QProgressBar::setValue);
    // The server knows better than the list the window started with: a
    // database it has asks for its name typed again before the next start.
    connect(job_, &RestoreJob::targetExists, this, &RestoreWindow::rememberDatabase);
    connect(job_, &RestoreJob::notice, this, [this](const QString& text) {
        c_.resultLabel->setText(c_.resultLabel->text() + text + QLatin1Char('\n'));
    });
    // The request is captured as it was at the start, so the success text names the archive and
    // target that were restored, not what the fields show now.
    connect(job_, &RestoreJob::finished, this, [this, r](bool ok, const QString& reason) {
        // deleteLater rather than delete, since this runs inside the job's own signal.
        job_->deleteLater();
        job_ = nullptr;
        // Notices collected during the run are read before showResult replaces the label's text,
        // then appended to the outcome.
        const QString notes = c_.resultLabel->text();
        if (ok) {
            // It exists now: a second restore into it needs the confirmation.
            rememberDatabase(r.target);
            // The next restore starts from a fresh choice, not from this one's target.
            c_.targetBox->setEditText(QString());
            fillTargets();
            showResult(true, QStringLiteral("\"%1\" database'i %2 arşivinden geri yüklendi.")
                                     .arg(r.target, native(r.archive.path)) +
                                 (notes.isEmpty() ? QString() : QLatin1Char('\n') + notes));
        } else {
            showResult(false, reason + (notes.isEmpty() ? QString() : QLatin1Char('\n') + notes));
        }
        // Cleared on both outcomes, so the next start into a known database needs its name typed
        // again.
        c_.confirmEdit->clear();
        setBusy(false);
        emit restoreFinished(ok, reason);
    });
    // job_ is already assigned here, so setBusy's updateState disables Start before the job sends
    // anything.
    setBusy(true);
    job_->start();
}

// A name the list already has, as sameDatabaseName judges it, is not added a second time.
void RestoreWindow::rememberDatabase(const QString& name) {
    for (const QString& known : std::as_const(setup_.knownDatabases))
        if (sameDatabaseName(known, name)) return;
    setup_.knownDatabases << name;
    fillTargets();
}

void RestoreWindow::fileClick() {
    const QString path = openFileName ? openFileName() : QString();
    if (!path.isEmpty()) addArchiveFile(path);
}

void RestoreWindow::keyClick() {
    const QString path = openKeyFileName ? openKeyFileName() : QString();
    if (!path.isEmpty()) useKeyFile(path);
}

void RestoreWindow::listClick() {
    // Only one listing runs at a time, and the button is greyed until it ends.
    if (list_) return;
    c_.stageLabel->setText(QStringLiteral("DATABASE LİSTESİ OKUNUYOR..."));
    c_.listButton->setEnabled(false);
    list_ = DbTask::listDatabases(connection(), this);
    connect(list_, &DbTask::finished, this,
            [this](const DbResult& result, const QList<DatabaseRow>& rows) {
                list_->deleteLater();
                list_ = nullptr;
                // Re-enabled only when no restore is running, since setBusy keeps the inputs
                // disabled during a job.
                c_.listButton->setEnabled(!job_);
                if (!result.ok) {
                    c_.stageLabel->setText(QStringLiteral("DATABASE LİSTESİ OKUNAMADI"));
                    showResult(false, result.errorText());
                    return;
                }
                // What the server says now, and what was handed over, both count.
                for (const DatabaseRow& row : rows)
                    if (!setup_.knownDatabases.contains(row.name))
                        setup_.knownDatabases << row.name;
                fillTargets();
                updateState();
                c_.stageLabel->setText(QStringLiteral("DATABASE LİSTESİ OKUNDU"));
            });
}

void RestoreWindow::keyPressEvent(QKeyEvent* e) {
    if (e->key() == Qt::Key_Escape && e->modifiers() == Qt::NoModifier) {
        // Goes through close(), so closeEvent's refusal during a running job still applies to Esc.
        close();
        return;
    }
    QWidget::keyPressEvent(e);
}

void RestoreWindow::closeEvent(QCloseEvent* e) {
    // A restore cut short leaves the database half restored: only the cancel
    // button stops it, never a stray Esc.
    if (job_) {
        showResult(false, QStringLiteral("Geri yükleme sürüyor; durdurmak için \"İptal\" "
                                         "düğmesine basın."));
        e->ignore();
        return;
    }
    QWidget::closeEvent(e);
}

}  // namespace morvane
