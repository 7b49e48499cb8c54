/*
 * Finds the boundary in a Content-Type value and cuts a form body into parts at that boundary.
 * parse walks from one delimiter to the next, reads only each part's Content-Disposition header
 * for the field and file names, and at the first malformed spot stops, returning the parts found
 * so far.
 */
#include "multipartform.h"

#include <QRegularExpression>
#include <QUrl>

QByteArray MultipartForm::boundaryOf(const QByteArray &contentType)
{
    // The media type is matched case-insensitively and the parameters are split on ';'.
    if (!contentType.trimmed().toLower().startsWith("multipart/form-data"))
        return QByteArray();
    for (const QByteArray &param : contentType.split(';')) {
        const QByteArray p = param.trimmed();
        if (p.toLower().startsWith("boundary=")) {
            QByteArray b = p.mid(9);
            // Surrounding quotes are stripped; a boundary longer than 200 bytes gives an empty
            // result.
            if (b.startsWith('"') && b.endsWith('"') && b.size() >= 2)
                b = b.mid(1, b.size() - 2);
            return b.size() <= 200 ? b : QByteArray();
        }
    }
    return QByteArray();
}

QList<MultipartForm::Part> MultipartForm::parse(const QByteArray &body, const QByteArray &boundary)
{
    QList<Part> parts;
    if (boundary.isEmpty())
        return parts;
    const QByteArray delimiter = "--" + boundary;
    qsizetype at = body.indexOf(delimiter);
    static const QRegularExpression nameRe(QStringLiteral("\\bname=\"([^\"]*)\""));
    static const QRegularExpression fileRe(QStringLiteral("\\bfilename=\"([^\"]*)\""));
    // RFC 7578 / 5987 extended form, preferred when present.
    static const QRegularExpression fileStarRe(QStringLiteral("\\bfilename\\*=UTF-8''([^;\\s]*)"),
                                               QRegularExpression::CaseInsensitiveOption);
    while (at >= 0) {
        qsizetype start = at + delimiter.size();
        // "--" right after a delimiter marks the closing one; anything but CRLF also ends the
        // walk.
        if (body.mid(start, 2) == "--")
            break;
        if (body.mid(start, 2) != "\r\n")
            break;
        start += 2;
        const qsizetype headEnd = body.indexOf("\r\n\r\n", start);
        if (headEnd < 0)
            break;
        // The CRLF before the next delimiter belongs to the delimiter, so it is not part of the
        // data.
        const qsizetype next = body.indexOf("\r\n" + delimiter, headEnd + 4);
        if (next < 0)
            break;
        Part part;
        // Splitting on LF and trimming also removes each line's trailing CR.
        for (const QByteArray &line : body.mid(start, headEnd - start).split('\n')) {
            const QString header = QString::fromUtf8(line.trimmed());
            if (!header.startsWith(QLatin1String("content-disposition:"), Qt::CaseInsensitive))
                continue;
            part.name = nameRe.match(header).captured(1);
            part.fileName = fileRe.match(header).captured(1);
            const QRegularExpressionMatch star = fileStarRe.match(header);
            // The percent-decoded filename* replaces any plain filename.
            if (star.hasMatch())
                part.fileName = QUrl::fromPercentEncoding(star.captured(1).toLatin1());
        }
        part.data = body.mid(headEnd + 4, next - headEnd - 4);
        parts.append(part);
        // at moves past the CRLF onto the next delimiter.
        at = next + 2;
    }
    return parts;
}
