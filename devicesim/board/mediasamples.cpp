/*
 * Paints a few synthetic aerial photos into a media folder and writes one CSV flight log beside
 * them. Each Capture pairs a relative path, a pixel size and a scene function. write walks the
 * list, skips files already present, paints each new one, saves it in the format its suffix names,
 * and backdates its modification time from one start instant. The scenes are built from the shared
 * sky and sun helpers.
 */
#include "mediasamples.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRandomGenerator>
#include <QRadialGradient>

#include <functional>

namespace {

using Scene = std::function<void(QPainter &, const QSize &, QRandomGenerator &)>;

void sky(QPainter &p, const QRectF &r, QColor top, QColor bottom)
{
    QLinearGradient g(r.topLeft(), r.bottomLeft());
    g.setColorAt(0, top);
    g.setColorAt(1, bottom);
    p.fillRect(r, g);
}

void sun(QPainter &p, QPointF centre, qreal radius, QColor colour)
{
    // A halo three times the disc's radius fades to alpha 90 at 30% and to transparent at its rim,
    // then a lighter solid disc covers its centre; pen and brush stay changed for the caller.
    QRadialGradient g(centre, radius * 3);
    g.setColorAt(0, colour);
    g.setColorAt(0.3, QColor(colour.red(), colour.green(), colour.blue(), 90));
    g.setColorAt(1, Qt::transparent);
    p.setPen(Qt::NoPen);
    p.setBrush(g);
    p.drawEllipse(centre, radius * 3, radius * 3);
    p.setBrush(colour.lighter(120));
    p.drawEllipse(centre, radius, radius);
}

// Crop rows seen from above at an angle: strips converging towards the horizon.
void fields(QPainter &p, const QSize &s, QRandomGenerator &rnd)
{
    // On 1920x1080 the horizon falls at y = 410.4.
    const qreal horizon = s.height() * 0.38;
    sky(p, QRectF(0, 0, s.width(), horizon), QColor(92, 150, 214), QColor(200, 222, 240));
    sun(p, QPointF(s.width() * 0.78, horizon * 0.35), s.height() * 0.04, QColor(255, 244, 200));
    p.fillRect(QRectF(0, horizon, s.width(), s.height() - horizon), QColor(120, 150, 70));
    const QColor crops[] = {QColor(96, 140, 60), QColor(150, 170, 70), QColor(186, 160, 90), QColor(70, 120, 55)};
    const int strips = 14;
    const QPointF vanish(s.width() * 0.5, horizon - s.height() * 0.2);
    for (int i = 0; i < strips; ++i) {
        // The strips span 2.2 widths, from -0.6w to 1.6w, so the outer ones start off-image; at
        // the horizon each edge is pulled three quarters of the way to vanish.x. At width 1920,
        // strip 0's left edge goes from x = -1152 at the bottom to 960 + (-1152 - 960) * 0.25 =
        // 432.
        const qreal x0 = -s.width() * 0.6 + i * s.width() * 2.2 / strips;
        const qreal x1 = x0 + s.width() * 2.2 / strips;
        QPainterPath strip;
        strip.moveTo(x0, s.height());
        strip.lineTo(x1, s.height());
        strip.lineTo(vanish.x() + (x1 - vanish.x()) * 0.25, horizon);
        strip.lineTo(vanish.x() + (x0 - vanish.x()) * 0.25, horizon);
        strip.closeSubpath();
        p.fillPath(strip, crops[rnd.bounded(4)]);
    }
    p.setPen(QPen(QColor(60, 90, 40, 120), 2));
    for (int i = 0; i < 40; ++i) {
        const qreal x = rnd.bounded(s.width());
        p.drawLine(QPointF(x, s.height()), QPointF(vanish.x() + (x - vanish.x()) * 0.25, horizon));
    }
}

// A runway from the air: grey asphalt in perspective with its centre line.
void runway(QPainter &p, const QSize &s, QRandomGenerator &rnd)
{
    p.fillRect(QRect(QPoint(0, 0), s), QColor(104, 128, 78));
    // Translucent blotches of varied green roughen the grass before the runway is painted over
    // them.
    for (int i = 0; i < 60; ++i) {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(80 + rnd.bounded(40), 110 + rnd.bounded(40), 60 + rnd.bounded(30), 120));
        p.drawEllipse(QPointF(rnd.bounded(s.width()), rnd.bounded(s.height())), s.width() * 0.05, s.height() * 0.04);
    }
    QPainterPath strip;
    // The asphalt is 12% of the width at the top edge and 60% at the bottom, which gives the
    // perspective.
    strip.moveTo(s.width() * 0.44, 0);
    strip.lineTo(s.width() * 0.56, 0);
    strip.lineTo(s.width() * 0.8, s.height());
    strip.lineTo(s.width() * 0.2, s.height());
    strip.closeSubpath();
    p.fillPath(strip, QColor(70, 72, 76));
    p.setPen(QPen(QColor(240, 240, 230), s.width() / 200.0));
    // Each dash is 4% of the height long and one starts every twelfth of the height.
    for (int i = 0; i < 12; ++i) {
        const qreal t0 = i / 12.0, t1 = t0 + 0.04;
        p.drawLine(QPointF(s.width() * 0.5, s.height() * t0), QPointF(s.width() * 0.5, s.height() * t1));
    }
}

