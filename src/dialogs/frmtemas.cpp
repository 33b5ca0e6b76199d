/*
 * Builds the contact dialog as a non-modal tool window on a white background: a coloured strip on
 * the left, a grid of bold captions and selectable values, a note, a rule with an exit button, and
 * the busy picture on the right. It is sized from a design measure in twips and centred on the
 * screen. The event override keeps Esc for this dialog instead of the main window's shortcut, and
 * closing the dialog destroys it.
 */
#include "dialogs/frmtemas.h"

#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

namespace morvane {

QIcon FrmTemas::icon() {
    return QIcon(QStringLiteral(":/morvane/icons/mesgul.png"));
}

bool FrmTemas::event(QEvent* e) {
    // A tool window shares the main window's shortcuts, and the main window's
    // Esc would send it to the tray: Esc here closes this dialog instead.
    if (e->type() == QEvent::ShortcutOverride &&
        static_cast<QKeyEvent*>(e)->key() == Qt::Key_Escape) {
        // Accepting the override turns Esc into an ordinary key press for this dialog. QDialog's
        // handling of that key rejects and closes the dialog, and delete-on-close then destroys
        // it.
        e->accept();
        return true;
    }
    return QDialog::event(e);
}

FrmTemas::FrmTemas(QWidget* parent)
    : QDialog(parent, Qt::Tool | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                          Qt::MSWindowsFixedSizeDialogHint) {
    setObjectName(QStringLiteral("frmTemas"));
    setWindowTitle(QStringLiteral("  BİZİMLE TEMAS KURMAK İÇİN"));
    setWindowIcon(icon());
    setAttribute(Qt::WA_DeleteOnClose);
    setModal(false);
    // Without auto-fill, the white Window colour set below would not be painted behind the labels.
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::white);
    pal.setColor(QPalette::WindowText, Qt::black);
    setPalette(pal);

    auto* outer = new QHBoxLayout(this);
    outer->setContentsMargins(0, 0, 10, 10);
    outer->setSpacing(12);

    // The coloured strip down the left side, with a picture at its top.
    auto* strip = new QLabel(this);
    strip->setObjectName(QStringLiteral("picSerit"));
    // The selector matches the object name set on the line above.
    strip->setStyleSheet(QStringLiteral("QLabel#picSerit{background:#2F337B;}"));
    strip->setPixmap(QIcon(QStringLiteral(":/morvane/icons/morvane.png")).pixmap(40, 40));
    strip->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    strip->setContentsMargins(8, 10, 8, 10);
    outer->addWidget(strip);

    auto* body = new QVBoxLayout;
    body->setContentsMargins(0, 10, 0, 0);
    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(6);
    grid->setVerticalSpacing(4);
    // Contact details of the example maker; the 555 number and example.com are
    // reserved for examples and reach no one.
    const struct {
        const char* name;
        const char* caption;
        const char* value;
    } rows[] = {
        {"Tel", "Tel           :", "+90 (212) 555 01 23   Faks: +90 (212) 555 01 24"},
        {"EMail", "E-Mail      :", "destek@example.com"},
        {"Web", "Web        :", "www.example.com"},
        {"Adres", "Adres       :", "Örnek Mah. Deneme Sok. No: 1, 34000 İstanbul"},
    };
    // This is the row index in the grid: each table entry puts its caption in column 0 and its
    // value in column 1.
    int r = 0;
    QFont bold = font();
    bold.setBold(true);
    for (const auto& row : rows) {
        // The texts are UTF-8 source literals with Turkish letters, so fromUtf8 keeps them intact.
        // The names are ASCII, giving object names such as lblTelBaslik and lblTel.
        auto* caption = new QLabel(QString::fromUtf8(row.caption), this);
        caption->setObjectName(QStringLiteral("lbl%1Baslik").arg(QLatin1String(row.name)));
        caption->setFont(bold);
        auto* value = new QLabel(QString::fromUtf8(row.value), this);
        value->setObjectName(QStringLiteral("lbl%1").arg(QLatin1String(row.name)));
        // Values can be selected and copied with the mouse but not edited.
        value->setTextInteractionFlags(Qt::TextSelectableByMouse);
        grid->addWidget(caption, r, 0);
        grid->addWidget(value, r, 1);
        ++r;
    }
    // Only the value column stretches, so the captions keep their natural width.
    grid->setColumnStretch(1, 1);
    body->addLayout(grid);

    auto* disclaimer = new QLabel(
        QStringLiteral("Destek ve öneri için bize yukarıdaki adreslerden ulaşabilirsiniz."), this);
    disclaimer->setObjectName(QStringLiteral("lblDisclaimer"));
    disclaimer->setWordWrap(true);
    disclaimer->setStyleSheet(QStringLiteral("color:#555555;"));
    body->addWidget(disclaimer);
    body->addStretch(1);

    auto* line = new QFrame(this);
    line->setObjectName(QStringLiteral("Line1"));
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    body->addWidget(line);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* exit = new QPushButton(QStringLiteral("Çıkış"), this);
    exit->setObjectName(QStringLiteral("BtIslem(0)"));
    exit->setDefault(true);
    buttons->addWidget(exit);
    body->addLayout(buttons);
    outer->addLayout(body, 1);

    // The picture on the right.
    auto* picture = new QLabel(this);
    picture->setObjectName(QStringLiteral("picResim"));
    // This is the same picture as the window icon, the one icon() returns.
    picture->setPixmap(icon().pixmap(48, 48));
    picture->setAlignment(Qt::AlignRight | Qt::AlignTop);
    picture->setContentsMargins(0, 10, 0, 0);
    outer->addWidget(picture);

    connect(exit, &QPushButton::clicked, this, &QWidget::close);

    const QScreen* s = parent ? parent->screen() : screen();
    const double dpi = s ? s->logicalDotsPerInchY() : 96.0;
    // At 96 dpi this gives 5520 × 96 / 1440 = 368 by 2745 × 96 / 1440 = 183 pixels. The size then
    // grows to the size hint in any direction where the fonts need more.
    const QSize design(int(5520 * dpi / 1440.0), int(2745 * dpi / 1440.0));
    setFixedSize(design.expandedTo(sizeHint()));
    if (s) move(s->availableGeometry().center() - rect().center());
}

}  // namespace morvane
