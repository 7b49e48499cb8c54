/*
 * Tests the device card delegate in a real QListView over a QStandardItemModel that carries the
 * device list's role names. init builds a new view, model and delegate for every test, and cleanup
 * deletes the view, which is the parent of the other two. Rows come from addDevice and are located
 * with cardPoint or with DeviceCardLayout, which maps an item rect to the card's regions. Mouse
 * clicks check selection and its double-click guard, runMenu drives the context menu from a timer
 * while the menu blocks, toolTipAt is queried region by region, and viewport grabs check painted
 * colours.
 */
#include "devicecardlayout.h"
#include "deviceitemdelegate.h"

#include <QApplication>
#include <QHelpEvent>
#include <QJsonDocument>
#include <QListView>
#include <QMenu>
#include <QPainter>
#include <QStandardItemModel>
#include <QToolTip>
#include <QtTest>

// A plain model with the device list's role names, so the delegate is tested on its own.
namespace R {
// Values run from 257, one past Qt::UserRole, in declaration order: usn is 257, name 258, ip 259
// and so on. makeModel pairs each value with its role name.
enum { usn = 257, name, ip, selected, isConnected, videoInterfaces, json, product, image, modelString,
       conInterface, udpBindOk, udpBindError, deviceVersion, latestVersion, updateStatus,
       updateDescription, officialVersion, linkHealth };
}

// With withUpdateRoles false, latestVersion, updateStatus and updateDescription get no role name.
// contextMenu uses such a model to check that no Update entry appears, even when the data is set.
static QStandardItemModel *makeModel(QObject *parent, bool withUpdateRoles = true)
{
    auto *m = new QStandardItemModel(parent);
    QHash<int, QByteArray> names{
        {R::usn, "usn"}, {R::name, "name"}, {R::ip, "ip"}, {R::selected, "selected"},
        {R::isConnected, "isConnected"}, {R::videoInterfaces, "videoInterfaces"}, {R::json, "json"},
        {R::product, "product"}, {R::image, "image"}, {R::modelString, "modelString"},
        {R::conInterface, "ConInterface"}, {R::udpBindOk, "udpBindOk"}, {R::udpBindError, "udpBindError"},
        {R::deviceVersion, "deviceVersion"}, {R::officialVersion, "officialVersion"}, {R::linkHealth, "linkHealth"}};
    if (withUpdateRoles) {
        names.insert(R::latestVersion, "latestVersion");
        names.insert(R::updateStatus, "updateStatus");
        names.insert(R::updateDescription, "updateDescription");
    }
    m->setItemRoleNames(names);
    return m;
}

// Appends one device row. The name is built from the usn ("abc" gives "Device abc"), and ip comes
// from the json's srcAddress or a default. The row starts unselected, with the json stored as
// compact bytes, UDP bind ok and update status 0.
static QStandardItem *addDevice(QStandardItemModel *m, const QString &usn, const QJsonObject &json = {},
                                bool connected = false)
{
    auto *item = new QStandardItem;
    item->setData(usn, R::usn);
    item->setData(QStringLiteral("Device %1").arg(usn), R::name);
    item->setData(json.value("srcAddress").toString("10.0.0.5"), R::ip);
    item->setData(false, R::selected);
    item->setData(connected, R::isConnected);
    item->setData(QJsonDocument(json).toJson(QJsonDocument::Compact), R::json);
    item->setData(true, R::udpBindOk);
    item->setData(0, R::updateStatus);
    // A fixed size hint gives every row the same card rect, which the layout-based click and
    // tooltip positions below rely on.
    item->setData(QSize(336, 112), Qt::SizeHintRole);
    m->appendRow(item);
    return item;
}

class TestDeviceItemDelegate : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void clickTogglesSelectionOnce();
    void closeButtonAndOtherSubnet();
    void contextMenu_data();
    void contextMenu();
    void menuEntriesEmitTheirRequests_data();
    void menuEntriesEmitTheirRequests();
    void toolTipsByRegion();
    void overflowChipNamesHiddenStreams();
    void renderCards();
    void linkHealthBadge_data();
    void linkHealthBadge();

