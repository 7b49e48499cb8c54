/*
 * Computes every rectangle of a device card from the item rectangle alone, so painting and
 * hit-testing agree. The constructor fixes the card, image and text area once; the other methods
 * derive badges, icons, text lines and the chip strip from them, and layoutChips' result goes back
 * into regionAt.
 */
#include "devicecardlayout.h"

DeviceCardLayout::DeviceCardLayout(const QRect &itemRect)
    : m_item(itemRect)
    , m_card(itemRect.adjusted(CardMargin, CardMargin, -CardMargin, -CardMargin))
    , m_tall(itemRect.height() >= TallHeight)
{
    if (m_tall) {
        m_image = QRect(m_card.left() + (m_card.width() - ImageSize) / 2, m_card.top() + 16,
                        ImageSize, ImageSize);
        m_textArea = QRect(m_card.left() + 12, m_image.bottom() + 1 + 6, m_card.width() - 24,
                           3 * LineHeight);
    } else {
        // The image is the card height less 12, capped at ImageSize; a 112-pixel row has a
        // 100-high card, so side is 88 and, for an item at the origin, the image sits at x 82, y
        // 12.
        const int side = qBound(0, m_card.height() - 12, int(ImageSize));
        // The left column keeps room for the close button with the update badge beside it,
        // and for the warning icons.
        m_image = QRect(m_card.left() + 76, m_card.top() + (m_card.height() - side) / 2, side, side);
        const int left = m_image.right() + 1 + 12;
        // Text runs from 12 past the image to 12 short of the card's right edge: x 182 to 317, 136
        // wide, in the standard row.
        m_textArea = QRect(left, m_card.top() + 8, m_card.right() + 1 - 12 - left, 3 * LineHeight);
    }
}

QRect DeviceCardLayout::closeButton() const
{
    return QRect(m_item.left() + 6, m_item.top() + 6, 24, 24);
}

QRect DeviceCardLayout::linkBadge() const
{
    // It overhangs the image's top-right corner by 2 pixels on both sides.
    return QRect(m_image.right() + 1 - 26, m_image.top() - 2, 28, 28);
}

QRect DeviceCardLayout::updateBadge(int textWidth) const
{
    // Just right of the close button, so that neither hides the other.
    return QRect(closeButton().right() + 1 + 2, m_card.top() + 10, textWidth + 12, 16);
}

QRect DeviceCardLayout::subnetWarning() const
{
    return QRect(m_card.left() + 12, m_card.bottom() + 1 - 30, 18, 18);
}

QRect DeviceCardLayout::bindWarning() const
{
    return QRect(m_card.left() + 12, m_card.bottom() + 1 - 52, 18, 18);
}

QRect DeviceCardLayout::connectionDot() const
{
    return QRect(m_card.right() + 1 - 26, m_card.top() + 12, 14, 14);
}

QRect DeviceCardLayout::textLine(int line) const
{
    // The name line stops short of the connection dot.
    const int width = (line == 0 && !m_tall) ? connectionDot().left() - 6 - m_textArea.left() : m_textArea.width();
    return QRect(m_textArea.left(), m_textArea.top() + line * LineHeight, qMax(0, width), LineHeight);
}

QRect DeviceCardLayout::videoStrip() const
{
    const int left = m_tall ? m_card.left() + 12 : m_textArea.left();
    // The strip ends 10 above the card bottom: in the standard row it spans x 182 to 317 from y
    // 68.
    return QRect(left, m_card.bottom() + 1 - 10 - StripHeight, m_card.right() + 1 - 12 - left,
                 StripHeight);
}

QList<DeviceCardLayout::Chip>
DeviceCardLayout::layoutChips(const QList<int> &widths,
                              const std::function<int(int hidden)> &overflowWidth) const
{
    QList<Chip> chips;
    const QRect strip = videoStrip();
    const int available = strip.width();
    const int n = int(widths.size());

    int total = 0;
    for (int i = 0; i < n; ++i)
        total += widths.at(i) + (i ? ChipSpacing : 0);

    int shown = n;
    // Example: 136 available, widths 50, 50, 50 and a 30-wide overflow chip: the total 162 is too
    // wide; chip 0 fits with spacing and overflow (50 + 36 = 86), chip 1 would need 106 + 36 =
    // 142, so one chip and an overflow chip for two entries are placed.
    if (total > available) {
        // Keep as many leading chips as leave room for the overflow chip.
        shown = 0;
        int used = 0;
        for (int i = 0; i < n; ++i) {
            const int next = used + (i ? ChipSpacing : 0) + widths.at(i);
            const int rest = overflowWidth(n - i - 1) + ChipSpacing;
            if (next + rest > available)
                break;
            used = next;
            shown = i + 1;
        }
    }

    int x = strip.left();
    for (int i = 0; i < shown; ++i) {
        chips.append({QRect(x, strip.top() + 2, widths.at(i), strip.height() - 4), i, 0});
        x += widths.at(i) + ChipSpacing;
    }
    if (shown < n) {
        // The overflow chip is cut at the strip's right edge and never gets a negative width.
        const int w = qMin(overflowWidth(n - shown), strip.right() + 1 - x);
        chips.append({QRect(x, strip.top() + 2, qMax(0, w), strip.height() - 4), -1, n - shown});
    }
    return chips;
}

DeviceCardLayout::Region DeviceCardLayout::regionAt(const QPoint &pos, const Shown &shown,
                                                    const QList<Chip> &chips, int *chipIndex) const
{
    if (chipIndex)
        *chipIndex = -1;
    // The link badge lies over the image's corner: it goes first, or its figures never show.
    if (shown.linkBadge && linkBadge().contains(pos))
        return LinkBadgeRegion;
    if (m_image.contains(pos))
        return ImageRegion;
    if (shown.updateBadge && updateBadge(shown.updateBadgeTextWidth).contains(pos))
        return UpdateBadgeRegion;
    if (shown.subnetWarning && subnetWarning().contains(pos))
        return SubnetWarningRegion;
    if (shown.bindWarning && bindWarning().contains(pos))
        return BindWarningRegion;
    // chipIndex receives the position in chips, the overflow chip included, not Chip::index.
    for (int i = 0; i < chips.size(); ++i) {
        if (chips.at(i).rect.contains(pos)) {
            if (chipIndex)
                *chipIndex = i;
            return ChipRegion;
        }
    }
    return NoRegion;
}
