#include "shell/frmanaform.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDateEdit>
#include <QFileDialog>
#include <QDir>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QSlider>
#include <QSpinBox>
#include <QStatusBar>
#include <QStyle>
#include <QSystemTrayIcon>
#include <QTextLayout>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "archive/datedfolder.h"
#include "common/clock.h"
#include "common/paths.h"
#include "common/period.h"
#include "common/texts.h"
#include "log/detaillog.h"
#include "log/logmodel.h"
#include "platform/lockkeys.h"
#include "platform/termination.h"
#include "run/backupjob.h"
#include "run/backuprun.h"
#include "schedule/automationcore.h"
#include "settings/passwordkeeper.h"
#include "settings/settingsstore.h"
#include "shell/databaselist.h"
#include "shell/trayicon.h"
#include "shell/turkish.h"

namespace morvane {

namespace {

const QString kKlasorSec = QStringLiteral("Klasör seç...");
constexpr int kSifreUzunlugu = 128;
const QColor kKoyuKirmizi(0x80, 0x00, 0x00);  // the reason's and the missing drive's colour

// Design sizes are in twips; the screen's logical resolution turns them into pixels.
int twips(int t) {
    const QScreen* s = QGuiApplication::primaryScreen();
    const double dpi = s ? s->logicalDotsPerInchY() : 96.0;
    return int(t * dpi / 1440.0 + 0.5);
}

QLabel* label(const QString& name, const QString& text, QWidget* parent) {
    auto* l = new QLabel(text, parent);
    l->setObjectName(name);
    return l;
}

// A field at least as wide as the kind of value it holds (`sample`; as dots
// for a password), in the font it is drawn with: a narrow column under a
// large font would otherwise cut the value it shows.
class FittedBox : public QLineEdit {
public:
    FittedBox(const QString& text, const QString& sample, QWidget* parent)
        : QLineEdit(text, parent), sample_(sample) {}
    QSize minimumSizeHint() const override {
        QSize s = QLineEdit::minimumSizeHint();
        const QFontMetrics fm = fontMetrics();
        const QString shown =
            echoMode() == QLineEdit::Password
                ? QString(sample_.size(),
                          QChar(style()->styleHint(QStyle::SH_LineEdit_PasswordCharacter, nullptr, this)))
                : sample_;
        // What the field puts around its text: QLineEdit's own hint is 17 'x' wide inside.
        const int around = QLineEdit::sizeHint().width() - 17 * fm.horizontalAdvance(QLatin1Char('x'));
        s.setWidth(std::max(s.width(), fm.horizontalAdvance(shown) + around + 2));
        return s;
    }
    QSize sizeHint() const override { return QLineEdit::sizeHint().expandedTo(minimumSizeHint()); }

private:
    QString sample_;
};

QLineEdit* centredBox(const QString& name, const QString& text, QWidget* parent,
                      const QString& sample = QString()) {
    auto* e = new FittedBox(text, sample, parent);
    e->setObjectName(name);
    e->setAlignment(Qt::AlignCenter);
    return e;
}

QTreeWidget* reportView(const QString& name, const QStringList& columns, QWidget* parent) {
    auto* v = new QTreeWidget(parent);
    v->setObjectName(name);
    v->setHeaderLabels(columns);
    v->setRootIsDecorated(false);
    v->setUniformRowHeights(true);
    v->setAllColumnsShowFocus(true);
    v->setSelectionMode(QAbstractItemView::SingleSelection);
    v->setSelectionBehavior(QAbstractItemView::SelectRows);
    return v;
}

// A label whose text stays whole (the run reads the target folder's, the log
// takes the status line's) while a long one is drawn with its middle elided
// instead of widening the window: the target folder, whose dated end shows,
// and the status line, whose stage may name a long file.
class ElidedLabel : public QLabel {
public:
    using QLabel::QLabel;
    QSize minimumSizeHint() const override { return {40, QLabel::minimumSizeHint().height()}; }
    QSize sizeHint() const override { return {120, QLabel::sizeHint().height()}; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        drawFrame(&p);
        const int margin = frameShape() == QFrame::NoFrame ? 0 : 2;
        const QRect r = contentsRect().adjusted(margin, 0, -margin, 0);
        style()->drawItemText(&p, r, int(alignment()), palette(), isEnabled(),
                              fontMetrics().elidedText(text(), Qt::ElideMiddle, r.width()),
                              foregroundRole());
    }
};

// lblHataNedeni: its two lines keep their place whether or not there is a
// reason, so that a failure moves no control under the user's pointer. A
// longer reason ends in "…"; it is whole in the tooltip and the detail log.
class ReasonLine : public QLabel {
public:
    static constexpr int kLines = 2;
    explicit ReasonLine(QWidget* parent) : QLabel(parent) { fitHeight(); }
    QSize minimumSizeHint() const override { return {40, height()}; }
    QSize sizeHint() const override { return {120, height()}; }

protected:
    void changeEvent(QEvent* e) override {
        QLabel::changeEvent(e);
        if (e->type() == QEvent::FontChange) fitHeight();
    }
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        const QRect r = contentsRect();
        const QFontMetrics fm = fontMetrics();
        const QString all = text();
        QTextLayout layout(all, font());
        QTextOption wrap;
        wrap.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);  // a long path breaks too
        layout.setTextOption(wrap);
        layout.beginLayout();
        int y = r.top();
        for (int i = 0; i < kLines; ++i) {
            QTextLine line = layout.createLine();
            if (!line.isValid()) break;
            line.setLineWidth(r.width());
            QString shown = all.mid(line.textStart(), line.textLength());
            if (i == kLines - 1 && line.textStart() + line.textLength() < all.size())
                shown = fm.elidedText(all.mid(line.textStart()), Qt::ElideRight, r.width());
            p.drawText(QPoint(r.left(), y + fm.ascent()), shown);
            y += fm.lineSpacing();
        }
        layout.endLayout();
    }

private:
    void fitHeight() {
        setFixedHeight(kLines * fontMetrics().lineSpacing() + contentsMargins().top() +
                       contentsMargins().bottom());
    }
};

}  // namespace