private:
    // Returns a viewport point 200 px right of and 40 px below the row's top-left corner by
    // default. A left click there toggles selection in the tests below.
    QPoint cardPoint(int row, const QPoint &offset = QPoint(200, 40)) const
    {
        return m_view->visualRect(m_model->index(row, 0)).topLeft() + offset;
    }
    // Opens the context menu of a row; returns the entry texts and triggers the one named.
    QStringList runMenu(int row, const QString &choose, QStringList *disabled = nullptr);

    // The view is the parent of the model and the delegate, so deleting it in cleanup frees all
    // three. init recreates it for every test.
    QListView *m_view = nullptr;
    QStandardItemModel *m_model = nullptr;
    DeviceItemDelegate *m_delegate = nullptr;
};

void TestDeviceItemDelegate::init()
{
    m_view = new QListView;
    m_model = makeModel(m_view);
    m_delegate = new DeviceItemDelegate(m_view);
    m_view->setModel(m_model);
    m_view->setItemDelegate(m_delegate);
    m_view->resize(360, 400);
    m_view->show();
    // Waiting for the window to be exposed lets the synthesized mouse events below reach a mapped
    // window.
    QVERIFY(QTest::qWaitForWindowExposed(m_view));
}

void TestDeviceItemDelegate::cleanup()
{
    delete m_view;
    m_view = nullptr;
}

void TestDeviceItemDelegate::clickTogglesSelectionOnce()
{
    QStandardItem *item = addDevice(m_model, "abc");
    QWindow *win = m_view->windowHandle();
    // These clicks go to the window handle, whose coordinates are the view's, so the viewport
    // point from cardPoint is mapped into the view first.
    auto at = [this](int row) { return m_view->viewport()->mapTo(m_view, cardPoint(row)); };
    // Each pause is 30 ms longer than the delegate's guard, so every block below starts with the
    // card's guard expired.
    const int pause = DeviceItemDelegate::DoubleClickGuardMs + 30;

    // The first click selects the card, turning false into true.
    QTest::mouseClick(win, Qt::LeftButton, {}, at(0));
    QCOMPARE(item->data(R::selected).toBool(), true);

    // A real double click: press, release, press, double click, release. One toggle.
    QTest::qWait(pause);
    QTest::mouseDClick(win, Qt::LeftButton, {}, at(0));
    QCOMPARE(item->data(R::selected).toBool(), false);

    // Two whole clicks in quick succession: still one toggle.
    QTest::qWait(pause);
    QTest::mouseClick(win, Qt::LeftButton, {}, at(0));
    QTest::mouseClick(win, Qt::LeftButton, {}, at(0));
    QCOMPARE(item->data(R::selected).toBool(), true);

    // Past the guard window a click toggles again.
    QTest::qWait(pause);
    QTest::mouseClick(win, Qt::LeftButton, {}, at(0));
    QCOMPARE(item->data(R::selected).toBool(), false);

    // The guard is per device: another card right away still toggles.
    QStandardItem *other = addDevice(m_model, "def");
    // doItemsLayout lays out the new row now, so visualRect for row 1 is valid before it is
    // clicked.
    m_view->doItemsLayout();
    QTest::qWait(pause);
    QTest::mouseClick(win, Qt::LeftButton, {}, at(0));
    // The clicks on two different cards within one guard window both toggle: the first card goes
    // false to true, and so does the new one.
    QTest::mouseClick(win, Qt::LeftButton, {}, at(1));
    QCOMPARE(item->data(R::selected).toBool(), true);
    QCOMPARE(other->data(R::selected).toBool(), true);
}

void TestDeviceItemDelegate::closeButtonAndOtherSubnet()
{
    // This gives three cards: connected on the same subnet, connected on another subnet, and not
    // connected on another subnet.
    QStandardItem *local = addDevice(m_model, "near", QJsonObject{{"hostSameSubnet", true}}, true);
    QStandardItem *far = addDevice(m_model, "far", QJsonObject{{"hostSameSubnet", false}}, true);
    QStandardItem *silent = addDevice(m_model, "silent", QJsonObject{{"hostSameSubnet", false}}, false);
    QSignalSpy del(m_delegate, &DeviceItemDelegate::requestDelete);
    QSignalSpy join(m_delegate, &DeviceItemDelegate::requestIpConfig);
    QWidget *vp = m_view->viewport();

    // The layout built from row 0's rect gives the close button's position. Clicking it emits
    // requestDelete with the usn and leaves the card unselected.
    const DeviceCardLayout L(m_view->visualRect(m_model->index(0, 0)));
    QTest::mouseClick(vp, Qt::LeftButton, {}, L.closeButton().center());
    QCOMPARE(del.size(), 1);
    QCOMPARE(del.at(0).at(0).toString(), QString("near"));
    QCOMPARE(local->data(R::selected).toBool(), false);

    // A body click on a connected card on another subnet emits requestIpConfig with its usn
    // instead of toggling selection.
    QTest::mouseClick(vp, Qt::LeftButton, {}, cardPoint(1));
    QCOMPARE(join.size(), 1);
    QCOMPARE(join.at(0).at(0).toString(), QString("far"));
    QCOMPARE(far->data(R::selected).toBool(), false);

    // Only a connected device on another subnet is sent to the network join.
    QTest::mouseClick(vp, Qt::LeftButton, {}, cardPoint(2));
    // The count stays at 1, and the unconnected card takes the click as an ordinary toggle.
    QCOMPARE(join.size(), 1);
    QCOMPARE(silent->data(R::selected).toBool(), true);
}

