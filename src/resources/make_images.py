#!/usr/bin/env python3
"""Draws the plug-in's own images (status icons, stream chips, device pictures) as PNG files.

Run from this folder: python3 make_images.py. Only the standard library is needed."""
import math
import struct
import zlib

SS = 4  # supersampling per axis


def write_png(path, w, h, pixels):
    raw = b''.join(b'\0' + bytes(c for p in pixels[y * w:(y + 1) * w] for c in p) for y in range(h))

    def chunk(t, d):
        return struct.pack('>I', len(d)) + t + d + struct.pack('>I', zlib.crc32(t + d) & 0xffffffff)

    png = b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', w, h, 8, 6, 0, 0, 0))
    png += chunk(b'IDAT', zlib.compress(raw, 9)) + chunk(b'IEND', b'')
    with open(path, 'wb') as f:
        f.write(png)


def render(path, w, h, shapes):
    """shapes: list of (inside(x, y) -> bool, (r, g, b, a)), painted in order."""
    out = []
    for py in range(h):
        for px in range(w):
            acc = [0.0, 0.0, 0.0, 0.0]
            for sy in range(SS):
                for sx in range(SS):
                    x = px + (sx + 0.5) / SS
                    y = py + (sy + 0.5) / SS
                    col = (0, 0, 0, 0)
                    for inside, c in shapes:
                        if inside(x, y):
                            a = c[3] / 255.0
                            ca = col[3] / 255.0
                            na = a + ca * (1 - a)
                            if na > 0:
                                col = tuple((c[i] * a + col[i] * ca * (1 - a)) / na for i in range(3)) + (na * 255,)
                    for i in range(3):
                        acc[i] += col[i] * col[3]
                    acc[3] += col[3]
            n = SS * SS
            alpha = acc[3] / n
            rgb = [int(acc[i] / acc[3]) if acc[3] else 0 for i in range(3)]
            out.append((*rgb, int(round(alpha))))
    write_png(path, w, h, out)


