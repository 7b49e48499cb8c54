/*
 * Paints each device row of a list view as a card and turns clicks and tooltips on it into
 * signals. Each entry point reads the row through readCard, whose role numbers rolesFor looks up
 * by name once per model, then builds a DeviceCardLayout from the item rectangle; paint and
 * toolTipAt share that layout and the shownParts and chipsFor decisions, so hit-testing matches
 * what is drawn. Image, resource and tinted pixmaps share one keyed cache. Left clicks flip
 * selection through the model, guarded against quick repeats per USN; right clicks open a menu
 * whose choice is mapped to a request signal.
 */
#include "deviceitemdelegate.h"

#include "devicerules.h"
#include "videointerfaces.h"

#include <QAbstractItemView>
#include <QDateTime>
#include <QFile>
#include <QHelpEvent>
#include <QImageReader>
#include <QJsonDocument>
#include <QLinearGradient>
#include <QLoggingCategory>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolTip>

#include <cmath>

// With an info-level default, the qCDebug messages for clicks appear only when logging rules
// enable this category's debug level.
Q_LOGGING_CATEGORY(lcDeviceDelegate, "orlim.devices.delegate", QtInfoMsg)

namespace {

const QColor kAccent(110, 200, 215);
const QColor kNameText(232, 240, 245);
const QColor kSecondText(138, 163, 182);
const QColor kThirdText(96, 120, 135);
const QColor kNoVideoText(110, 130, 150);
const QColor kPill(255, 190, 90);
const QColor kPillOutline(90, 50, 20, 200);
const QColor kPillText(30, 20, 12);
const QColor kDotOn(60, 200, 120);
const QColor kDotOff(200, 70, 70);
const QColor kChipFill(26, 42, 54);
const QColor kChipBorder(48, 76, 94);

// Part of every pixmap cache key, so the same image at another physical size is cached separately;
// 32 by 24 gives "32x24".
QString sizeKey(const QSize &s)
{
    return QStringLiteral("%1x%2").arg(s.width()).arg(s.height());
}

// Chip text is 85% of the base point size, never under 6 points: 9 points gives 7.65, 6 points
// gives 5.1 raised to 6. A font sized in pixels reports -1 and also ends at 6. Used for both
// measuring and painting chips, so widths and text agree.
QFont chipFont(const QFont &base)
{
    QFont f = base;
    f.setPointSizeF(qMax(6.0, base.pointSizeF() * 0.85));
    return f;
}

// A null icon when the resource is absent, so painting can fall back to drawn shapes.
QIcon loadIcon(const QString &path)
{
    return QFile::exists(path) ? QIcon(path) : QIcon();
}

// Icon side of a chip, and the cap on a label's measured width; longer labels are elided when
// painted.
constexpr int ChipIcon = 16;
constexpr int ChipLabelMax = 110;

} // namespace

// Each icon is null when its resource is absent; linkStatusIcon returns these, and paint draws a
// dot instead when the chosen one is null.
DeviceItemDelegate::DeviceItemDelegate(QObject *parent)
    : QStyledItemDelegate(parent)
    , m_rtspIcon(loadIcon(QStringLiteral(":/icones/ressources/rtspVid.png")))
    , m_httpIcon(loadIcon(QStringLiteral(":/icones/ressources/httpVid.png")))
    , m_warningIcon(loadIcon(QStringLiteral(":/new_icons/Ressources/new_icons/warning.png")))
    , m_closeIcon(loadIcon(QStringLiteral(":/new_icons/Ressources/new_icons/close.png")))
    , m_connectedIcon(loadIcon(QStringLiteral(":/icones/ressources/gimbalConnected.png")))
    , m_disconnectedIcon(loadIcon(QStringLiteral(":/icones/ressources/gimbalDisconnected.png")))
    , m_busyIcon(loadIcon(QStringLiteral(":/icones/ressources/gimbalBusy.png")))
    , m_noComIcon(loadIcon(QStringLiteral(":/new_icons/Ressources/new_icons/noCom.png")))
{
}