QStringList TestDeviceItemDelegate::runMenu(int row, const QString &choose, QStringList *disabled)
{
    QStringList texts;
    // The right click below opens the menu with exec, so mouseClick does not return until the menu
    // closes. The single shot queued here fires inside that nested loop, reads the popup, fills
    // texts and picks an entry before runMenu returns.
    QTimer::singleShot(50, this, [&]() {
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        if (!menu)
            return;
        QAction *pick = nullptr;
        // Submenus are walked recursively. Their entries are listed where the submenu sits, and
        // separators are skipped, so texts is the flat order of entries a user can choose.
        std::function<void(QMenu *)> walk = [&](QMenu *m) {
            for (QAction *a : m->actions()) {
                if (a->menu()) {
                    walk(a->menu());
                    continue;
                }
                if (a->isSeparator())
                    continue;
                texts << a->text();
                if (!a->isEnabled() && disabled)
                    *disabled << a->text();
                // If two entries share the text, the later one in walk order is the one picked.
                if (a->text() == choose)
                    pick = a;
            }
        };
        walk(menu);
        if (pick) {
            // Make the chosen action the result of exec(), as a user's click would.
            menu->setActiveAction(pick);
            QTest::keyClick(menu, Qt::Key_Return);
            // If the menu is still visible after Return, the picked entry sits in a submenu.
            if (menu->isVisible()) {
                // Entries of the submenu: open it, then pick.
                QMenu *sub = nullptr;
                // Only a submenu one level down that directly holds the picked action is found.
                // Right opens it, and Return inside it triggers the action.
                for (QAction *a : menu->actions())
                    if (a->menu() && a->menu()->actions().contains(pick))
                        sub = a->menu();
                if (sub) {
                    menu->setActiveAction(sub->menuAction());
                    QTest::keyClick(menu, Qt::Key_Right);
                    sub->setActiveAction(pick);
                    QTest::keyClick(sub, Qt::Key_Return);
                }
            }
        }
        // Closing a menu that is still open ends exec, so the right click returns even when choose
        // matched no entry.
        if (menu->isVisible())
            menu->close();
    });
    QTest::mouseClick(m_view->viewport(), Qt::RightButton, {}, cardPoint(row));
    return texts;
}

void TestDeviceItemDelegate::contextMenu_data()
{
    QTest::addColumn<bool>("withUpdateRoles");
    QTest::addColumn<int>("updateStatus");
    QTest::addColumn<QString>("latest");
    QTest::addColumn<QString>("updateEntry"); // empty: no Update entry
    QTest::addColumn<bool>("sameSubnet");
    // Status 3 on a model with update roles adds an Update entry, named with latestVersion when
    // that is non-empty. Status 2, or a model without update roles, adds none.
    QTest::newRow("update available with version") << true << 3 << "2.5.0" << "Update to 2.5.0" << true;
    QTest::newRow("update available, no version") << true << 3 << "" << "Update" << true;
    QTest::newRow("up to date") << true << 2 << "2.5.0" << "" << true;
    QTest::newRow("model without updateStatus") << false << 3 << "2.5.0" << "" << true;
    // Connected with hostSameSubnet false and status 0: the menu still opens, with no Update entry
    // and with Network Join enabled.
    QTest::newRow("connected on another subnet still has a menu") << true << 0 << "" << "" << false;
}