FrmAnaform::FrmAnaform(QWidget* parent)
    : QMainWindow(parent), password_(new PasswordKeeper(this)), busy_(nullptr) {
    setObjectName(QStringLiteral("frmAnaform"));
    setWindowTitle(QStringLiteral("MORVANE YEDEKLEME ÜNİTESİ 1.0"));
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint |
                   Qt::MSWindowsFixedSizeDialogHint);
    setWindowIcon(QIcon(QStringLiteral(":/morvane/icons/morvane.png")));
    // Every control, pop-up and dialog of the window follows: the calendar's
    // month and day names are Turkish on any desktop.
    setLocale(turkishLocale());
    buildControls();
    buildMenus();
    buildStatusBar();
    databases_ = new DatabaseList(c_.lstTablo, this);
    tray_ = new TrayIcon(c_.mnuDosya, this);
    busy_ = BusyAnimation(c_.GifOynatici);
    wireControls();
    followPalette();
    applyLayout(true);
    // Logging off or shutting down ends the program the same way as the exit button.
    onSystemTermination(this, [this] { cmdProgramdanCikClick(); });
}

FrmAnaform::~FrmAnaform() = default;

void FrmAnaform::buildControls() {
    auto* central = new QWidget(this);
    auto* outer = new QVBoxLayout(central);
    outer->setContentsMargins(twips(120), 0, twips(120), twips(60));
    outer->setSpacing(0);

    // ---- the database section -------------------------------------------------
    c_.frmCerceve = new QGroupBox(central);
    c_.frmCerceve->setObjectName(QStringLiteral("frmCerceve"));
    auto* grid = new QGridLayout(c_.frmCerceve);
    grid->setContentsMargins(6, 6, 6, 6);
    grid->setHorizontalSpacing(8);
    grid->setVerticalSpacing(3);

    c_.lstTablo = reportView(QStringLiteral("lstTablo"), {QStringLiteral("DATABASE"), QStringLiteral("BOYUTU")},
                             c_.frmCerceve);
    // The name takes the room; the size column is as wide as its widest value.
    c_.lstTablo->header()->setStretchLastSection(false);
    c_.lstTablo->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    c_.lstTablo->header()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    c_.lstTablo->setMinimumWidth(twips(3300));
    c_.chkTumDatabaseler = new QCheckBox(QStringLiteral("Tüm kullanıcı database'leri"), c_.frmCerceve);
    c_.chkTumDatabaseler->setObjectName(QStringLiteral("chkTumDatabaseler"));
    c_.chkTumDatabaseler->setToolTip(QStringLiteral(
        "Sunucudaki bütün database'ler (master, model, msdb ve tempdb dışında) her yedeklemede "
        "sunucudan yeniden okunarak yedeklenir; sonradan açılan bir database de."));
    c_.cmdTabloTazele = new QPushButton(QStringLiteral("Mevcut Tabloları Göster"), c_.frmCerceve);
    c_.cmdTabloTazele->setObjectName(QStringLiteral("cmdTabloTazele"));

    for (int i = 0; i < 12; ++i) c_.lblEtiket[i] = nullptr;
    QLabel* status = new ElidedLabel(c_.frmCerceve);
    status->setObjectName(QStringLiteral("lblEtiket(0)"));
    status->setAlignment(Qt::AlignCenter);
    status->setFrameShape(QFrame::Box);
    status->setMinimumHeight(twips(330));
    status->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    status->setStyleSheet(QStringLiteral("QLabel{background:#2F337B;color:white;font-weight:bold;"
                                         "border:1px solid black;}"));
    c_.lblEtiket[0] = status;

    c_.lblEtiket[1] = label(QStringLiteral("lblEtiket(1)"), QStringLiteral("Hedef Sürücü :"), c_.frmCerceve);
    QFont bold = c_.lblEtiket[1]->font();
    bold.setBold(true);
    c_.lblEtiket[1]->setFont(bold);

    c_.Drive1 = new QComboBox(c_.frmCerceve);
    c_.Drive1->setObjectName(QStringLiteral("Drive1"));
    c_.Drive1->setMinimumWidth(twips(1695));

    auto* dt = new QDateEdit(c_.frmCerceve);
    dt->setObjectName(QStringLiteral("dtTarih"));
    dt->setCalendarPopup(true);
    dt->setDisplayFormat(QStringLiteral("dd.MM.yyyy"));
    c_.dtTarih = dt;

    QFont arial(QStringLiteral("Arial"));
    arial.setPointSize(9);
    c_.lblEtiket[8] = new ElidedLabel(c_.frmCerceve);
    c_.lblEtiket[8]->setObjectName(QStringLiteral("lblEtiket(8)"));
    c_.lblEtiket[8]->setFont(arial);
    c_.cmdHedefDizin = new QToolButton(c_.frmCerceve);
    c_.cmdHedefDizin->setObjectName(QStringLiteral("cmdHedefDizin"));
    c_.cmdHedefDizin->setIcon(style()->standardIcon(QStyle::SP_DirOpenIcon));
    c_.cmdHedefDizin->setToolTip(QStringLiteral("Hedef Klasörü Aç"));

    c_.cmdGeriYukle = new QPushButton(QStringLiteral("<  Dosyadan Geri Yükle (Restore)"), c_.frmCerceve);
    c_.cmdGeriYukle->setObjectName(QStringLiteral("cmdGeriYukle"));

    c_.sldSecenek = new QSlider(Qt::Horizontal, c_.frmCerceve);
    c_.sldSecenek->setObjectName(QStringLiteral("sldSecenek"));
    c_.sldSecenek->setRange(0, 5);
    c_.sldSecenek->setPageStep(1);
    c_.sldSecenek->setTickPosition(QSlider::TicksBelow);
    c_.sldSecenek->setTickInterval(1);
    c_.sldSecenek->setValue(ayarkey::BackupPeriyodu.defaultValue.toInt());

    QFont arialBold = arial;
    arialBold.setBold(true);
    c_.lblEtiket[2] = label(QStringLiteral("lblEtiket(2)"), periodCaption(c_.sldSecenek->value()), c_.frmCerceve);
    c_.lblEtiket[2]->setFont(arialBold);

    c_.lblEtiket[7] = label(QStringLiteral("lblEtiket(7)"), QStringLiteral("YEDEKLEME SAATİ"), c_.frmCerceve);
    c_.txtYedeklemeSaati = centredBox(QStringLiteral("txtYedeklemeSaati"), ayarkey::YedeklemeSaati.defaultValue,
                                      c_.frmCerceve, QStringLiteral("00:00"));
    c_.lblEtiket[4] = label(QStringLiteral("lblEtiket(4)"), QStringLiteral("SERVER ADI"), c_.frmCerceve);
    c_.txtServer = centredBox(QStringLiteral("txtServer"), ayarkey::ServerAdi.defaultValue, c_.frmCerceve,
                              QStringLiteral("127.0.0.1,1433"));
    c_.lblEtiket[5] = label(QStringLiteral("lblEtiket(5)"), QStringLiteral("KULLANICI"), c_.frmCerceve);
    c_.txtKullanici = centredBox(QStringLiteral("txtKullanici"), ayarkey::KullaniciAdi.defaultValue, c_.frmCerceve);
    c_.lblEtiket[6] = label(QStringLiteral("lblEtiket(6)"), QStringLiteral("ŞİFRE"), c_.frmCerceve);
    // Room for a password of sixteen characters.
    c_.txtSifre = centredBox(QStringLiteral("txtSifre"), QString(), c_.frmCerceve, QString(16, QLatin1Char('x')));
    c_.txtSifre->setEchoMode(QLineEdit::Password);
    // As long as SQL Server lets a login's password be: a shorter box cut it without a word.
    c_.txtSifre->setMaxLength(kSifreUzunlugu);

    c_.retentionLabel = label(QStringLiteral("retentionLabel"), QStringLiteral("SAKLAMA (GÜN)"), c_.frmCerceve);
    c_.retentionDays = new QSpinBox(c_.frmCerceve);
    c_.retentionDays->setObjectName(QStringLiteral("retentionDays"));
    c_.retentionDays->setRange(0, 3650);
    c_.retentionDays->setValue(ayarkey::SaklamaSuresi.defaultValue.toInt());
    c_.retentionDays->setSpecialValueText(QStringLiteral("Hepsi"));
    c_.retentionDays->setAlignment(Qt::AlignCenter);
    c_.retentionDays->setToolTip(QStringLiteral(
        "Bu kadar günden eski yedek klasörleri, yedekleme başarıyla bittikten sonra silinir. "
        "Her database'in doğrulanmış son yedeği hiçbir zaman silinmez. 0: hepsi saklanır."));

    // The scheduler's tick is the automation core's; the control names its timer.
    core_ = new AutomationCore(AutomationCore::Role::Window, [this] { return profile(); }, this);
    c_.timOtoYedek = core_->timer();
    c_.timOtoYedek->setObjectName(QStringLiteral("timOtoYedek"));

    // Column 0: the database list; column 1: target and restore; column 2: schedule and login.
    grid->addWidget(c_.lstTablo, 0, 0, 6, 1);
    grid->addWidget(c_.chkTumDatabaseler, 6, 0);
    grid->addWidget(c_.cmdTabloTazele, 7, 0);
    grid->addWidget(status, 0, 1, 1, 2);
    auto* driveRow = new QHBoxLayout;
    driveRow->addWidget(c_.lblEtiket[1]);
    driveRow->addWidget(c_.Drive1, 1);
    grid->addLayout(driveRow, 1, 1);
    grid->addWidget(c_.dtTarih, 2, 1);
    auto* targetRow = new QHBoxLayout;
    targetRow->addWidget(c_.lblEtiket[8], 1);
    targetRow->addWidget(c_.cmdHedefDizin);
    grid->addLayout(targetRow, 3, 1);
    grid->addWidget(c_.cmdGeriYukle, 4, 1);
    auto* sched = new QGridLayout;
    sched->setVerticalSpacing(2);
    // A caption stands clear of its field, whatever the font.
    sched->setHorizontalSpacing(twips(120));
    sched->addWidget(c_.sldSecenek, 0, 0, 1, 2);
    sched->addWidget(c_.lblEtiket[2], 1, 0, 1, 2);
    sched->addWidget(c_.lblEtiket[7], 2, 0);
    sched->addWidget(c_.txtYedeklemeSaati, 2, 1);
    sched->addWidget(c_.retentionLabel, 3, 0);
    sched->addWidget(c_.retentionDays, 3, 1);
    sched->addWidget(c_.lblEtiket[4], 4, 0);
    sched->addWidget(c_.txtServer, 4, 1);
    sched->addWidget(c_.lblEtiket[5], 5, 0);
    sched->addWidget(c_.txtKullanici, 5, 1);
    sched->addWidget(c_.lblEtiket[6], 6, 0);
    sched->addWidget(c_.txtSifre, 6, 1);
    sched->setRowStretch(7, 1);
    grid->addLayout(sched, 1, 2, 7, 1);
    // Height the database list asks for beyond the controls beside it goes
    // under them, not between them.
    grid->setRowStretch(5, 1);
    grid->setColumnStretch(0, 3);
    grid->setColumnStretch(1, 3);
    grid->setColumnStretch(2, 3);

    // ---- the files panel --------------------------------------------------------
    c_.picFrame = new QWidget(central);
    c_.picFrame->setObjectName(QStringLiteral("picFrame"));
    auto* pv = new QVBoxLayout(c_.picFrame);
    pv->setContentsMargins(twips(120), 4, twips(120), 0);
    pv->setSpacing(4);
    c_.Etiket2 = new QFrame(c_.picFrame);
    c_.Etiket2->setObjectName(QStringLiteral("Etiket(2)"));
    c_.Etiket2->setFrameShape(QFrame::HLine);
    c_.Etiket2->setFrameShadow(QFrame::Sunken);
    pv->addWidget(c_.Etiket2);

    auto* head = new QHBoxLayout;
    c_.lblEtiket[9] = label(QStringLiteral("lblEtiket(9)"), QStringLiteral("Dışarıdan Dosya Yedeklemesi :"), c_.picFrame);
    c_.lblEtiket[9]->setFont(bold);
    c_.chkFrame = new QCheckBox(QStringLiteral("Yukarıdaki Database ile Birlikte Yedekle"), c_.picFrame);
    c_.chkFrame->setObjectName(QStringLiteral("chkFrame"));
    c_.chkFrame->setChecked(ayarkey::Databaselemi.defaultValue == QLatin1String("1"));
    head->addWidget(c_.lblEtiket[9]);
    head->addStretch(1);
    head->addWidget(c_.chkFrame);
    pv->addLayout(head);

    auto* filesRow = new QHBoxLayout;
    c_.lstDosya = reportView(QStringLiteral("lstDosya"),
                             {QStringLiteral("DOSYA ADI"), QStringLiteral("DOSYA YOLU"), QStringLiteral("BOYUTU")},
                             c_.picFrame);
    c_.lstDosya->header()->resizeSection(0, twips(1800));
    c_.lstDosya->header()->resizeSection(1, twips(3900));
    filesRow->addWidget(c_.lstDosya, 1);
    auto* side = new QGridLayout;
    QFont webdings(QStringLiteral("Webdings"));
    webdings.setPointSize(14);
    c_.lblEtiket[10] = label(QStringLiteral("lblEtiket(10)"), QStringLiteral("►"), c_.picFrame);
    c_.lblEtiket[11] = label(QStringLiteral("lblEtiket(11)"), QStringLiteral("►"), c_.picFrame);
    c_.cmdDosyaEkle = new QPushButton(QStringLiteral("+ Dosya Ekle"), c_.picFrame);
    c_.cmdDosyaEkle->setObjectName(QStringLiteral("cmdDosyaEkle"));
    c_.cmdKaldir = new QPushButton(QStringLiteral("- Dosya Kaldır"), c_.picFrame);
    c_.cmdKaldir->setObjectName(QStringLiteral("cmdKaldir"));
    for (QPushButton* b : {c_.cmdDosyaEkle, c_.cmdKaldir}) {
        b->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
        b->setMinimumWidth(twips(1500));
    }
    side->addWidget(c_.lblEtiket[10], 0, 0);
    side->addWidget(c_.cmdDosyaEkle, 0, 1);
    side->addWidget(c_.lblEtiket[11], 1, 0);
    side->addWidget(c_.cmdKaldir, 1, 1);
    filesRow->addLayout(side);
    pv->addLayout(filesRow, 1);

    runReason_ = new ReasonLine(c_.picFrame);
    runReason_->setObjectName(QStringLiteral("lblHataNedeni"));
    pv->addWidget(runReason_);

    auto* buttons = new QHBoxLayout;
    c_.cmdLogDosyasi = new QPushButton(QStringLiteral("LOG Günlük Dosyası"), c_.picFrame);
    c_.cmdLogDosyasi->setObjectName(QStringLiteral("cmdLogDosyasi"));
    c_.cmdYedekleme = new QPushButton(QStringLiteral("&YEDEKLEME İŞLEMİNİ BAŞLAT (BACKUP)"), c_.picFrame);
    c_.cmdYedekleme->setObjectName(QStringLiteral("cmdYedekleme"));
    c_.cmdYedekleme->setFont(bold);
    c_.cmdDurdur = new QPushButton(QStringLiteral("&DURDUR"), c_.picFrame);
    c_.cmdDurdur->setObjectName(QStringLiteral("cmdDurdur"));
    c_.cmdDurdur->setToolTip(QStringLiteral("Süren yedeklemeyi durdurur; yarım kalan dosyalar silinir."));
    // Always in its place, so nothing moves under a double click on the start button.
    c_.cmdDurdur->setEnabled(false);
    c_.cmdKapat = new QPushButton(QStringLiteral("&MİNİMİZE ET"), c_.picFrame);
    c_.cmdKapat->setObjectName(QStringLiteral("cmdKapat"));
    c_.cmdProgramdanCik = new QPushButton(QStringLiteral("&PROGRAMDAN ÇIK"), c_.picFrame);
    c_.cmdProgramdanCik->setObjectName(QStringLiteral("cmdProgramdanCik"));
    buttons->addWidget(c_.cmdLogDosyasi);
    buttons->addWidget(c_.cmdYedekleme, 1);
    buttons->addWidget(c_.cmdDurdur);
    buttons->addWidget(c_.cmdKapat);
    buttons->addWidget(c_.cmdProgramdanCik);
    pv->addLayout(buttons);

    outer->addWidget(c_.frmCerceve, 1);
    outer->addWidget(c_.picFrame);
    setCentralWidget(central);

    // The busy animation floats over the database section, as a picture over the frame.
    c_.GifOynatici = new BusyPicture(central);
    c_.GifOynatici->setObjectName(QStringLiteral("GifOynatici"));
    c_.GifOynatici->setFixedSize(twips(495), twips(495));
    c_.GifOynatici->setScaledContents(true);
    c_.GifOynatici->move(twips(2760), twips(1800));
    c_.GifOynatici->hide();

}

