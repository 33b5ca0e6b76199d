/*
 * Builds the non-modal about dialog: a white picture strip, the title, version and description
 * labels, a rule and two buttons, sized from a fixed design measure in twips and centred on the
 * screen. The OK button closes the dialog, which delete-on-close then destroys. The
 * system-information button runs startSysInfo, which tries the commands findSysInfo returns and
 * falls back to the replaceable messageBox member when none of them starts.
 */
#include "dialogs/frmabout.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

namespace morvane {

FrmAbout::FrmAbout(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint) {
    setObjectName(QStringLiteral("frmAbout"));
    setWindowTitle(QStringLiteral("MORVANE YEDEKLEME ÜNİTESİ HAKKINDA"));
    // Closing deletes the dialog, so a caller must not keep its pointer after close().
    setAttribute(Qt::WA_DeleteOnClose);
    setModal(false);
    setWindowIcon(parent ? parent->windowIcon()
                         : QIcon(QStringLiteral(":/morvane/icons/morvane.png")));

    // The box is a child of the dialog and deletes itself when dismissed. open() shows it
    // window-modal and returns at once, so startSysInfo never blocks on it.
    messageBox = [this](const QString& title, const QString& text) {
        auto* box = new QMessageBox(QMessageBox::NoIcon, title, text, QMessageBox::Ok, this);
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->open();
    };

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 10);
    outer->setSpacing(8);

    // The white strip across the top with the program's picture.
    auto* picIcon = new QLabel(this);
    picIcon->setObjectName(QStringLiteral("picIcon"));
    picIcon->setAutoFillBackground(true);
    // The selector matches the object name set just above, so renaming either one loses the white
    // background.
    picIcon->setStyleSheet(QStringLiteral("QLabel#picIcon{background:white;}"));
    picIcon->setPixmap(QIcon(QStringLiteral(":/morvane/icons/morvane.png")).pixmap(48, 48));
    picIcon->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    picIcon->setContentsMargins(12, 6, 12, 6);
    outer->addWidget(picIcon);

    auto* body = new QVBoxLayout;
    body->setContentsMargins(14, 0, 14, 0);
    QFont bold = font();
    bold.setBold(true);
    lblTitle_ = new QLabel(QStringLiteral("MORVANE YEDEKLEME ÜNİTESİ"), this);
    lblTitle_->setObjectName(QStringLiteral("lblTitle"));
    lblTitle_->setFont(bold);
    // The three numbers come from build-time macros: for 2, 5 and 1 the label reads "Versiyon
    // 2.5.1".
    lblVersion_ = new QLabel(QStringLiteral("Versiyon %1.%2.%3")
                                 .arg(MORVANE_VERSION_MAJOR)
                                 .arg(MORVANE_VERSION_MINOR)
                                 .arg(MORVANE_VERSION_PATCH),
                             this);
    lblVersion_->setObjectName(QStringLiteral("lblVersion"));
    lblVersion_->setFont(bold);
    lblDescription_ = new QLabel(
        QStringLiteral(
            "Server Sistemindeki önemli dataların periyodik olarak yedeklerinin alınmasını sağlar. "
            "Dosyaları düzenli olarak tarihsel bazda dilediğiniz bir klasör altında arşivleyerek "
            "şirketinizin bilgi yönetim güvenliğini sağlamış olursunuz.."),
        this);
    lblDescription_->setObjectName(QStringLiteral("lblDescription"));
    lblDescription_->setWordWrap(true);
    body->addWidget(lblTitle_);
    body->addWidget(lblVersion_);
    body->addSpacing(6);
    body->addWidget(lblDescription_);
    outer->addLayout(body, 1);

    auto* line = new QFrame(this);
    line->setObjectName(QStringLiteral("Line1"));
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    outer->addWidget(line);

    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(14, 0, 14, 0);
    buttons->addStretch(1);
    auto* cmdOK = new QPushButton(QStringLiteral("TAMAM"), this);
    cmdOK->setObjectName(QStringLiteral("cmdOK"));
    cmdOK->setDefault(true);
    auto* cmdSysInfo = new QPushButton(QStringLiteral("&Sistem Bilgisi..."), this);
    cmdSysInfo->setObjectName(QStringLiteral("cmdSysInfo"));
    cmdSysInfo->setAutoDefault(false);
    buttons->addWidget(cmdOK);
    buttons->addWidget(cmdSysInfo);
    outer->addLayout(buttons);

    connect(cmdOK, &QPushButton::clicked, this, &QWidget::close);
    connect(cmdSysInfo, &QPushButton::clicked, this, &FrmAbout::startSysInfo);

    // 5760 x 3585 twips at the screen's resolution, grown if the fonts need more.
    const QScreen* s = parent ? parent->screen() : screen();
    const double dpi = s ? s->logicalDotsPerInchY() : 96.0;
    // There are 1440 twips to an inch, so at 96 dpi this gives 5760 × 96 / 1440 = 384 by 3585 × 96
    // / 1440 = 239 pixels; int() drops any fraction.
    const QSize design(int(5760 * dpi / 1440.0), int(3585 * dpi / 1440.0));
    setMinimumWidth(design.width());
    // The fixed size is the design size or the layout's size hint, whichever is larger in each
    // direction, so large fonts never clip the labels.
    setFixedSize(design.expandedTo(sizeHint()));
    // Centres the dialog on the screen's available area, which leaves out task bars.
    if (s) move(s->availableGeometry().center() - rect().center());
}

void FrmAbout::startSysInfo() {
    // Commands are tried in the order findSysInfo gives them. The first one that starts detached
    // ends the method, and the tool keeps running after the dialog closes.
    for (const SysInfoCommand& cmd : findSysInfo())
        if (QProcess::startDetached(cmd.program, cmd.arguments)) return;
    // Falls back to the program's own name when the application sets no display name.
    QString title = QGuiApplication::applicationDisplayName();
    if (title.isEmpty()) title = QStringLiteral("Morvane Backup");
    messageBox(title, QStringLiteral("System Information Is Unavailable At This Time"));
}

}  // namespace morvane