void TestDeviceItemDelegate::contextMenu()
{
    QFETCH(bool, withUpdateRoles);
    QFETCH(int, updateStatus);
    QFETCH(QString, latest);
    QFETCH(QString, updateEntry);
    QFETCH(bool, sameSubnet);
    // The replacement model is also parented to the view, so the old and new models are both freed
    // in cleanup.
    if (!withUpdateRoles) {
        m_model = makeModel(m_view, false);
        m_view->setModel(m_model);
    }
    // On the PC's subnet with its own address there: Network Join is greyed out.
    QStandardItem *item = addDevice(m_model, "abc",
        QJsonObject{{"hostSameSubnet", sameSubnet}, {"interfaceAddress", "10.0.0.2"}, {"srcAddress", "10.0.0.5"}}, true);
    item->setData(updateStatus, R::updateStatus);
    item->setData(latest, R::latestVersion);

    QSignalSpy update(m_delegate, &DeviceItemDelegate::requestUpdate);
    QSignalSpy toggled(m_delegate, &DeviceItemDelegate::toggledSelect);
    QStringList disabled;
    // When there is no Update entry, Select is triggered instead, so every row checks exactly one
    // emitted signal.
    const QStringList texts = runMenu(0, updateEntry.isEmpty() ? QString("Select") : updateEntry, &disabled);

    QStringList expected{"Select"};
    if (!updateEntry.isEmpty())
        expected << updateEntry;
    expected << "Information" << "Configuration" << "Add camera" << "Network Join" << "Delete" << "Restart";
    // The entries must appear in exactly this order, with Update, when present, right after
    // Select.
    QCOMPARE(texts, expected);
    // Network Join is the only greyed entry, and only on rows with hostSameSubnet true.
    QCOMPARE(disabled, sameSubnet ? QStringList{"Network Join"} : QStringList());
    if (updateEntry.isEmpty()) {
        QCOMPARE(toggled.size(), 1);
        // The signal's second argument is true here because the row starts unselected.
        QCOMPARE(toggled.at(0).at(1).toBool(), true);
    } else {
        QCOMPARE(update.size(), 1);
        QCOMPARE(update.at(0).at(0).toString(), QString("abc"));
    }
    // A right click never changes the selection by itself.
    QCOMPARE(item->data(R::selected).toBool(), false);
}

void TestDeviceItemDelegate::menuEntriesEmitTheirRequests_data()
{
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QByteArray>("signal");
    // SIGNAL() gives the signature string that QSignalSpy accepts, so one test body covers each
    // menu entry and the request it emits.
    QTest::newRow("Information") << "Information" << QByteArray(SIGNAL(requestInformation(QString)));
    QTest::newRow("Configuration") << "Configuration" << QByteArray(SIGNAL(requestConfig(QString)));
    QTest::newRow("Add camera") << "Add camera" << QByteArray(SIGNAL(requestAddCamera(QString)));
    QTest::newRow("Network Join") << "Network Join" << QByteArray(SIGNAL(requestIpConfig(QString)));
    QTest::newRow("Delete") << "Delete" << QByteArray(SIGNAL(requestDelete(QString)));
    QTest::newRow("Restart") << "Restart" << QByteArray(SIGNAL(requestRestart(QString)));
}

void TestDeviceItemDelegate::menuEntriesEmitTheirRequests()
{
    QFETCH(QString, entry);
    QFETCH(QByteArray, signal);
    // With hostSameSubnet false, Network Join stays enabled. That matters because runMenu's Return
    // does not trigger a disabled entry.
    addDevice(m_model, "abc", QJsonObject{{"hostSameSubnet", false}}, false);
    QSignalSpy spy(m_delegate, signal.constData());
    runMenu(0, entry);
    QCOMPARE(spy.size(), 1);
    QCOMPARE(spy.at(0).at(0).toString(), QString("abc"));
}

