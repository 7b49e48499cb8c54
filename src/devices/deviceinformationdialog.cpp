/*
 * Builds a fixed-size styled dialog that shows a device's USN in a read-only monospace field, with
 * a Copy button that puts that same stored key on the clipboard and a Close button. An amber note
 * about another host stays hidden until setOtherHost gets a non-empty address and a non-zero
 * sighting count. Styling comes from one sheet on the dialog, matched by the object names given to
 * each widget.
 */
#include "deviceinformationdialog.h"

#include <QClipboard>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// The selectors match the object names set in the constructor, so renaming one drops its styling;
// the dialog is transparent and the rounded card draws the visible background.
const char kStyle[] =
    "QDialog#DeviceInformationDialog { background: transparent; }"
    "QFrame#infoCard { background: rgb(26, 42, 54); border: 1px solid #2A4456; border-radius: 16px; }"
    "QLabel { background: transparent; border: none; }"
    "QLabel#infoTitle { color: #6EC8D7; font-weight: bold; font-size: 16px; }"
    "QLabel#infoFieldLabel { color: #9BB2C2; }"
    "QPlainTextEdit#infoReadonly { background: rgb(10, 17, 24); color: #E8F0F5; border: 1px solid #2A4456;"
    "  border-radius: 10px; padding: 6px; }"
    "QPushButton#infoPrimary { background: #6EC8D7; color: #081018; border: 1px solid #6EC8D7;"
    "  border-radius: 10px; padding: 6px 18px; font-weight: bold; }"
    "QPushButton#infoGhost { background: transparent; color: #E8F0F5; border: 1px solid #2A4456;"
    "  border-radius: 10px; padding: 6px 18px; }"
    "QPushButton#infoGhost:hover { border-color: #6EC8D7; }";

} // namespace

DeviceInformationDialog::DeviceInformationDialog(const QString &usn, QWidget *parent)
    : QDialog(parent)
    , m_usn(usn)
{
    setObjectName(QStringLiteral("DeviceInformationDialog"));
    setWindowTitle(tr("Information"));
    setFixedSize(620, 410);
    setStyleSheet(QString::fromLatin1(kStyle));

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *card = new QFrame(this);
    card->setObjectName(QStringLiteral("infoCard"));
    outer->addWidget(card);

    auto *layout = new QVBoxLayout(card);
    layout->setContentsMargins(20, 16, 20, 16);
    layout->setSpacing(8);
    auto *title = new QLabel(tr("Information"), card);
    title->setObjectName(QStringLiteral("infoTitle"));
    layout->addWidget(title);
    auto *fieldLabel = new QLabel(tr("USN"), card);
    fieldLabel->setObjectName(QStringLiteral("infoFieldLabel"));
    layout->addWidget(fieldLabel);

    auto *field = new QPlainTextEdit(card);
    field->setObjectName(QStringLiteral("infoReadonly"));
    field->setReadOnly(true);
    // The field holds the same key that copyKey puts on the clipboard; being read-only, it still
    // allows selecting and copying by hand.
    field->setPlainText(usn);
    QFont mono = field->font();
    mono.setFamily(QStringLiteral("Consolas"));
    field->setFont(mono);
    layout->addWidget(field, 1);

    // Created empty and hidden, with its own amber sheet; only setOtherHost fills and shows it.
    m_otherHost = new QLabel(card);
    m_otherHost->setObjectName(QStringLiteral("infoOtherHost"));
    m_otherHost->setStyleSheet(QStringLiteral("color: #E8A33D;"));
    m_otherHost->setWordWrap(true);
    m_otherHost->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_otherHost->hide();
    layout->addWidget(m_otherHost);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto *copy = new QPushButton(tr("Copier"), card);
    copy->setObjectName(QStringLiteral("infoPrimary"));
    auto *close = new QPushButton(tr("Fermer"), card);
    close->setObjectName(QStringLiteral("infoGhost"));
    // Close does not become the default on focus, so Enter does not close the dialog through it.
    close->setAutoDefault(false);
    buttons->addWidget(copy);
    buttons->addWidget(close);
    layout->addLayout(buttons);

    connect(copy, &QPushButton::clicked, this, &DeviceInformationDialog::copyKey);
    connect(close, &QPushButton::clicked, this, &QDialog::close);
}

void DeviceInformationDialog::setOtherHost(const QString &address, quint64 sightings)
{
    // A zero count or an empty address clears earlier text and hides the label, so calling again
    // resets it.
    if (sightings == 0 || address.isEmpty()) {
        m_otherHost->clear();
        m_otherHost->hide();
        return;
    }
    // Example: address A with 3 sightings shows "A (3)" inside the translated sentence.
    m_otherHost->setText(tr("another host answers for this device: %1")
                             .arg(QStringLiteral("%1 (%2)").arg(address).arg(sightings)));
    m_otherHost->show();
}

void DeviceInformationDialog::copyKey()
{
    // With no clipboard available the click does nothing.
    if (QClipboard *clipboard = QGuiApplication::clipboard())
        clipboard->setText(m_usn);
}
