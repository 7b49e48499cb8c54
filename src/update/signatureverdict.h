#pragma once

#include <QString>

// What a "dpkg-sig --verify" run says about a package: the signer's fingerprint (or key ID)
// found in its output, and whether the signature is valid with the trusted key.
struct SignatureVerdict
{
    QString fingerprint;    // "ERROR" when the output names no key
    bool valid = false;

    // Shortest key ID accepted as naming the trusted key (a short key ID).
    static constexpr int MinKeyIdLength = 8;
    static constexpr qsizetype MaxText = 1024 * 1024;

    // The three searches, each only when the previous found nothing, the last match winning:
    // "fingerprint ..." hex, the hex after GOODSIG/BADSIG, then any lone 8-40 digit hex word.
    static QString findFingerprint(const QString &text);
    // Equal to the trusted fingerprint, or a key ID of at least MinKeyIdLength digits ending
    // it (case ignored).
    static bool namesTrustedKey(const QString &fingerprint, const QString &trusted);
    // ok: the command exited 0 (and did not time out). Without a fingerprint in the output
    // the signature is never valid, whatever the exit status.
    static SignatureVerdict evaluate(bool ok, const QString &stdoutText, const QString &stderrText,
                                     const QString &trusted);
};
