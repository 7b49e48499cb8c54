// Feeds arbitrary text to what the package tools read from the board: control fields ("dpkg-deb
// --info" and "apt show" forms), the signature verdict's fingerprint search, and version texts.
#include "controlfields.h"
#include "packageversion.h"
#include "signatureverdict.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    ControlFields::fromText(text, ControlFields::Language::French);
    const ControlFields c = ControlFields::fromText(ControlFields::unindentInfo(text), ControlFields::Language::English);
    PackageVersion::isNewer(c.version, text.left(64));
    const SignatureVerdict v = SignatureVerdict::evaluate(true, text, text.right(256),
                                                          QStringLiteral("8C21D4E0B7F95A3316E2C0D94A7B58E1F0263D9C"));
    // A verdict is valid only with a key ID of at least 8 digits.
    if (v.valid && v.fingerprint.size() < SignatureVerdict::MinKeyIdLength)
        __builtin_trap();
    return 0;
}