// A coastline: sea, surf and sand under a hazy sky.
void coast(QPainter &p, const QSize &s, QRandomGenerator &rnd)
{
    const qreal horizon = s.height() * 0.3;
    sky(p, QRectF(0, 0, s.width(), horizon), QColor(150, 185, 220), QColor(225, 232, 238));
    // The sky helper is reused for the sea below the horizon.
    sky(p, QRectF(0, horizon, s.width(), s.height() - horizon), QColor(40, 110, 150), QColor(70, 160, 170));
    QPainterPath beach;
    beach.moveTo(s.width() * 0.35, s.height());
    // Points run from (0.45w, h) up to the horizon at (w, 0.3h), each nudged right by 0 to w/60 -
    // 1 pixels; at width 1600 that is 0 to 25.
    for (int i = 0; i <= 20; ++i)
        beach.lineTo(s.width() * (0.45 + 0.55 * i / 20.0) + rnd.bounded(s.width() / 60),
                     s.height() - s.height() * 0.7 * i / 20.0);
    beach.lineTo(s.width(), s.height());
    beach.closeSubpath();
    p.fillPath(beach, QColor(222, 204, 160));
    p.setPen(QPen(QColor(245, 250, 250, 200), s.height() / 120.0));
    p.setBrush(Qt::NoBrush);
    // The surf is the beach outline shifted left by 1.2% of the width and drawn without fill.
    p.drawPath(beach.translated(-s.width() * 0.012, 0));
}

// Pine forest from low altitude: rows of dark triangles.
void forest(QPainter &p, const QSize &s, QRandomGenerator &rnd)
{
    const qreal horizon = s.height() * 0.45;
    sky(p, QRectF(0, 0, s.width(), horizon), QColor(120, 150, 190), QColor(235, 225, 205));
    sun(p, QPointF(s.width() * 0.2, horizon * 0.8), s.height() * 0.05, QColor(255, 210, 150));
    p.fillRect(QRectF(0, horizon, s.width(), s.height() - horizon), QColor(40, 70, 45));
    p.setPen(Qt::NoPen);
    // Rows go from far to near so nearer trees paint over farther ones; tree height grows from 8%
    // of the image height in row 0 to 28% in row 5.
    for (int row = 0; row < 6; ++row) {
        const qreal base = horizon + (s.height() - horizon) * (row + 1) / 6.0;
        const qreal h = s.height() * (0.08 + row * 0.04);
        // Trees are 0.6h wide but only 0.45h apart, so neighbours overlap; running from -h to past
        // w + h keeps both edges filled.
        for (qreal x = -h; x < s.width() + h; x += h * 0.45) {
            const QColor c(25 + rnd.bounded(30), 60 + rnd.bounded(40), 35 + rnd.bounded(25));
            QPolygonF tree{QPointF(x, base - h), QPointF(x - h * 0.3, base), QPointF(x + h * 0.3, base)};
            p.setBrush(c);
            p.drawPolygon(tree);
        }
    }
}

