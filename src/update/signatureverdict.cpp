/*
 * Reads dpkg-sig output line by line and keeps the fingerprints of the well-formed GOODSIG lines.
 * evaluate then checks those fingerprints against the trusted one to decide whether the signature
 * is valid. goodSignatures relies on fields and on the hex and digit checks to reject malformed
 * lines.
 */
#include "signatureverdict.h"

#include <QStringList>

namespace {
bool isHex(const QString &s)
{
    for (const QChar c : s) {
        const char16_t u = c.unicode();
        if (!((u >= '0' && u <= '9') || (u >= 'a' && u <= 'f') || (u >= 'A' && u <= 'F')))
            return false;
    }
    // An empty string passes the loop untouched, so this last test is what rejects it.
    return !s.isEmpty();
}

bool isDigits(const QString &s)
{
    for (const QChar c : s) {
        if (c.unicode() < '0' || c.unicode() > '9')
            return false;
    }
    return !s.isEmpty();
}

// Fields of one line split on ASCII white space (what dpkg-sig separates them with).
QStringList fields(QStringView line)
{
    QStringList out;
    qsizetype start = -1;
    // The loop runs one past the end, so the last field is closed by the virtual blank at i ==
    // size.
    for (qsizetype i = 0; i <= line.size(); ++i) {
        const bool blank = i == line.size() || line[i] == u' ' || line[i] == u'\t' || line[i] == u'\r'
                           || line[i] == u'\v' || line[i] == u'\f';
        if (blank && start >= 0) {
            out << line.mid(start, i - start).toString();
            start = -1;
            // Stopping after the fifth field is enough: goodSignatures only accepts exactly four
            // fields.
            if (out.size() > 4)
                break;
        } else if (!blank && start < 0) {
            start = i;
        }
    }
    return out;
}
} // namespace

QStringList SignatureVerdict::goodSignatures(const QString &input)
{
    QStringList found;
    // Only the first MaxText characters are scanned, which bounds the work on huge output.
    const QStringView text = QStringView(input).left(MaxText);
    for (const QStringView line : text.tokenize(u'\n')) {
        if (!line.trimmed().startsWith(u"GOODSIG"))
            continue;
        const QStringList f = fields(line);
        if (f.size() == 4 && f[0] == QLatin1String("GOODSIG") && f[2].size() == FingerprintLength && isHex(f[2])
            && isDigits(f[3]))
            found << f[2];
    }
    return found;
}

bool SignatureVerdict::namesTrustedKey(const QString &fingerprint, const QString &trusted)
{
    return fingerprint.size() == FingerprintLength && isHex(fingerprint)
           && fingerprint.compare(trusted, Qt::CaseInsensitive) == 0;
}

SignatureVerdict SignatureVerdict::evaluate(bool ok, const QString &stdoutText, const QString &,
                                            const QString &trusted)
{
    SignatureVerdict v;
    const QStringList good = goodSignatures(stdoutText);
    // With no trusted match, the last good fingerprint is shown and valid stays false. For
    // example, two GOODSIG lines where only the first is trusted give the first one, with valid =
    // ok.
    v.fingerprint = good.isEmpty() ? QStringLiteral("ERROR") : good.last();
    for (const QString &f : good) {
        if (namesTrustedKey(f, trusted)) {
            v.fingerprint = f;
            v.valid = ok;
            break;
        }
    }
    return v;
}