def circle(cx, cy, r):
    return lambda x, y: (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def ring(cx, cy, r0, r1):
    return lambda x, y: r0 * r0 <= (x - cx) ** 2 + (y - cy) ** 2 <= r1 * r1


def rect(x0, y0, x1, y1):
    return lambda x, y: x0 <= x <= x1 and y0 <= y <= y1


def rrect(x0, y0, x1, y1, r):
    def inside(x, y):
        if not (x0 <= x <= x1 and y0 <= y <= y1):
            return False
        cx = min(max(x, x0 + r), x1 - r)
        cy = min(max(y, y0 + r), y1 - r)
        return (x - cx) ** 2 + (y - cy) ** 2 <= r * r
    return inside


def triangle(a, b, c):
    def sign(p, q, r):
        return (p[0] - r[0]) * (q[1] - r[1]) - (q[0] - r[0]) * (p[1] - r[1])

    def inside(x, y):
        p = (x, y)
        d1, d2, d3 = sign(p, a, b), sign(p, b, c), sign(p, c, a)
        neg = d1 < 0 or d2 < 0 or d3 < 0
        pos = d1 > 0 or d2 > 0 or d3 > 0
        return not (neg and pos)
    return inside


WHITE = (236, 244, 248, 255)
DARK = (16, 30, 40, 255)
TEAL = (110, 200, 215, 255)


def gimbal_status(path, color):
    # a round badge holding a small gimbal: camera body on a yoke
    render(path, 32, 32, [
        (circle(16, 16, 15), color),
        (rrect(9, 10.5, 23, 12.5, 1), WHITE),
        (rect(9, 10.5, 11, 22), WHITE),
        (rect(21, 10.5, 23, 22), WHITE),
        (rrect(12, 14, 20, 22, 2), WHITE),
        (circle(16, 18, 2), color),
    ])


def stream_chip(path, color, letter_shapes):
    render(path, 32, 32, [(rrect(2, 6, 30, 26, 5), color)] + [(s, WHITE) for s in letter_shapes])


def device_picture(path, body, accent):
    # a gimbal camera seen from the front, on a transparent background, 128 x 128
    render(path, 128, 128, [
        (rrect(36, 8, 92, 20, 4), (70, 84, 96, 255)),          # mount plate
        (rect(60, 20, 68, 34), (90, 104, 116, 255)),            # pan shaft
        (rrect(26, 32, 102, 42, 5), body),                      # yoke top
        (rrect(26, 32, 38, 96, 5), body),                       # yoke left
        (rrect(90, 32, 102, 96, 5), body),                      # yoke right
        (rrect(40, 48, 88, 104, 12), (40, 48, 56, 255)),        # camera body
        (circle(64, 76, 17), (20, 24, 28, 255)),                # lens barrel
        (ring(64, 76, 13, 16), accent),
        (circle(64, 76, 8), (40, 90, 120, 255)),
        (circle(60, 72, 3), (200, 230, 245, 200)),              # glint
        (circle(82, 56, 2.5), accent),                          # status lamp
    ])


def media_icons():
    # the media explorer's folder, picture and video icons, 64 x 64
    import os
    os.makedirs('ressources/medias', exist_ok=True)
    folder = (230, 180, 80, 255)
    render('ressources/medias/dossier.png', 64, 64, [
        (rrect(4, 12, 30, 24, 4), (200, 150, 60, 255)),
        (rrect(4, 18, 60, 54, 5), folder),
    ])
    render('ressources/medias/galerie-dimages.png', 64, 64, [
        (rrect(4, 10, 60, 54, 5), (70, 130, 190, 255)),
        (rrect(8, 14, 56, 50, 3), (200, 230, 245, 255)),
        (triangle((10, 48), (26, 26), (40, 48)), (60, 150, 90, 255)),
        (triangle((28, 48), (42, 32), (54, 48)), (40, 120, 70, 255)),
        (circle(44, 22, 4), (240, 190, 60, 255)),
    ])
    render('ressources/medias/video.png', 64, 64, [
        (rrect(4, 12, 60, 52, 5), (60, 64, 72, 255)),
        (rect(8, 16, 12, 20), WHITE), (rect(8, 26, 12, 30), WHITE), (rect(8, 36, 12, 40), WHITE), (rect(8, 46, 12, 50), WHITE),
        (rect(52, 16, 56, 20), WHITE), (rect(52, 26, 56, 30), WHITE), (rect(52, 36, 56, 40), WHITE), (rect(52, 46, 56, 50), WHITE),
        (triangle((26, 22), (26, 42), (42, 32)), (110, 200, 215, 255)),
    ])


if __name__ == '__main__':
    media_icons()
    gimbal_status('ressources/gimbalConnected.png', (60, 190, 110, 255))
    gimbal_status('ressources/gimbalDisconnected.png', (205, 70, 70, 255))
    gimbal_status('ressources/gimbalBusy.png', (235, 170, 60, 255))
    # "R" and "H" drawn from bars
    stream_chip('ressources/rtspVid.png', (200, 80, 80, 255), [
        rect(11, 10, 13.5, 22), rrect(11, 10, 20, 16.5, 3), triangle((14, 16), (17, 16), (21, 22)),
        triangle((14, 16), (21, 22), (18, 22))])
    stream_chip('ressources/httpVid.png', (70, 130, 200, 255), [
        rect(10, 10, 12.5, 22), rect(19.5, 10, 22, 22), rect(10, 15, 22, 17)])
    device_picture('ressources/Vantorgimbal.png', (150, 160, 170, 255), TEAL)
    device_picture('ressources/Vantorcamera.png', (120, 130, 140, 255), (240, 190, 90, 255))
    device_picture('ressources/Vantorzephra.png', (170, 180, 190, 255), TEAL)
    device_picture('ressources/Vantorquarlo.png', (110, 120, 150, 255), (240, 150, 90, 255))