// A solar farm: rows of blue panels on grass, seen straight down.
void solarFarm(QPainter &p, const QSize &s, QRandomGenerator &rnd)
{
    p.fillRect(QRect(QPoint(0, 0), s), QColor(118, 140, 88));
    // At 1280x960, w is about 142 and h is 60, so the last column ends near x = 1229 and the last
    // row at y = 894, inside the image.
    const qreal w = s.width() / 9.0, h = s.height() / 16.0;
    for (int row = 0; row < 7; ++row)
        for (int col = 0; col < 8; ++col) {
            const QRectF panel(w * 0.5 + col * w * 1.02, h + row * h * 2.1, w, h * 1.3);
            QLinearGradient g(panel.topLeft(), panel.bottomRight());
            g.setColorAt(0, QColor(30, 50, 110));
            g.setColorAt(1, QColor(50 + rnd.bounded(20), 80, 150));
            p.fillRect(panel, g);
            p.setPen(QPen(QColor(180, 190, 210, 120), 1));
            for (int k = 1; k < 6; ++k)
                p.drawLine(QPointF(panel.left() + panel.width() * k / 6, panel.top()),
                           QPointF(panel.left() + panel.width() * k / 6, panel.bottom()));
        }
}

// A night inspection: a roof outline with warm lights under a dark sky.
void nightRoof(QPainter &p, const QSize &s, QRandomGenerator &rnd)
{
    sky(p, QRectF(QPoint(0, 0), s), QColor(8, 12, 30), QColor(30, 36, 60));
    p.setPen(Qt::NoPen);
    // Stars stay in the upper half, with alpha 60 to 219 and radius 0.5 to 2.5.
    for (int i = 0; i < 120; ++i) {
        p.setBrush(QColor(255, 255, 255, 60 + rnd.bounded(160)));
        const qreal r = 0.5 + rnd.bounded(2.0);
        p.drawEllipse(QPointF(rnd.bounded(s.width()), rnd.bounded(s.height() / 2)), r, r);
    }
    QPolygonF roof{QPointF(0, s.height() * 0.7), QPointF(s.width() * 0.3, s.height() * 0.45),
                   QPointF(s.width() * 0.7, s.height() * 0.5), QPointF(s.width(), s.height() * 0.65),
                   QPointF(s.width(), s.height()), QPointF(0, s.height())};
    p.setBrush(QColor(20, 20, 26));
    p.drawPolygon(roof);
    for (int i = 0; i < 18; ++i) {
        // With y at 72% to 97% of the height every light lies inside the roof outline, whose
        // highest point at these x values is 70%; sun with a tiny radius gives each a glow.
        const QPointF at(s.width() * (0.05 + 0.9 * rnd.bounded(1.0)), s.height() * (0.72 + 0.25 * rnd.bounded(1.0)));
        sun(p, at, s.height() * 0.006, QColor(255, 190, 90));
    }
}

// One sample image, with its age given in minutes before the start.
struct Capture
{
    const char *path;
    QSize size;
    Scene scene;
    int minutesAgo; // taken that long before the simulator started
};