void FrmAnaform::wireControls() {
    // The controls to their commands.
    connect(c_.cmdTabloTazele, &QPushButton::clicked, this, &FrmAnaform::cmdTabloTazeleClick);
    connect(c_.cmdGeriYukle, &QPushButton::clicked, this, &FrmAnaform::cmdGeriYukleClick);
    connect(c_.cmdHedefDizin, &QToolButton::clicked, this, &FrmAnaform::cmdHedefDizinClick);
    connect(c_.cmdDosyaEkle, &QPushButton::clicked, this, &FrmAnaform::cmdDosyaEkleClick);
    connect(c_.cmdKaldir, &QPushButton::clicked, this, &FrmAnaform::cmdKaldirClick);
    connect(c_.cmdLogDosyasi, &QPushButton::clicked, this, &FrmAnaform::cmdLogDosyasiClick);
    connect(c_.cmdYedekleme, &QPushButton::clicked, this, &FrmAnaform::cmdYedeklemeClick);
    connect(c_.cmdDurdur, &QPushButton::clicked, this, &FrmAnaform::cmdDurdurClick);
    connect(c_.cmdKapat, &QPushButton::clicked, this, &FrmAnaform::cmdKapatClick);
    connect(c_.cmdProgramdanCik, &QPushButton::clicked, this, &FrmAnaform::cmdProgramdanCikClick);
    connect(c_.sldSecenek, &QSlider::valueChanged, this, &FrmAnaform::sldSecenekClick);
    connect(c_.chkFrame, &QCheckBox::toggled, this, &FrmAnaform::chkFrameClick);
    connect(c_.Drive1, &QComboBox::currentIndexChanged, this, &FrmAnaform::drive1Change);
    // The label follows the picker, so the server and the compressor always use the same folder.
    connect(c_.dtTarih, &QDateTimeEdit::dateChanged, this, &FrmAnaform::drive1Change);
    wireCore();
    connect(c_.txtYedeklemeSaati, &QLineEdit::editingFinished, this,
            &FrmAnaform::txtYedeklemeSaatiEdited);
    // Every choice is saved as it is made (the time once it has been checked).
    connect(c_.sldSecenek, &QSlider::valueChanged, this, &FrmAnaform::profileEdited);
    connect(c_.chkFrame, &QCheckBox::toggled, this, &FrmAnaform::profileEdited);
    connect(c_.Drive1, &QComboBox::currentIndexChanged, this, &FrmAnaform::profileEdited);
    connect(c_.retentionDays, &QSpinBox::valueChanged, this, &FrmAnaform::profileEdited);
    connect(c_.txtServer, &QLineEdit::editingFinished, this, &FrmAnaform::profileEdited);
    connect(c_.txtKullanici, &QLineEdit::editingFinished, this, &FrmAnaform::profileEdited);
    connect(databases_, &DatabaseList::chosenChanged, this, &FrmAnaform::profileEdited);
    connect(databases_, &DatabaseList::refused, this, &FrmAnaform::showReason);
    connect(c_.chkTumDatabaseler, &QCheckBox::toggled, this, [this](bool on) {
        databases_->setAllDatabases(on);
        profileEdited();
    });
    connect(c_.txtYedeklemeSaati, &QLineEdit::textChanged, this, [this](const QString& t) {
        if (const auto ok = normalizeTime(t)) lastGoodTime_ = *ok;
    });
    // The small objects to the window.
    connect(password_, &PasswordKeeper::arrived, this, [this](const QString& p) {
        // What the user typed meanwhile wins over the stored value.
        if (!c_.txtSifre->isModified()) c_.txtSifre->setText(p);
    });
    connect(password_, &PasswordKeeper::keptInFile, this, [this](const QString& message) {
        logDetail(message);
        notify(message);
    });
    connect(password_, &PasswordKeeper::problem, this, [this](const QString& reason) {
        logDetail(reason);
        showReason(reason);
    });
    connect(databases_, &DatabaseList::finished, this, &FrmAnaform::databaseListDone);
    connect(tray_, &TrayIcon::clicked, this, &FrmAnaform::fromTray);
}

