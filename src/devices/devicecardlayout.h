#pragma once

#include <QList>
#include <QRect>

#include <functional>

// Geometry of one device card, shared by painting and hit-testing. Pure: no painter, no
// fonts; text widths come in from the caller.
//
// Two arrangements: a tall item (at least TallHeight pixels) stacks the image, the three text
// lines and the video strip; the usual 112-pixel row keeps the image in a left column and puts
// the text and the strip beside it.
class DeviceCardLayout
{
public:
    static constexpr int ItemWidth = 336;
    static constexpr int ItemHeight = 112;
    static constexpr int CardMargin = 6;
    static constexpr int ImageSize = 88;
    static constexpr int LineHeight = 17;
    static constexpr int StripHeight = 28;
    static constexpr int ChipSpacing = 6;
    static constexpr int TallHeight = 16 + ImageSize + 6 + 3 * LineHeight + 6 + StripHeight + 10
        + 2 * CardMargin;

    enum Region {
        NoRegion,
        CloseRegion,
        ImageRegion,
        UpdateBadgeRegion,
        SubnetWarningRegion,
        BindWarningRegion,
        ChipRegion,
        LinkBadgeRegion,
    };

    struct Chip
    {
        QRect rect;
        int index = -1;     // entry shown; -1 for the overflow chip
        int hiddenCount = 0; // overflow chip: entries it stands for
    };

    explicit DeviceCardLayout(const QRect &itemRect);

    bool isTall() const { return m_tall; }
    QRect item() const { return m_item; }
    QRect card() const { return m_card; }
    QRect closeButton() const;
    QRect image() const { return m_image; }
    QRect linkBadge() const;
    QRect updateBadge(int textWidth) const;
    QRect subnetWarning() const;
    QRect bindWarning() const;
    QRect connectionDot() const;
    QRect textLine(int line) const; // 0 name, 1 product/model, 2 address
    QRect videoStrip() const;

    // Places chips of the given widths in the strip, left to right; entries that do not fit are
    // replaced by one overflow chip whose width overflowWidth(hidden) gives.
    QList<Chip> layoutChips(const QList<int> &widths,
                            const std::function<int(int hidden)> &overflowWidth) const;

    // What the point is over, in tooltip order: link badge (it lies over the image), image,
    // update badge, subnet warning, bind warning, chip. Shown flags say which optional parts are painted.
    struct Shown
    {
        bool updateBadge = false;
        int updateBadgeTextWidth = 0;
        bool subnetWarning = false;
        bool bindWarning = false;
        bool linkBadge = false;
    };
    Region regionAt(const QPoint &pos, const Shown &shown, const QList<Chip> &chips,
                    int *chipIndex = nullptr) const;

private:
    QRect m_item;
    QRect m_card;
    QRect m_image;
    QRect m_textArea;
    bool m_tall = false;
};