void TestDeviceItemDelegate::toolTipsByRegion()
{
    QStandardItem *item = addDevice(m_model, "abc", QJsonObject{{"hostSameSubnet", false}}, true);
    item->setData(true, R::selected);
    item->setData(3, R::updateStatus);
    item->setData("2.5.0", R::latestVersion);
    item->setData("2.4.1", R::deviceVersion);
    item->setData(false, R::udpBindOk);
    item->setData(QStringList{"RTSP /video|rtsp://10.0.0.5:8554/video"}, R::videoInterfaces);
    // conInterface 3 gives the connected link text. The values 1 and 0 further down give the
    // connecting and disconnected texts.
    item->setData(3, R::conInterface);

    const QModelIndex idx = m_model->index(0, 0);
    QStyleOptionViewItem opt;
    opt.initFrom(m_view);
    opt.rect = m_view->visualRect(idx);
    const DeviceCardLayout L(opt.rect);
    QFont bold = opt.font;
    bold.setBold(true);
    // The update badge's width depends on the bold width of its label, so the test measures that
    // with the same bold font to find where the badge is.
    const QRect badge = L.updateBadge(QFontMetrics(bold).horizontalAdvance("MAJ"));

    QCOMPARE(m_delegate->toolTipAt(opt, idx, L.image().center()), QString("USN: abc"));
    QCOMPARE(m_delegate->toolTipAt(opt, idx, badge.center()),
             QString("Mise a jour disponible : 2.5.0\nActuel : 2.4.1"));
    QCOMPARE(m_delegate->toolTipAt(opt, idx, L.subnetWarning().center()), QString("Reseau: sous-reseau different"));
    QCOMPARE(m_delegate->toolTipAt(opt, idx, L.bindWarning().center()), QString("DeviceLinker: echec bind UDP"));
    // A point 10 px into the strip and 14 px down falls on the first chip. Its tooltip splits the
    // "name|url" entry into two lines.
    QCOMPARE(m_delegate->toolTipAt(opt, idx, L.videoStrip().topLeft() + QPoint(10, 14)),
             QString("RTSP /video\nrtsp://10.0.0.5:8554/video"));
    // The badge sticks out of the image's top-right corner; that corner is the badge's own.
    QCOMPARE(m_delegate->toolTipAt(opt, idx, L.linkBadge().topRight() + QPoint(-1, 1)),
             QString("DeviceLinker: connecté"));
    item->setData(1, R::conInterface);
    QCOMPARE(m_delegate->toolTipAt(opt, idx, L.linkBadge().topRight() + QPoint(-1, 1)),
             QString("DeviceLinker: connexion en cours"));
    item->setData(0, R::conInterface);
    QCOMPARE(m_delegate->toolTipAt(opt, idx, L.linkBadge().topRight() + QPoint(-1, 1)),
             QString("DeviceLinker: déconnecté"));
    // Once udpBindError is set, the bind warning shows that text instead of the generic one.
    item->setData("Port UDP 5001: busy", R::udpBindError);
    QCOMPARE(m_delegate->toolTipAt(opt, idx, L.bindWarning().center()), QString("Port UDP 5001: busy"));
    QCOMPARE(m_delegate->toolTipAt(opt, idx, L.textLine(1).center()), QString());
    // The close button says what it does, and that a linked device's removal asks first.
    QCOMPARE(m_delegate->toolTipAt(opt, idx, L.closeButton().center()),
             QString("Remove this device from the list and close its live link (you will be asked first)"));
    // With selection cleared and conInterface unset, the close button's tooltip loses the
    // ask-first clause.
    item->setData(false, R::selected);
    item->setData(QVariant(), R::conInterface);
    QCOMPARE(m_delegate->toolTipAt(opt, idx, L.closeButton().center()), QString("Remove this device from the list"));

    // Through the view: a tooltip event shows the text.
    QHelpEvent help(QEvent::ToolTip, L.image().center(), m_view->viewport()->mapToGlobal(L.image().center()));
    QApplication::sendEvent(m_view->viewport(), &help);
    QTRY_COMPARE(QToolTip::text(), QString("USN: abc"));
}