bool writeLog(const QString &path, const QDateTime &when, QString *error)
{
    QFile f(path);
    // NewOnly makes the open fail when the file already exists.
    if (!f.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        if (QFileInfo::exists(path))
            return true; // another simulator serving the same folder was first
        *error = QStringLiteral("cannot write ") + path;
        return false;
    }
    f.write("time,lat,lon,alt_m,pan_deg,tilt_deg\n");
    // A generator of its own with a fixed seed keeps the altitude and tilt jitter the same on
    // every run.
    QRandomGenerator rnd(7);
    // Rows are one second apart; pan sweeps from -30 to 29.75 degrees.
    for (int i = 0; i < 240; ++i)
        f.write(QStringLiteral("%1,%2,%3,%4,%5,%6\n")
                    .arg(when.addSecs(i).toString(Qt::ISODate))
                    .arg(45.1880 + i * 0.00002, 0, 'f', 6)
                    .arg(5.7245 + i * 0.00003, 0, 'f', 6)
                    .arg(80 + rnd.bounded(5.0), 0, 'f', 1)
                    .arg(-30 + i * 0.25, 0, 'f', 2)
                    .arg(-15 + rnd.bounded(2.0), 0, 'f', 2)
                    .toUtf8());
    // Flushed first, so closing writes nothing that would move the date again.
    f.flush();
    // The date falls one second after the last row, whose time is when + 239 s.
    f.setFileTime(when.addSecs(240), QFileDevice::FileModificationTime);
    return true;
}

} // namespace

int MediaSamples::write(const QString &mediaRoot, QString *error)
{
    // Ages count 1440 minutes per day: 2 * 1440 + 190 dates IMG_0412 two days and 190 minutes
    // before the start.
    const QList<Capture> captures{
        {"flight-12/IMG_0412.jpg", QSize(1920, 1080), fields, 2 * 1440 + 190},
        {"flight-12/IMG_0413.jpg", QSize(1920, 1080), runway, 2 * 1440 + 188},
        {"flight-12/IMG_0417.jpg", QSize(1280, 960), solarFarm, 2 * 1440 + 173},
        {"flight-13/IMG_0502.jpg", QSize(1600, 900), coast, 1440 + 75},
        {"flight-13/IMG_0508.jpg", QSize(1024, 768), forest, 1440 + 68},
        {"inspection/roof-night.png", QSize(800, 600), nightRoof, 14 * 60},
    };
    const QDateTime started = QDateTime::currentDateTimeUtc();
    int written = 0;
    // The generator is shared in list order, so an image's content depends on which earlier
    // captures were painted in this run.
    QRandomGenerator rnd(20261213);
    for (const Capture &c : captures) {
        const QString path = mediaRoot + QLatin1Char('/') + QLatin1String(c.path);
        if (QFileInfo::exists(path))
            continue;
        if (!QDir().mkpath(QFileInfo(path).absolutePath())) {
            *error = QStringLiteral("cannot create ") + QFileInfo(path).absolutePath();
            return -1;
        }
        QImage image(c.size, QImage::Format_RGB32);
        {
            // The painter lives only in this block, so painting has ended before the image is
            // saved.
            QPainter painter(&image);
            painter.setRenderHint(QPainter::Antialiasing);
            c.scene(painter, c.size, rnd);
        }
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
            if (QFileInfo::exists(path))
                continue; // another simulator serving the same folder was first
            *error = QStringLiteral("cannot write ") + path;
            return -1;
        }
        // The suffix picks the encoder; 85 is passed as the quality argument.
        const QByteArray format = QFileInfo(path).suffix().toLatin1();
        if (!image.save(&file, format.constData(), 85) || !file.flush()) {
            *error = QStringLiteral("cannot write ") + path;
            return -1;
        }
        // For 3070 minutes the time is set 184200 seconds before the start.
        file.setFileTime(started.addSecs(-60 * c.minutesAgo), QFileDevice::FileModificationTime);
        ++written;
    }
    const QString log = mediaRoot + QStringLiteral("/flight-13/telemetry.csv");
    if (!QFileInfo::exists(log)) {
        // The log starts 1520 minutes before the start, five minutes ahead of IMG_0502, and ends
        // at 1516 minutes.
        if (!writeLog(log, started.addSecs(-60 * (1440 + 80)), error))
            return -1;
        ++written;
    }
    // Files that already existed are not counted, so this is zero when none was written.
    return written;
}
