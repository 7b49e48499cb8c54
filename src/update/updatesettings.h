#pragma once

#include <QString>

// Settings of the package tools: the trusted signing key's fingerprint and the pass phrase
// that lets an operator install a package whose signature is not valid. Their defaults are
// the factory values; nothing else in the code base spells them, and reading them never
// writes them to the settings.
namespace UpdateSettings {
inline constexpr const char *TrustedFingerprintKey = "update/trusted_fingerprint";
inline constexpr const char *PassPhraseKey = "update/pass_phrase";
// Largest artifact accepted when the manifest gives no size, in MiB (default 2048).
inline constexpr const char *MaxArtifactMbKey = "update/max_artifact_mb";
// A download or upload with no progress for this many seconds fails (default 30).
inline constexpr const char *TransferTimeoutKey = "update/transfer_timeout_s";

QString trustedFingerprint();
QString passPhrase();
QString defaultTrustedFingerprint();
QString defaultPassPhrase();
qint64 maxArtifactBytes();
int transferTimeoutMs();
}
