#include "signatureverdict.h"

#include <QRegularExpression>

namespace {
QString withoutSpaces(QString s)
{
    s.remove(QRegularExpression(QStringLiteral("\\s")));
    return s;
}

QString lastCapture(const QRegularExpression &re, const QString &text, int group)
{
    QString found;
    auto it = re.globalMatch(text);
    while (it.hasNext()) {
        const QString candidate = withoutSpaces(it.next().captured(group));
        if (!candidate.isEmpty())
            found = candidate;
    }
    return found;
}
} // namespace

QString SignatureVerdict::findFingerprint(const QString &input)
{
    const QString text = input.left(MaxText);
    static const QRegularExpression named(QStringLiteral("fingerprint[^0-9A-Fa-f]*([0-9A-Fa-f ]{16,})"),
                                          QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression afterStatus(QStringLiteral("(GOODSIG|BADSIG)\\s+.*?([0-9A-Fa-f][0-9A-Fa-f ]{7,40})"));
    static const QRegularExpression hexWord(QStringLiteral("\\b[0-9A-Fa-f]{8,40}\\b"));
    QString found = lastCapture(named, text, 1);
    if (found.isEmpty())
        found = lastCapture(afterStatus, text, 2);
    if (found.isEmpty())
        found = lastCapture(hexWord, text, 0);
    return found;
}

bool SignatureVerdict::namesTrustedKey(const QString &fingerprint, const QString &trusted)
{
    if (fingerprint.size() < MinKeyIdLength || trusted.isEmpty())
        return false;
    return fingerprint.compare(trusted, Qt::CaseInsensitive) == 0 || trusted.endsWith(fingerprint, Qt::CaseInsensitive);
}

SignatureVerdict SignatureVerdict::evaluate(bool ok, const QString &stdoutText, const QString &stderrText,
                                            const QString &trusted)
{
    SignatureVerdict v;
    v.fingerprint = findFingerprint(stdoutText + QLatin1Char('\n') + stderrText);
    if (v.fingerprint.isEmpty()) {
        v.fingerprint = QStringLiteral("ERROR");
        return v;
    }
    v.valid = ok && namesTrustedKey(v.fingerprint, trusted);
    return v;
}