void TestDeviceItemDelegate::overflowChipNamesHiddenStreams()
{
    QStringList videos;
    // Eight streams are more than the strip can show as chips, so some end up behind the "+N"
    // chip.
    for (int i = 1; i <= 8; ++i)
        videos << QStringLiteral("Stream %1|rtsp://10.0.0.5:8554/s%1").arg(i);
    QStandardItem *item = addDevice(m_model, "many");
    item->setData(videos, R::videoInterfaces);

    const QModelIndex idx = m_model->index(0, 0);
    QStyleOptionViewItem opt;
    opt.initFrom(m_view);
    opt.rect = m_view->visualRect(idx);
    const DeviceCardLayout L(opt.rect);
    const int y = L.videoStrip().center().y();
    QCOMPARE(m_delegate->toolTipAt(opt, idx, QPoint(L.videoStrip().left() + 10, y)),
             QString("Stream 1\nrtsp://10.0.0.5:8554/s1"));

    // The rightmost chip of the strip is the "+N" chip: it names the streams it stands for.
    QString tip;
    // The scan runs leftwards from the strip's right edge until some x gives a tooltip, which
    // finds the rightmost chip whatever its width.
    for (int x = L.videoStrip().right(); x > L.videoStrip().left() && tip.isEmpty(); --x)
        tip = m_delegate->toolTipAt(opt, idx, QPoint(x, y));
    const QStringList lines = tip.split('\n');
    // The overflow chip stands for at least one stream but fewer than all eight.
    QVERIFY2(lines.size() >= 1 && lines.size() < videos.size(), qPrintable(tip));
    for (int i = 0; i < lines.size(); ++i) {
        // The hidden streams are the last ones in order. With 3 lines, n is 8 - 3 + 0 + 1 = 6,
        // then 7 and 8. Each line is "name: url", unlike the two-line tooltip of a visible chip.
        const int n = int(videos.size() - lines.size()) + i + 1;
        QCOMPARE(lines.at(i), QStringLiteral("Stream %1: rtsp://10.0.0.5:8554/s%1").arg(n));
    }
}

void TestDeviceItemDelegate::renderCards()
{
    QStandardItem *a = addDevice(m_model, "selected-link", QJsonObject{{"hostSameSubnet", true}}, true);
    a->setData(true, R::selected);
    a->setData(3, R::conInterface);
    a->setData("Zephra", R::product);
    a->setData("XL8-gimbal", R::modelString);
    // The image role is given in three forms across the rows: a resource path string here and on
    // row 1, and a QIcon on row 2.
    a->setData(":/new_icons/Ressources/new_icons/zephra.png", R::image);
    a->setData(QStringList{"RTSP /video|rtsp://10.0.0.5:8554/video", "eo|rtsp://10.0.0.5:8554/eo",
                           "ir|rtp://@239.0.0.1:5000", "web|http://10.0.0.5:8080/"}, R::videoInterfaces);
    QStandardItem *b = addDevice(m_model, "other-subnet", QJsonObject{{"hostSameSubnet", false}}, true);
    b->setData(false, R::udpBindOk);
    b->setData(":/icones/ressources/Vantorgimbal.png", R::image);
    QStandardItem *c = addDevice(m_model, "update", QJsonObject{}, false);
    c->setData(3, R::updateStatus);
    // An empty name checks that a card still paints without one.
    c->setData(QString(), R::name);
    c->setData(QIcon(":/new_icons/Ressources/new_icons/quarlo.png"), R::image);

    m_view->doItemsLayout();
    const QImage shot = m_view->viewport()->grab().toImage();
    // Only when this environment variable names a directory are the grabbed strip and a tall card
    // saved there. Otherwise nothing is written.
    const QString dir = qEnvironmentVariable("ORLIM_CARD_SHOTS");
    if (!dir.isEmpty()) {
        shot.save(dir + "/cards.png");
        // A tall item, as in a grid view.
        QImage tall(336, DeviceCardLayout::TallHeight, QImage::Format_ARGB32_Premultiplied);
        tall.fill(Qt::white);
        QPainter p(&tall);
        QStyleOptionViewItem opt;
        opt.initFrom(m_view);
        opt.rect = tall.rect();
        m_delegate->paint(&p, opt, m_model->index(0, 0));
        p.end();
        tall.save(dir + "/card-tall.png");
    }

    // Connection dots: green for connected rows, red for the silent one.
    auto dotColour = [&](int row) {
        const DeviceCardLayout L(m_view->visualRect(m_model->index(row, 0)));
        // Layout points are logical pixels. Multiplying by devicePixelRatio maps them onto the
        // grab, so ratio 2 turns (10, 20) into (20, 40).
        return QColor(shot.pixel(L.connectionDot().center() * shot.devicePixelRatio()));
    };
    // Row 0 is connected and row 2 is not. Row 1 is not checked.
    QCOMPARE(dotColour(0), QColor(60, 200, 120));
    QCOMPARE(dotColour(2), QColor(200, 70, 70));
    // After painting, the delegate's pixmap cache must hold at least one entry.
    QVERIFY(m_delegate->pixmapCacheSize() > 0);
}

