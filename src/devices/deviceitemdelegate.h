#pragma once

#include "devicecardlayout.h"

#include <QHash>
#include <QIcon>
#include <QJsonObject>
#include <QPixmap>
#include <QPointer>
#include <QStyledItemDelegate>

class QAbstractItemModel;
class QMenu;

// Paints a device list row as a card and turns clicks on it into selection changes or
// requests. Reads the model only through role names, so any model with the same names works.
class DeviceItemDelegate : public QStyledItemDelegate
{
    Q_OBJECT
public:
    // The image cache is emptied when it grows past this many entries (icons replaced often).
    static constexpr int MaxCachedPixmaps = 512;
    // A second click on the same device within this many milliseconds is ignored.
    static constexpr qint64 DoubleClickGuardMs = 220;

    explicit DeviceItemDelegate(QObject *parent = nullptr);

    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    // Cards are never edited in place (a double click must not open a line editor).
    QWidget *createEditor(QWidget *parent, const QStyleOptionViewItem &option,
                          const QModelIndex &index) const override;
    bool editorEvent(QEvent *event, QAbstractItemModel *model, const QStyleOptionViewItem &option,
                     const QModelIndex &index) override;
    bool helpEvent(QHelpEvent *event, QAbstractItemView *view, const QStyleOptionViewItem &option,
                   const QModelIndex &index) override;

    // The tooltip for a point of the card painted in option.rect; empty over no region.
    QString toolTipAt(const QStyleOptionViewItem &option, const QModelIndex &index,
                      const QPoint &pos) const;

    // Scaled images kept between repaints.
    void clearPixmapCache() { m_pixmaps.clear(); }
    int pixmapCacheSize() const { return int(m_pixmaps.size()); }

Q_SIGNALS:
    void toggledSelect(QString usn, bool selected);
    void requestConfig(QString usn);
    void requestAddCamera(QString usn);
    void requestIpConfig(QString usn);
    void requestDelete(QString usn);
    void requestRestart(QString usn);
    void requestUpdate(QString usn);
    void requestInformation(QString usn);

private:
    struct Roles
    {
        int usn = -1, name = -1, ip = -1, selected = -1, isConnected = -1, videoInterfaces = -1,
            json = -1, product = -1, image = -1, modelString = -1, conInterface = -1,
            udpBindOk = -1, udpBindError = -1, updateStatus = -1, deviceVersion = -1,
            latestVersion = -1, updateDescription = -1, officialVersion = -1, linkHealth = -1;
    };
    // What one card shows, read once per paint or event.
    struct Card
    {
        QString usn, name, ip, product, modelString, udpBindError, deviceVersion, latestVersion;
        QStringList videos;
        QVariant image;
        QJsonObject json;
        QJsonObject health; // the link's figures; empty without link
        bool selected = false, connected = false, bindOk = true, otherSubnet = false;
        int linkStatus = -1; // -1: no link object
        int updateStatus = 0;
    };

    const Roles &rolesFor(const QAbstractItemModel *model) const;
    Card readCard(const QModelIndex &index) const;
    DeviceCardLayout::Shown shownParts(const Card &card, const QStyleOptionViewItem &option) const;
    QList<DeviceCardLayout::Chip> chipsFor(const DeviceCardLayout &layout, const Card &card,
                                           const QFont &base) const;
    QMenu *buildMenu(const Card &card, QWidget *parent) const;
    void actOn(const QString &choice, const Card &card);

    QPixmap imagePixmap(const QVariant &image, const QSize &size, qreal dpr) const;
    QPixmap resourcePixmap(const QString &path, const QSize &size, qreal dpr) const;
    QPixmap tintedPixmap(const QString &path, const QSize &size, const QColor &color, qreal dpr) const;
    QIcon linkStatusIcon(int status) const;
    // The link's figures in plain words, for the link badge's tool tip.
    static QString linkHealthText(const QJsonObject &health);
    void remember(const QString &key, const QPixmap &pixmap) const;

    mutable QPointer<const QAbstractItemModel> m_rolesModel;
    mutable Roles m_roles;

    QIcon m_rtspIcon, m_httpIcon, m_warningIcon, m_closeIcon, m_connectedIcon,
        m_disconnectedIcon, m_busyIcon, m_noComIcon;
    mutable QHash<QString, QPixmap> m_pixmaps;
    QHash<QString, qint64> m_lastClickMs;
};