void FrmAnaform::buildStatusBar() {
    auto* bar = new QStatusBar(this);
    bar->setObjectName(QStringLiteral("Status"));
    bar->setSizeGripEnabled(false);
    setStatusBar(bar);
    const int widths[5] = {6500, 1100, 700, 700, 600};
    // Panel 1 holds the progress bar over its right part.
    auto* first = new QWidget(bar);
    auto* fl = new QHBoxLayout(first);
    fl->setContentsMargins(0, 0, 0, 0);
    fl->setSpacing(2);
    for (int i = 0; i < 5; ++i) {
        auto* p = new QLabel(bar);
        p->setObjectName(QStringLiteral("Status.Panel(%1)").arg(i + 1));
        p->setFrameShape(QFrame::StyledPanel);
        p->setFrameShadow(QFrame::Sunken);
        p->setMinimumWidth(twips(widths[i]) - (i == 0 ? twips(3300) : 0));
        if (i > 0) p->setAlignment(Qt::AlignCenter);
        c_.statusPanel[i] = p;
    }
    c_.statusPanel[0]->setText(QStringLiteral("En Son Yedekleme : "));
    c_.Progress = new QProgressBar(first);
    c_.Progress->setObjectName(QStringLiteral("Progress"));
    c_.Progress->setRange(0, 100);
    c_.Progress->setValue(0);
    // The percentage shows while a run lasts, the Turkish way ("%45").
    c_.Progress->setTextVisible(false);
    c_.Progress->setFormat(QStringLiteral("%%p"));
    c_.Progress->setAlignment(Qt::AlignCenter);
    c_.Progress->setFixedWidth(twips(3255));
    c_.Progress->setMaximumHeight(twips(255));
    fl->addWidget(c_.statusPanel[0], 1);
    fl->addWidget(c_.Progress);
    bar->addWidget(first, 1);
    for (int i = 1; i < 5; ++i) bar->addPermanentWidget(c_.statusPanel[i]);
    c_.statusPanel[3]->setText(QStringLiteral("CAPS"));
    c_.statusPanel[4]->setText(QStringLiteral("NUM"));

    clockTimer_ = new QTimer(this);
    clockTimer_->setObjectName(QStringLiteral("statusClock"));
    clockTimer_->setInterval(500);
    connect(clockTimer_, &QTimer::timeout, this, &FrmAnaform::refreshClockPanels);
    refreshClockPanels();
}

