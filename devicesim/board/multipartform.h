#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// Splits a "multipart/form-data" body into its parts. Malformed bodies give no parts.
namespace MultipartForm {
struct Part
{
    QString name;
    QString fileName;   // empty for plain fields
    QByteArray data;
};

// The boundary of a Content-Type header value, or empty.
QByteArray boundaryOf(const QByteArray &contentType);
QList<Part> parse(const QByteArray &body, const QByteArray &boundary);
}
