#pragma once

// The development distributor's own TLS certificate: self-signed, for
// 127.0.0.1 and localhost, made once and kept.

#include <string>

namespace vorka::devdistributor {

enum class CertificateOutcome { Existing, Made, Failed };

/// Makes a fresh key (`keyPath`, mode 0600) and self-signed certificate
/// (`certPath`, PEM) unless both exist. On failure, why is in `error`.
CertificateOutcome ensureCertificate(const std::string& certPath, const std::string& keyPath,
                                     std::string& error);

}  // namespace vorka::devdistributor