void FrmAnaform::followVisibility() {
    const bool seen = isVisible() && !(windowState() & Qt::WindowMinimized);
    if (seen == clockTimer_->isActive()) return;
    // Seen: the news the icon kept has reached the user.
    if (seen) tray_->setWarning(QString());
    if (seen) {
        // Right at once, not half a second later.
        refreshClockPanels();
        clockTimer_->start();
    } else {
        clockTimer_->stop();
    }
}

void FrmAnaform::showEvent(QShowEvent* e) {
    QMainWindow::showEvent(e);
    followVisibility();
}

void FrmAnaform::hideEvent(QHideEvent* e) {
    QMainWindow::hideEvent(e);
    followVisibility();
}

void FrmAnaform::refreshClockPanels() {
    const QDateTime t = morvane::now();
    c_.statusPanel[1]->setText(t.toString(QStringLiteral("dd.MM.yyyy")));
    c_.statusPanel[2]->setText(t.toString(QStringLiteral("HH:mm")));
    const LockKeys k = lockKeyState();
    c_.statusPanel[3]->setEnabled(k.capsLock);
    c_.statusPanel[4]->setEnabled(k.numLock);
}

bool FrmAnaform::load() {
    // 2-3: the date picker and the target folder.
    drives_ = availableDrives();
    {
        const QSignalBlocker block(c_.Drive1);
        for (const Drive& d : drives_) c_.Drive1->addItem(d.text);
        // The last entry opens a folder dialog: a folder the server's account
        // can reach (one the administrator made for backups) can be the target.
        c_.Drive1->addItem(kKlasorSec);
        const Drive def = defaultDrive();
        const int at = c_.Drive1->findText(def.text);
        c_.Drive1->setCurrentIndex(at >= 0 ? at : 0);
    }
    {
        const QSignalBlocker block(c_.dtTarih);
        c_.dtTarih->setDateTime(morvane::now());
    }
    drive1Change();

    // 4: the activity log; the program does not run without it.
    const QString logPath = programFolder() + ActivityLog::fileName();
    if (!log_.open(logPath)) {
        QMessageBox::critical(this, QStringLiteral("HATA"),
                              QStringLiteral("Günlük dosyası açılamadı:\n%1\n\n%2\n\nProgram kapanacak.")
                                  .arg(QDir::toNativeSeparators(logPath), log_.errorString()));
        return false;
    }

    // A run that died with the program (a crash, a power cut) is told now:
    // the gap in the backups must be visible.
    core_->setActivityLog(logPath);
    if (const auto why = BackupJob::reportUnfinishedRun(&log_)) {
        setDurum(BackupJob::textUnfinished());
        showReason(*why);
        core_->runDied(*why);
    }

    // 5: settings (and the extra-file list, the drive, the slider, the switch).
    AyarlariOku();
    // 6 and 9: the database list, once the credential store has handed over the
    // password; the stored row is reselected when the list arrives.
    password_->whenReady([this] {
        if (c_.chkFrame->isChecked() && !exiting_) cmdTabloTazeleClick();
    });

    c_.timOtoYedek->start();
    loaded_ = true;
    if (!c_.chkFrame->isChecked()) applyLayout(false);
    followRemoteTarget();
    // A copy to an SFTP server whose key nobody has checked yet would fail
    // at every run: ask now, while someone is here.
    checkRemoteHostKey(false);
    return true;
}