// Role numbers are resolved by name from roleNames and cached against the model pointer, so the
// lookup runs again only for a different model. A name the model lacks stays -1, which readCard
// turns into an invalid QVariant and editorEvent treats as no selection role.
const DeviceItemDelegate::Roles &DeviceItemDelegate::rolesFor(const QAbstractItemModel *model) const
{
    if (model && m_rolesModel == model)
        return m_roles;
    m_rolesModel = model;
    m_roles = Roles();
    if (!model)
        return m_roles;
    const QHash<int, QByteArray> names = model->roleNames();
    // Linear search; the first role whose name matches is taken.
    auto find = [&names](const char *name) {
        for (auto it = names.constBegin(); it != names.constEnd(); ++it)
            if (it.value() == name)
                return it.key();
        return -1;
    };
    m_roles.usn = find("usn");
    m_roles.name = find("name");
    m_roles.ip = find("ip");
    m_roles.selected = find("selected");
    m_roles.isConnected = find("isConnected");
    m_roles.videoInterfaces = find("videoInterfaces");
    m_roles.json = find("json");
    m_roles.product = find("product");
    m_roles.image = find("image");
    m_roles.modelString = find("modelString");
    m_roles.conInterface = find("ConInterface");
    m_roles.udpBindOk = find("udpBindOk");
    m_roles.udpBindError = find("udpBindError");
    m_roles.updateStatus = find("updateStatus");
    m_roles.deviceVersion = find("deviceVersion");
    m_roles.latestVersion = find("latestVersion");
    m_roles.updateDescription = find("updateDescription");
    m_roles.officialVersion = find("officialVersion");
    m_roles.linkHealth = find("linkHealth");
    return m_roles;
}

// Copies every field the card needs out of the model in one pass, so paint, clicks and tooltips
// all work from the same values.
DeviceItemDelegate::Card DeviceItemDelegate::readCard(const QModelIndex &index) const
{
    Card c;
    const Roles &r = rolesFor(index.model());
    auto get = [&index](int role) { return role < 0 ? QVariant() : index.data(role); };
    c.usn = get(r.usn).toString();
    c.name = get(r.name).toString();
    c.ip = get(r.ip).toString();
    c.product = get(r.product).toString();
    c.modelString = get(r.modelString).toString();
    c.udpBindError = get(r.udpBindError).toString();
    c.deviceVersion = get(r.deviceVersion).toString();
    c.latestVersion = get(r.latestVersion).toString();
    c.videos = get(r.videoInterfaces).toStringList();
    c.image = get(r.image);
    c.selected = get(r.selected).toBool();
    c.connected = get(r.isConnected).toBool();
    const QVariant bind = get(r.udpBindOk);
    // A model with no udpBindOk role or an invalid value counts as bound, so no bind warning
    // appears.
    c.bindOk = !bind.isValid() || bind.toBool();
    const QVariant link = get(r.conInterface);
    // -1 marks a missing link status: linkStatusIcon gives it the no-communication icon, the badge
    // tooltip calls it disconnected, and the close tooltip omits the live-link wording.
    c.linkStatus = link.isValid() ? link.toInt() : -1;
    c.updateStatus = get(r.updateStatus).toInt();
    const QVariant json = get(r.json);
    // The json role may hold a QJsonObject or JSON text; anything else, or text that does not
    // parse to an object, yields an empty object.
    c.json = json.typeId() == QMetaType::QJsonObject
        ? json.toJsonObject()
        : QJsonDocument::fromJson(json.toByteArray()).object();
    const QVariant health = get(r.linkHealth);
    // Health is accepted as a JSON object or a variant map; any other type leaves it empty, which
    // paint shows as a plain ring.
    if (health.typeId() == QMetaType::QJsonObject)
        c.health = health.toJsonObject();
    else if (health.typeId() == QMetaType::QVariantMap)
        c.health = QJsonObject::fromVariantMap(health.toMap());
    const QJsonValue same = c.json.value(QLatin1String("hostSameSubnet"));
    // Only an explicit false for hostSameSubnet marks another subnet; a missing or non-boolean
    // value counts as the same subnet.
    c.otherSubnet = same.isBool() && !same.toBool();
    return c;
}

// Decides which optional parts the card has, for both paint and regionAt. updateStatus 3 shows the
// update badge, measured with the bold font paint draws it in; the subnet warning needs a
// connected device on another subnet; the link badge follows selection.
DeviceCardLayout::Shown DeviceItemDelegate::shownParts(const Card &card,
                                                       const QStyleOptionViewItem &option) const
{
    DeviceCardLayout::Shown shown;
    shown.updateBadge = card.updateStatus == 3;
    if (shown.updateBadge) {
        QFont bold = option.font;
        bold.setBold(true);
        shown.updateBadgeTextWidth = QFontMetrics(bold).horizontalAdvance(tr("MAJ"));
    }
    shown.subnetWarning = card.connected && card.otherSubnet;
    shown.bindWarning = !card.bindOk;
    shown.linkBadge = card.selected;
    return shown;
}