void TestDeviceItemDelegate::linkHealthBadge_data()
{
    QTest::addColumn<QJsonObject>("health");
    QTest::addColumn<QString>("tip");
    QTest::addColumn<QColor>("ring");
    // The expected tooltips show how figures are formatted. A frame rate of 15.4 shows as 15,
    // while 2.5 shows as 2,5. Ages in ms become seconds with one decimal and a comma (1534 gives
    // 1,5 and 40 gives 0,0). "erreur" is singular for 0 and 1 and plural for 4.
    QTest::newRow("good") << QJsonObject{{"frameRate", 20.0}, {"crcErrors", 0}, {"lastFrameAgeMs", 100},
                                         {"probeRttMs", 3}, {"state", "good"}}
                          << "20 trames/s · 0 erreur CRC · dernière trame il y a 0,1 s · aller-retour 3 ms"
                          << QColor(60, 200, 120);
    QTest::newRow("lossy") << QJsonObject{{"frameRate", 15.4}, {"crcErrors", 4}, {"lastFrameAgeMs", 1534},
                                          {"probeRttMs", 12}, {"state", "lossy"}}
                           << "15 trames/s · 4 erreurs CRC · dernière trame il y a 1,5 s · aller-retour 12 ms"
                           << QColor(255, 190, 90);
    // The ring colour goes by state. This row has a CRC error and a 250 ms round trip, yet state
    // good gives the same green as the first row.
    QTest::newRow("slow stream, one bad frame") << QJsonObject{{"frameRate", 2.5}, {"crcErrors", 1}, {"lastFrameAgeMs", 40},
                                                               {"probeRttMs", 250}, {"state", "good"}}
                                                << "2,5 trames/s · 1 erreur CRC · dernière trame il y a 0,0 s · aller-retour 250 ms"
                                                << QColor(60, 200, 120);
    // A negative lastFrameAgeMs replaces both the age clause and the round-trip clause with a
    // single no-frame clause, and state silent gives red.
    QTest::newRow("nothing received yet") << QJsonObject{{"frameRate", 0}, {"crcErrors", 0}, {"lastFrameAgeMs", -1},
                                                         {"probeRttMs", -1}, {"state", "silent"}}
                                          << "0 trames/s · 0 erreur CRC · aucune trame reçue" << QColor(200, 70, 70);
}

void TestDeviceItemDelegate::linkHealthBadge()
{
    QFETCH(QJsonObject, health);
    QFETCH(QString, tip);
    QFETCH(QColor, ring);
    QStandardItem *item = addDevice(m_model, "h", QJsonObject{{"hostSameSubnet", true}}, true);
    item->setData(true, R::selected);
    // With conInterface 3 and a linkHealth object, the badge tooltip gives the figures instead of
    // the plain link-state text.
    item->setData(3, R::conInterface);
    item->setData(health, R::linkHealth);
    const QModelIndex idx = m_model->index(0, 0);
    QStyleOptionViewItem opt;
    opt.initFrom(m_view);
    opt.rect = m_view->visualRect(idx);
    const DeviceCardLayout L(opt.rect);
    QCOMPARE(m_delegate->toolTipAt(opt, idx, L.linkBadge().topRight() + QPoint(-1, 1)), tip);
    // The badge lies over the image's corner: its centre (over the image) shows the figures too.
    QVERIFY(L.image().contains(L.linkBadge().center()));
    QCOMPARE(m_delegate->toolTipAt(opt, idx, L.linkBadge().center()), tip);

    // The badge's ring in the state's colour, on its left edge half way down.
    m_view->doItemsLayout();
    const QImage shot = m_view->viewport()->grab().toImage();
    // One pixel inside the badge's left edge, at mid height, falls on the ring.
    const QPoint onRing(L.linkBadge().left() + 1, L.linkBadge().center().y());
    const QColor got(shot.pixel(onRing * shot.devicePixelRatio()));
    // Each channel may differ by up to 24 from the expected colour. For example, (70, 190, 128)
    // passes against (60, 200, 120).
    QVERIFY2(qAbs(got.red() - ring.red()) <= 24 && qAbs(got.green() - ring.green()) <= 24
                 && qAbs(got.blue() - ring.blue()) <= 24,
             qPrintable(got.name()));

    // Without a link the old texts stand.
    item->setData(0, R::conInterface);
    QCOMPARE(m_delegate->toolTipAt(opt, idx, L.linkBadge().topRight() + QPoint(-1, 1)), QString("DeviceLinker: déconnecté"));
}

QTEST_MAIN(TestDeviceItemDelegate)
#include "tst_deviceitemdelegate.moc"