void FrmAnaform::setDurum(const QString& text) {
    c_.lblEtiket[0]->setText(text);
    // While a run lasts the tray icon's tip says what the status line does.
    if (job_) refreshTrayTip();
    emit durumChanged(text);
}

QString FrmAnaform::durum() const { return c_.lblEtiket[0]->text(); }

void FrmAnaform::LogDosyasinaGirisYap(LogKod kod) {
    QString why;
    if (!writeLogEntry(log_, kod, durum(), &why)) showReason(why);
}

QString FrmAnaform::hedefKlasor() const { return c_.lblEtiket[8]->text(); }

void FrmAnaform::drive1Change() {
    int i = c_.Drive1->currentIndex();
    if (i == drives_.size() && loaded_) {
        i = chooseFolder();
        const QSignalBlocker block(c_.Drive1);
        c_.Drive1->setCurrentIndex(i);
    }
    const Drive d = (i >= 0 && i < drives_.size()) ? drives_[i] : defaultDrive();
    if (i >= 0 && i < drives_.size()) lastDrive_ = i;
    yedekKoku_ = backupRoot(d);
    c_.lblEtiket[8]->setText(datedFolder(yedekKoku_, c_.dtTarih->date()));
    c_.lblEtiket[8]->setToolTip(QDir::toNativeSeparators(c_.lblEtiket[8]->text()));
    // The closed box shows only the start of a long path: the whole of it is its tooltip.
    QString tip = d.text;
    if (!d.present) tip += QStringLiteral("\nProgram açıldığında bu hedef yoktu.");
    c_.Drive1->setToolTip(tip);
}

