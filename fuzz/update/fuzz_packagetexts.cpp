// Feeds arbitrary text to what the package tools read from the board: control fields ("dpkg-deb
// --info" and "apt show" forms), whole "dpkg-sig --verify" outputs, and version texts.
#include "controlfields.h"
#include "packageversion.h"
#include "signatureverdict.h"

#include <QStringList>

#include <cstddef>
#include <cstdint>

namespace {
const QString Trusted = QStringLiteral("8C21D4E0B7F95A3316E2C0D94A7B58E1F0263D9C");

bool sameVerdict(const SignatureVerdict &a, const SignatureVerdict &b)
{
    return a.valid == b.valid && a.fingerprint == b.fingerprint;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    ControlFields::fromText(text, ControlFields::Language::French);
    const ControlFields c = ControlFields::fromText(ControlFields::unindentInfo(text), ControlFields::Language::English);
    PackageVersion::isNewer(c.version, text.left(64));
    PackageVersion::isOlder(text.left(64), c.version);

    const SignatureVerdict v = SignatureVerdict::evaluate(true, text, text.right(256), Trusted);
    // Valid only with the whole trusted fingerprint, and never after a failed run.
    if (v.valid && v.fingerprint.compare(Trusted, Qt::CaseInsensitive) != 0)
        __builtin_trap();
    if (SignatureVerdict::evaluate(false, text, QString(), Trusted).valid)
        __builtin_trap();

    // The package's name on the "Processing" line never changes the verdict: the same output
    // with the name replaced by x.deb gives the same one.
    QStringList lines = text.split(QLatin1Char('\n'));
    bool named = false;
    for (QString &line : lines) {
        if (line.startsWith(QLatin1String("Processing ")) && line.endsWith(QLatin1String("..."))) {
            line = QStringLiteral("Processing x.deb...");
            named = true;
        }
    }
    if (named) {
        const SignatureVerdict plain = SignatureVerdict::evaluate(true, lines.join(QLatin1Char('\n')), text.right(256), Trusted);
        if (!sameVerdict(v, plain))
            __builtin_trap();
    }
    return 0;
}
