#pragma once

#include <QString>

// What a "dpkg-sig --verify" run says about a package: the signer's fingerprint and whether the
// signature is valid with the trusted key. Only a verdict line counts: "GOODSIG <role>
// <40 hex digits> <timestamp>", fields split on white space. The "Processing <path>..." line,
// role names and anything else the tool prints never name a key.
struct SignatureVerdict
{
    QString fingerprint;    // from the GOODSIG line; "ERROR" when there is none
    bool valid = false;

    static constexpr int FingerprintLength = 40;
    static constexpr qsizetype MaxText = 1024 * 1024;

    // The fingerprints of the well-formed GOODSIG lines of the output, in order.
    static QStringList goodSignatures(const QString &stdoutText);
    // A full 40-digit fingerprint equal to the trusted one (case ignored).
    static bool namesTrustedKey(const QString &fingerprint, const QString &trusted);
    // ok: the command exited 0 (and did not time out). Valid only when ok and a GOODSIG line
    // names the trusted key. The verdict lines are read from the standard output only.
    static SignatureVerdict evaluate(bool ok, const QString &stdoutText, const QString &stderrText,
                                     const QString &trusted);
};