// Chip width is 6 px padding, the icon, a 4 px gap, the capped label and 10 px: a 50 px label
// gives 6+16+4+50+10 = 86. layoutChips places them and asks the lambda for the width of a "+N"
// chip, its text plus 16.
QList<DeviceCardLayout::Chip> DeviceItemDelegate::chipsFor(const DeviceCardLayout &layout,
                                                           const Card &card, const QFont &base) const
{
    const QFontMetrics fm(chipFont(base));
    QList<int> widths;
    widths.reserve(card.videos.size());
    for (const QString &entry : card.videos) {
        const int text = qMin(ChipLabelMax, fm.horizontalAdvance(VideoInterfaces::labelOf(entry)));
        widths.append(6 + ChipIcon + 4 + text + 10);
    }
    return layout.layoutChips(widths, [&fm](int hidden) {
        return fm.horizontalAdvance(QStringLiteral("+%1").arg(hidden)) + 16;
    });
}

// The image role may hold a QIcon or a file path; anything else converts to an empty path and
// gives a null pixmap. Keys use the physical size, so a 64 by 64 slot at ratio 2 is keyed
// "128x128".
QPixmap DeviceItemDelegate::imagePixmap(const QVariant &image, const QSize &size, qreal dpr) const
{
    const QSize px = size * dpr;
    if (image.typeId() == QMetaType::QIcon) {
        const QIcon icon = qvariant_cast<QIcon>(image);
        if (icon.isNull())
            return {};
        // Icons are keyed by QIcon::cacheKey, since they have no path.
        const QString key = QStringLiteral("img:icon#%1:%2").arg(icon.cacheKey()).arg(sizeKey(px));
        auto it = m_pixmaps.constFind(key);
        if (it != m_pixmaps.constEnd())
            return *it;
        QPixmap pm = icon.pixmap(size, dpr);
        remember(key, pm);
        return pm;
    }
    const QString path = image.toString();
    if (path.isEmpty())
        return {};
    const QString key = QStringLiteral("img:%1:%2").arg(path, sizeKey(px));
    auto it = m_pixmaps.constFind(key);
    if (it != m_pixmaps.constEnd())
        return *it;
    QImage img;
    QImageReader reader(path);
    // A readable file is scaled to fit the physical size keeping its aspect ratio; the device
    // pixel ratio then makes it draw at the logical size.
    if (reader.read(&img) && !img.isNull())
        img = img.scaled(px, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    QPixmap pm = QPixmap::fromImage(img);
    pm.setDevicePixelRatio(dpr);
    remember(key, pm); // a missing image is remembered as a null pixmap
    return pm;
}

QPixmap DeviceItemDelegate::resourcePixmap(const QString &path, const QSize &size, qreal dpr) const
{
    const QSize px = size * dpr;
    const QString key = QStringLiteral("res:%1:%2").arg(path, sizeKey(px));
    auto it = m_pixmaps.constFind(key);
    if (it != m_pixmaps.constEnd())
        return *it;
    // A path that does not load gives a null pixmap, which is cached too, so paint falls back to
    // drawn shapes without retrying the load.
    QImage img(path);
    if (!img.isNull())
        img = img.scaled(px, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    QPixmap pm = QPixmap::fromImage(img);
    pm.setDevicePixelRatio(dpr);
    remember(key, pm);
    return pm;
}

QPixmap DeviceItemDelegate::tintedPixmap(const QString &path, const QSize &size, const QColor &color,
                                         qreal dpr) const
{
    // The key adds the ARGB colour, so each path, size and tint is cached apart from the untinted
    // base, which resourcePixmap caches under its own key.
    const QString key = QStringLiteral("resTint:%1:%2:%3").arg(path, sizeKey(size * dpr), color.name(QColor::HexArgb));
    auto it = m_pixmaps.constFind(key);
    if (it != m_pixmaps.constEnd())
        return *it;
    QPixmap pm = resourcePixmap(path, size, dpr);
    if (!pm.isNull()) {
        QPainter p(&pm);
        // SourceIn keeps the icon's alpha and replaces its colours with the fill, leaving a
        // single-colour silhouette.
        p.setCompositionMode(QPainter::CompositionMode_SourceIn);
        p.fillRect(QRect(QPoint(0, 0), pm.size()), color);
    }
    remember(key, pm);
    return pm;
}

void DeviceItemDelegate::remember(const QString &key, const QPixmap &pixmap) const
{
    // When the cache reaches MaxCachedPixmaps entries it is emptied whole before the insert, not
    // trimmed by one, so later paints rebuild what they need.
    if (m_pixmaps.size() >= MaxCachedPixmaps)
        m_pixmaps.clear();
    m_pixmaps.insert(key, pixmap);
}

// Status 3 gives the connected icon, 1 and 2 busy, 0 disconnected, and anything else, readCard's
// -1 included, no communication; the fallback dot colours in paint use the same grouping.
QIcon DeviceItemDelegate::linkStatusIcon(int status) const
{
    switch (status) {
    case 3: return m_connectedIcon;
    case 1:
    case 2: return m_busyIcon;
    case 0: return m_disconnectedIcon;
    default: return m_noComIcon;
    }
}

// Draws back to front: card body, image, close button, link badge, update badge, warnings,
// connection dot, three text lines and the video strip. The painter is saved first and restored
// last, so the fonts, pens and hints set here do not leak into other items.
void DeviceItemDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                               const QModelIndex &index) const
{
    if (!index.isValid())
        return;
    const Card c = readCard(index);
    const DeviceCardLayout L(option.rect);
    const DeviceCardLayout::Shown shown = shownParts(c, option);
    // The target's pixel ratio, 1.0 without a device, goes into every pixmap lookup so images are
    // built at physical resolution.
    const qreal dpr = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;

    painter->save();
    painter->setRenderHint(QPainter::Antialiasing, true);
    painter->setRenderHint(QPainter::SmoothPixmapTransform, true);

    // Card body.
    const QRectF card = QRectF(L.card()).adjusted(0.5, 0.5, -0.5, -0.5);
    // The top colour's green channel is 46 when selected, 40 when hovered, else 34, over a fixed
    // dark bottom; the half-pixel inset puts the 1 px border on pixel centres, and its alpha rises
    // from 160 to 210 when selected.
    QLinearGradient grad(card.topLeft(), card.bottomLeft());
    const bool hover = option.state & QStyle::State_MouseOver;
    grad.setColorAt(0, QColor(20, c.selected ? 46 : (hover ? 40 : 34), 42));
    grad.setColorAt(1, QColor(18, 28, 37));
    painter->setPen(QPen(QColor(48, 76, 94, c.selected ? 210 : 160), 1));
    painter->setBrush(grad);
    painter->drawRoundedRect(card, 12, 12);
    if (c.selected) {
        painter->setPen(QPen(kAccent, 2));
        painter->setBrush(Qt::NoBrush);
        // Selection adds a 2 px accent outline one pixel inside the border.
        painter->drawRoundedRect(card.adjusted(1, 1, -1, -1), 11, 11);
    }

    // Device image.
    const QPixmap img = imagePixmap(c.image, L.image().size(), dpr);
    if (!img.isNull()) {
        const QSize s = img.deviceIndependentSize().toSize();
        // The pixmap keeps its aspect ratio, so it is centred in the image slot by its
        // device-independent size rather than stretched.
        painter->drawPixmap(QRect(QPoint(0, 0), s).translated(L.image().center() - QRect(QPoint(0, 0), s).center()), img);
    } else {
        // With no image, a dashed rounded placeholder inset 8 px is drawn.
        painter->setPen(QPen(kChipBorder, 1, Qt::DashLine));
        painter->setBrush(Qt::NoBrush);
        painter->drawRoundedRect(QRectF(L.image()).adjusted(8, 8, -8, -8), 10, 10);
    }

    // Close button.
    const QPixmap close = resourcePixmap(QStringLiteral(":/new_icons/Ressources/new_icons/close.png"),
                                         QSize(16, 16), dpr);
    if (!close.isNull()) {
        painter->drawPixmap(L.closeButton().adjusted(4, 4, -4, -4), close);
    } else {
        painter->setPen(QPen(kSecondText, 1.6));
        const QRectF x = QRectF(L.closeButton()).adjusted(8, 8, -8, -8);
        painter->drawLine(x.topLeft(), x.bottomRight());
        painter->drawLine(x.topRight(), x.bottomLeft());
    }

    // Link status badge on selected rows.
    if (shown.linkBadge) {
        const QRect b = L.linkBadge();
        // The ring tells the link's quality when its figures are known.
        const QString state = c.health.value(QLatin1String("state")).toString();
        // No "state" in health gives a thin neutral ring; "good" is green, "lossy" amber, and any
        // other state red, each 2 px wide.
        if (state.isEmpty())
            painter->setPen(QPen(kChipBorder, 1));
        else
            painter->setPen(QPen(state == QLatin1String("good") ? kDotOn : state == QLatin1String("lossy") ? kPill : kDotOff, 2));
        painter->setBrush(QColor(12, 20, 28, 230));
        painter->drawEllipse(QRectF(b).adjusted(1, 1, -1, -1));
        const QIcon icon = linkStatusIcon(c.linkStatus);
        // The icon sits 5 px inside the circle; with no icon, a dot inset 9 px uses the same
        // status grouping as linkStatusIcon.
        if (!icon.isNull()) {
            icon.paint(painter, b.adjusted(5, 5, -5, -5));
        } else {
            painter->setPen(Qt::NoPen);
            painter->setBrush(c.linkStatus == 3 ? kDotOn : (c.linkStatus == 1 || c.linkStatus == 2) ? kPill : kDotOff);
            painter->drawEllipse(QRectF(b).adjusted(9, 9, -9, -9));
        }
    }

    // Update badge.
    if (shown.updateBadge) {
        QFont bold = option.font;
        bold.setBold(true);
        // The pill's width comes from the text width shownParts measured with the same bold font,
        // so "MAJ" fits inside it.
        const QRect pill = L.updateBadge(shown.updateBadgeTextWidth);
        painter->setPen(QPen(kPillOutline, 1));
        painter->setBrush(kPill);
        painter->drawRoundedRect(QRectF(pill).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
        painter->setFont(bold);
        painter->setPen(kPillText);
        painter->drawText(pill, Qt::AlignCenter, tr("MAJ"));
    }

    // Warnings.
    auto drawWarning = [&](const QRect &r) {
        const QPixmap pm = resourcePixmap(QStringLiteral(":/new_icons/Ressources/new_icons/warning.png"),
                                          r.size(), dpr);
        if (!pm.isNull()) {
            painter->drawPixmap(r, pm);
            return;
        }
        // When the warning resource is absent: an amber triangle with a "!" moved 3 px down toward
        // the wider base.
        QPainterPath tri;
        tri.moveTo(r.center().x(), r.top());
        tri.lineTo(r.right(), r.bottom());
        tri.lineTo(r.left(), r.bottom());
        tri.closeSubpath();
        painter->setPen(Qt::NoPen);
        painter->setBrush(kPill);
        painter->drawPath(tri);
        painter->setPen(kPillText);
        painter->drawText(r.adjusted(0, 3, 0, 0), Qt::AlignCenter, QStringLiteral("!"));
    };
    if (shown.subnetWarning)
        drawWarning(L.subnetWarning());
    if (shown.bindWarning)
        drawWarning(L.bindWarning());

    // Connection dot.
    painter->setPen(Qt::NoPen);
    painter->setBrush(c.connected ? kDotOn : kDotOff);
    painter->drawEllipse(L.connectionDot());

    // Text lines.
    QFont nameFont = option.font;
    nameFont.setBold(true);
    painter->setFont(nameFont);
    painter->setPen(kNameText);
    // An empty name shows a placeholder; each text line is elided to the width DeviceCardLayout
    // gives it.
    const QString name = c.name.isEmpty() ? tr("<Sans nom>") : c.name;
    const QRect l0 = L.textLine(0);
    painter->drawText(l0, Qt::AlignLeft | Qt::AlignVCenter,
                      QFontMetrics(nameFont).elidedText(name, Qt::ElideRight, l0.width()));

    // Empty parts are skipped before joining with a middle dot, so one missing value leaves no
    // stray separator.
    QStringList second;
    if (!c.product.isEmpty())
        second << c.product;
    if (!c.modelString.isEmpty())
        second << c.modelString;
    painter->setFont(option.font);
    painter->setPen(kSecondText);
    const QRect l1 = L.textLine(1);
    painter->drawText(l1, Qt::AlignLeft | Qt::AlignVCenter,
                      option.fontMetrics.elidedText(second.join(QStringLiteral(" · ")), Qt::ElideRight, l1.width()));

    QFont mono = option.font;
    mono.setFamily(QStringLiteral("Consolas"));
    // The monospace hint lets font matching pick another fixed-width face where Consolas is not
    // installed.
    mono.setStyleHint(QFont::Monospace);
    painter->setFont(mono);
    painter->setPen(kThirdText);
    const QRect l2 = L.textLine(2);
    painter->drawText(l2, Qt::AlignLeft | Qt::AlignVCenter,
                      QFontMetrics(mono).elidedText(c.ip, Qt::ElideRight, l2.width()));

    // Video strip.
    const QFont small = chipFont(option.font);
    painter->setFont(small);
    // An empty stream list shows a "No video" label in place of chips.
    if (c.videos.isEmpty()) {
        painter->setPen(kNoVideoText);
        painter->drawText(L.videoStrip(), Qt::AlignLeft | Qt::AlignVCenter, tr("No video"));
    } else {
        const QFontMetrics fm(small);
        // Chips come from chipsFor with the same layout and font toolTipAt uses, so the chip under
        // the pointer is the one painted there.
        for (const DeviceCardLayout::Chip &chip : chipsFor(L, c, option.font)) {
            painter->setPen(QPen(kChipBorder, 1));
            painter->setBrush(kChipFill);
            painter->drawRoundedRect(QRectF(chip.rect).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
            painter->setPen(kSecondText);
            // A negative index marks the overflow chip, which shows only "+N" with the hidden
            // count.
            if (chip.index < 0) {
                painter->drawText(chip.rect, Qt::AlignCenter, QStringLiteral("+%1").arg(chip.hiddenCount));
                continue;
            }
            const QString entry = c.videos.at(chip.index);
            const QRect iconRect(chip.rect.left() + 6, chip.rect.center().y() - ChipIcon / 2 + 1,
                                 ChipIcon, ChipIcon);
            // The icon path is built from the entry's protocol, so "rtsp" gives rtspVid.png,
            // tinted with the accent colour; a protocol with no such resource gives a null pixmap
            // and a drawn dot.
            const QPixmap icon = tintedPixmap(
                QStringLiteral(":/icones/ressources/%1Vid.png").arg(VideoInterfaces::protocolOf(entry)),
                iconRect.size(), kAccent, dpr);
            if (!icon.isNull()) {
                painter->drawPixmap(iconRect, icon);
            } else {
                painter->setPen(Qt::NoPen);
                painter->setBrush(kAccent);
                painter->drawEllipse(QRectF(iconRect).adjusted(4, 4, -4, -4));
                painter->setPen(kSecondText);
            }
            // Chip widths leave two pixels of slack so a label that fits is never elided.
            const QRect textRect(iconRect.right() + 5, chip.rect.top(),
                                 chip.rect.right() - 6 - iconRect.right() - 4, chip.rect.height());
            painter->drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter,
                              fm.elidedText(VideoInterfaces::labelOf(entry), Qt::ElideRight, textRect.width()));
        }
    }

    painter->restore();
}

// A valid size from the model's SizeHintRole wins; otherwise every card gets the fixed
// DeviceCardLayout item size.
QSize DeviceItemDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const QVariant hint = index.data(Qt::SizeHintRole);
    if (hint.canConvert<QSize>() && hint.toSize().isValid())
        return hint.toSize();
    return QSize(DeviceCardLayout::ItemWidth, DeviceCardLayout::ItemHeight);
}

// No editor is created, so rows are never edited in place; all interaction goes through
// editorEvent.
QWidget *DeviceItemDelegate::createEditor(QWidget *, const QStyleOptionViewItem &, const QModelIndex &) const
{
    return nullptr;
}

// Left and right presses are accepted without acting, and all work happens on release. A left
// release on the close button requests deletion; on a connected card on another subnet any other
// left click requests network configuration instead; otherwise selection is flipped through the
// model.
bool DeviceItemDelegate::editorEvent(QEvent *event, QAbstractItemModel *model,
                                     const QStyleOptionViewItem &option, const QModelIndex &index)
{
    if (event->type() != QEvent::MouseButtonPress && event->type() != QEvent::MouseButtonRelease)
        return QStyledItemDelegate::editorEvent(event, model, option, index);
    if (!index.isValid() || !model)
        return false;
    auto *mouse = static_cast<QMouseEvent *>(event);
    if (event->type() == QEvent::MouseButtonPress)
        return mouse->button() == Qt::LeftButton || mouse->button() == Qt::RightButton;

    const Card c = readCard(index);
    const QPoint pos = mouse->position().toPoint();
    if (mouse->button() == Qt::LeftButton) {
        if (!option.rect.contains(pos))
            return false;
        const DeviceCardLayout L(option.rect);
        if (L.closeButton().contains(pos)) {
            emit requestDelete(c.usn);
            return true;
        }
        if (c.connected && c.otherSubnet) {
            emit requestIpConfig(c.usn);
            return true;
        }
        // A release for the same USN less than DoubleClickGuardMs after the last one is swallowed,
        // so a double click flips selection once. A negative difference from a clock moved back is
        // not a repeat. The time is stored even for a swallowed click, so a rapid series keeps
        // being ignored until a pause.
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        const auto last = m_lastClickMs.constFind(c.usn);
        const bool bounce = last != m_lastClickMs.constEnd() && now - *last >= 0
            && now - *last < DoubleClickGuardMs;
        m_lastClickMs.insert(c.usn, now);
        if (bounce) {
            qCDebug(lcDeviceDelegate) << "second click ignored for" << c.usn;
            return true;
        }
        qCDebug(lcDeviceDelegate) << "toggle" << c.usn << "to" << !c.selected;
        // The selection role is looked up for the model passed in; without one the click is
        // accepted and nothing changes.
        const int selectedRole = rolesFor(model).selected;
        if (selectedRole >= 0)
            model->setData(index, !c.selected, selectedRole);
        return true;
    }
    if (mouse->button() == Qt::RightButton) {
        // exec runs its own event loop, during which this delegate may be destroyed; the QPointer
        // catches that so actOn is not called on a deleted object. The choice is read before
        // deleting the menu because the action belongs to it.
        QMenu *menu = buildMenu(c, const_cast<QWidget *>(option.widget));
        QPointer<DeviceItemDelegate> self(this);
        const QAction *chosen = menu->exec(mouse->globalPosition().toPoint());
        const QString choice = chosen ? chosen->data().toString() : QString();
        delete menu;
        if (!self)
            return true;
        actOn(choice, c);
        return true;
    }
    return false;
}

// Each action carries a fixed choice string in its data for actOn to match; the caller deletes the
// menu. "Update" appears only for updateStatus 3, naming the latest version when known, and
// "Network Join" is disabled when DeviceRules finds the device reachable on the same subnet.
QMenu *DeviceItemDelegate::buildMenu(const Card &card, QWidget *parent) const
{
    auto *menu = new QMenu(parent);
    menu->setObjectName(QStringLiteral("deviceContextMenu"));
    auto add = [](QMenu *m, const QString &text, const char *choice) {
        QAction *a = m->addAction(text);
        a->setData(QString::fromLatin1(choice));
        return a;
    };
    add(menu, card.selected ? tr("Unselect") : tr("Select"), "select");
    if (card.updateStatus == 3)
        add(menu, card.latestVersion.isEmpty() ? tr("Update") : tr("Update to %1").arg(card.latestVersion), "update");
    add(menu, tr("Information"), "information");
    QMenu *settings = menu->addMenu(tr("Settings"));
    add(settings, tr("Configuration"), "config");
    add(settings, tr("Add camera"), "camera");
    add(settings, tr("Network Join"), "join")->setEnabled(!DeviceRules::reachableOnSameSubnet(card.json));
    menu->addSeparator();
    add(menu, tr("Delete"), "delete");
    add(menu, tr("Restart"), "restart");
    return menu;
}

// Maps a choice string to its signal; the empty string of a dismissed menu, or any unknown string,
// emits nothing. "select" sends the inverse of the selection read when the menu opened.
void DeviceItemDelegate::actOn(const QString &choice, const Card &card)
{
    const QString &usn = card.usn;
    if (choice == QLatin1String("select"))
        emit toggledSelect(usn, !card.selected);
    else if (choice == QLatin1String("update"))
        emit requestUpdate(usn);
    else if (choice == QLatin1String("information"))
        emit requestInformation(usn);
    else if (choice == QLatin1String("config"))
        emit requestConfig(usn);
    else if (choice == QLatin1String("camera"))
        emit requestAddCamera(usn);
    else if (choice == QLatin1String("join"))
        emit requestIpConfig(usn);
    else if (choice == QLatin1String("delete"))
        emit requestDelete(usn);
    else if (choice == QLatin1String("restart"))
        emit requestRestart(usn);
}

// Uses the same layout, shown parts and chips as paint to find the region under pos. The close
// button is tested first; its text mentions the live link only when the card is selected and has a
// link status.
QString DeviceItemDelegate::toolTipAt(const QStyleOptionViewItem &option, const QModelIndex &index,
                                      const QPoint &pos) const
{
    if (!index.isValid())
        return {};
    const Card c = readCard(index);
    const DeviceCardLayout L(option.rect);
    if (L.closeButton().contains(pos))
        return c.selected && c.linkStatus >= 0
            ? tr("Remove this device from the list and close its live link (you will be asked first)")
            : tr("Remove this device from the list");
    const DeviceCardLayout::Shown shown = shownParts(c, option);
    const QList<DeviceCardLayout::Chip> chips = chipsFor(L, c, option.font);
    int chip = -1;
    switch (L.regionAt(pos, shown, chips, &chip)) {
    case DeviceCardLayout::ImageRegion:
        return tr("USN: %1").arg(c.usn);
    case DeviceCardLayout::UpdateBadgeRegion: {
        QString text = c.latestVersion.isEmpty() ? tr("Mise a jour disponible")
                                                 : tr("Mise a jour disponible : %1").arg(c.latestVersion);
        if (!c.deviceVersion.isEmpty())
            text += tr("\nActuel : %1").arg(c.deviceVersion);
        return text;
    }
    case DeviceCardLayout::SubnetWarningRegion:
        return tr("Reseau: sous-reseau different");
    case DeviceCardLayout::BindWarningRegion:
        return c.udpBindError.isEmpty() ? tr("DeviceLinker: echec bind UDP") : c.udpBindError;
    case DeviceCardLayout::ChipRegion: {
        // regionAt fills chip with the chip's position in the list; that chip's index names the
        // stream, and a negative index marks the overflow chip.
        const int entry = chips.at(chip).index;
        if (entry < 0) {
            // The "+N" chip stands for the last N streams: name them, one per line.
            QStringList hidden;
            const int count = int(c.videos.size());
            // With 5 streams and a hidden count of 2, entries 3 and 4 are listed; qMax keeps the
            // start at 0 if the count exceeds the list.
            for (int i = qMax(0, count - chips.at(chip).hiddenCount); i < count; ++i)
                hidden << tr("%1: %2").arg(VideoInterfaces::labelOf(c.videos.at(i)),
                                          VideoInterfaces::urlOf(c.videos.at(i)));
            return hidden.join(QLatin1Char('\n'));
        }
        const QString v = c.videos.at(entry);
        return QStringLiteral("%1\n%2").arg(VideoInterfaces::labelOf(v), VideoInterfaces::urlOf(v));
    }
    case DeviceCardLayout::LinkBadgeRegion:
        // Health figures replace the plain status text only when health is known and the status is
        // above 0.
        if (!c.health.isEmpty() && c.linkStatus > 0)
            return linkHealthText(c.health);
        if (c.linkStatus == 3)
            return tr("DeviceLinker: connecté");
        if (c.linkStatus == 1 || c.linkStatus == 2)
            return tr("DeviceLinker: connexion en cours");
        return tr("DeviceLinker: déconnecté");
    default:
        return {};
    }
}

QString DeviceItemDelegate::linkHealthText(const QJsonObject &health)
{
    // French decimals: one digit after a comma.
    const auto decimal = [](double v) { return QString::number(v, 'f', 1).replace(QLatin1Char('.'), QLatin1Char(',')); };
    const double rate = qMax(0.0, health.value(QLatin1String("frameRate")).toDouble());
    const double rounded = std::round(rate);
    const QString rateText = rate >= 10 || qAbs(rate - rounded) < 0.05 ? QString::number(qint64(rounded)) : decimal(rate);
    const qint64 crc = qint64(health.value(QLatin1String("crcErrors")).toDouble());
    const double age = health.value(QLatin1String("lastFrameAgeMs")).toDouble(-1);
    const double rtt = health.value(QLatin1String("probeRttMs")).toDouble(-1);
    QStringList parts;
    parts << tr("%1 trames/s").arg(rateText);
    parts << (crc > 1 ? tr("%1 erreurs CRC") : tr("%1 erreur CRC")).arg(crc);
    parts << (age < 0 ? tr("aucune trame reçue") : tr("dernière trame il y a %1 s").arg(decimal(age / 1000.0)));
    if (rtt >= 0)
        parts << tr("aller-retour %1 ms").arg(qint64(rtt));
    return parts.join(QStringLiteral(" · "));
}

bool DeviceItemDelegate::helpEvent(QHelpEvent *event, QAbstractItemView *view,
                                   const QStyleOptionViewItem &option, const QModelIndex &index)
{
    // Only tooltip events with a view and a valid index are handled here; all others go to the
    // base class.
    if (!event || event->type() != QEvent::ToolTip || !view || !index.isValid())
        return QStyledItemDelegate::helpEvent(event, view, option, index);
    const QString text = toolTipAt(option, index, event->pos());
    // An empty text hides any tooltip still showing and returns true, so the base class does not
    // show the model's own tooltip role.
    if (text.isEmpty()) {
        QToolTip::hideText();
        return true;
    }
    // Passing the card's rectangle lets Qt hide the tooltip once the pointer leaves this card.
    QToolTip::showText(event->globalPos(), text, view->viewport(), option.rect);
    return true;
}