int FrmAnaform::addDrive(const Drive& d) {
    // Before the "choose a folder" entry, which stays last.
    drives_.push_back(d);
    const int at = int(drives_.size()) - 1;
    const QSignalBlocker block(c_.Drive1);
    c_.Drive1->insertItem(at, d.text);
    if (!d.present) {
        c_.Drive1->setItemData(at, readableColour(kKoyuKirmizi, c_.Drive1->palette().color(QPalette::Base)),
                               Qt::ForegroundRole);
        c_.Drive1->setItemData(at, QStringLiteral("Program açıldığında bu hedef yoktu."),
                               Qt::ToolTipRole);
    }
    return at;
}

int FrmAnaform::chooseFolder() {
    const QString folder =
        klasorSec ? klasorSec()
                  : QFileDialog::getExistingDirectory(this, QStringLiteral("Yedeklerin Yazılacağı Klasör"));
    if (folder.isEmpty()) return lastDrive_;  // cancelled: the choice before stays
    const Drive d = folderDrive(folder);
    const int at = c_.Drive1->findText(d.text, Qt::MatchExactly);
    return at >= 0 && at < drives_.size() ? at : addDrive(d);
}

void FrmAnaform::setSonYedekleme(const QDateTime& t) {
    sonYedekleme_ = t;
    c_.statusPanel[0]->setText(QStringLiteral("En Son Yedekleme : ") +
                               (t.isValid() ? generalDateTime(t) : QStringLiteral("00:00:00")));
}

