#pragma once

#include <QString>

// Settings of the package tools: the trusted signing key's fingerprint and the pass phrase
// that lets an operator install a package whose signature is not valid. Their defaults are
// the factory values; nothing else in the code base spells them, and reading them never
// writes them to the settings.
namespace UpdateSettings {
inline constexpr const char *TrustedFingerprintKey = "update/trusted_fingerprint";
inline constexpr const char *PassPhraseKey = "update/pass_phrase";

QString trustedFingerprint();
QString passPhrase();
QString defaultTrustedFingerprint();
QString defaultPassPhrase();
}