void FrmAnaform::sldSecenekClick() {
    const QString caption = periodCaption(c_.sldSecenek->value());
    if (!caption.isNull()) c_.lblEtiket[2]->setText(caption);
}

void FrmAnaform::chkFrameClick() { applyLayout(c_.chkFrame->isChecked()); }

void FrmAnaform::applyLayout(bool databaseOn) {
    c_.frmCerceve->setVisible(databaseOn);
    c_.Etiket2->setVisible(databaseOn);
    // Outer heights of the two layouts (title bar, menu bar and borders included).
    const int outerHeight = twips(databaseOn ? 7000 : 4300);
    const int decoration = frameGeometry().height() - geometry().height();
    const int designWidth = twips(9705);
    centralWidget()->layout()->activate();
    const QSize hint = sizeHint();
    const int h = std::max(outerHeight - std::max(decoration, 0), databaseOn ? hint.height() : minimumSizeHint().height());
    // The full layout keeps the size it first had, so switching back and forth never drifts.
    QSize size(std::max(designWidth, hint.width()), h);
    if (databaseOn) {
        if (fullSize_.isValid()) size = fullSize_;
        fullSize_ = size;
    }
    setFixedSize(size);
}

void FrmAnaform::fromTray() {
    setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    raise();
    activateWindow();
    Trayyoket();
}

void FrmAnaform::tell(const QString& text, bool failure) {
    // A notification needs the icon; without one the window is on the task
    // bar and the reason line says it.
    if (exiting_) return;
    QString line = text.simplified();
    if (line.size() > 240) line = line.left(240) + QStringLiteral(" …");
    if (bildirimGoster) {
        bildirimGoster(line, failure);
        return;
    }
    if (!trayIcon()->isVisible()) return;
    trayIcon()->showMessage(windowTitle(), line,
                            failure ? QSystemTrayIcon::Critical : QSystemTrayIcon::Information,
                            failure ? 30000 : 5000);
}

void FrmAnaform::notify(const QString& text) {
    if (exiting_) return;
    if (uyariGoster) {
        uyariGoster(text);
        return;
    }
    auto* box = new QMessageBox(QMessageBox::Warning, windowTitle(), text, QMessageBox::Ok, this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setModal(false);
    box->show();
}

void FrmAnaform::cmdProgramdanCikClick() {
    // One exit sequence, whoever starts it: the button, the menu, closing the
    // window or the session ending.
    if (exiting_) return;
    exiting_ = true;
    core_->stop();
    AyarlariKaydet();
    Trayyoket();
    setDurum(QStringLiteral("PROGRAM SONLANDIRILDI"));
    LogDosyasinaGirisYap(LogKod::ProgramSonlandi);
    for (QWidget* w : {frmLog_.data(), frmAbout_.data(), frmTemas_.data()})
        if (w) w->close();
    // Cancel whatever runs; the workers clean up after themselves.
    delete std::exchange(job_, nullptr);
    databases_->cancel();
    // The process ends right after this: the password must have reached the store.
    password_->waitForWrites(5000);
    hide();
    QCoreApplication::quit();
}

void FrmAnaform::closeEvent(QCloseEvent* e) {
    cmdProgramdanCikClick();
    e->accept();
}

void FrmAnaform::followPalette() {
    // The original's colours where they read, lighter ones of the same hue
    // where the palette is dark; the status line keeps its own colours.
    const QColor window = palette().color(QPalette::Window);
    auto paint = [](QWidget* w, const QColor& c) {
        QPalette p = w->palette();
        p.setColor(QPalette::WindowText, c);
        w->setPalette(p);
    };
    paint(runReason_, readableColour(kKoyuKirmizi, window));
    paint(c_.lblEtiket[10], readableColour(QColor(0x00, 0x00, 0x80), window));
    paint(c_.lblEtiket[11], readableColour(kKoyuKirmizi, window));
    const QColor base = c_.Drive1->palette().color(QPalette::Base);
    for (int i = 0; i < drives_.size(); ++i)
        if (!drives_[i].present)
            c_.Drive1->setItemData(i, readableColour(kKoyuKirmizi, base), Qt::ForegroundRole);
}

void FrmAnaform::keyPressEvent(QKeyEvent* e) {
    // Esc sends the window to the tray once nothing else wanted it: an open
    // drop-down, calendar or menu takes its Esc first and closes, and the
    // window stays where the user was working. A shortcut would see the key
    // before the pop-up does.
    if (e->key() == Qt::Key_Escape) {
        e->accept();
        cmdKapatClick();
        return;
    }
    QMainWindow::keyPressEvent(e);
}

void FrmAnaform::changeEvent(QEvent* e) {
    QMainWindow::changeEvent(e);
    if (e->type() == QEvent::PaletteChange) followPalette();
    if (e->type() == QEvent::WindowStateChange) followVisibility();
    if (e->type() == QEvent::ActivationChange && isActiveWindow() && forwardWait_ &&
        forwardWait_->isActive()) {
        forwardWait_->stop();
        emit cameForward();
    }
    if (e->type() == QEvent::WindowStateChange && loaded_ && (windowState() & Qt::WindowMinimized))
        QTimer::singleShot(0, this, &FrmAnaform::cmdKapatClick);
}

}  // namespace morvane
